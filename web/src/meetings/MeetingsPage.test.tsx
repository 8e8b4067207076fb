// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { MeetingListItem } from "../foundation/core/meetingModel";
import type { TagCount } from "../foundation/textUtils";
import { useFakeCore } from "../foundation/testing/useFakeCore";
import { type ChooserPurpose, MeetingsPage, createMenuPlace } from "./MeetingsPage";
import { detailOf, listItem } from "./meetingFixtures";

afterEach(cleanup);

const flush = async () => {
  await act(async () => {
    for (let i = 0; i < 12; i++) await Promise.resolve();
  });
};

describe("the meetings page", () => {
  const fake = useFakeCore();
  const invoked = (command: string) =>
    fake.core.recorded.flatMap((entry) =>
      entry.kind === "invoke" && entry.command === command ? [entry.args] : [],
    );

  async function mount(
    list: MeetingListItem[],
    signedIn = true,
    extra: { onTagsInUse?: (tags: TagCount[]) => void } = {},
  ) {
    fake.core
      .handle("meetings_list", () => list)
      .handle("meeting_get", (args) => {
        const { id } = args as { id: string };
        const item = list.find((meeting) => meeting.id === id);
        return item ? detailOf({ id, title: item.title, status: item.status }) : null;
      })
      .handle("meetings_sync", () => null)
      .handle("meeting_waveform", () => [])
      .handle("meeting_screen_hints_app", () => null);
    const chosen: ChooserPurpose[] = [];
    const props = {
      signedIn,
      onDrag: () => {},
      onOpenVantor: vi.fn(),
      tagVocabulary: [],
      tagColorOf: () => ({ id: "blue", hex: "#78b9ff" }) as never,
      onSetTagColor: () => {},
      suggestTag: async () => null,
      focusMeeting: null,
      screenHints: false,
      onScreenHints: () => {},
      onChoose: (purpose: ChooserPurpose) => void chosen.push(purpose),
      ...extra,
    };
    const view = render(<MeetingsPage {...props} />);
    await flush();
    return { ...view, chosen, props };
  }

  it("shows the empty document signed in and signed out", async () => {
    await mount([]);
    expect(screen.getByRole("heading", { name: "Start your next meeting" })).toBeTruthy();
    cleanup();
    await mount([], false);
    expect(screen.getByRole("heading", { name: "Sign in to use Meetings" })).toBeTruthy();
    expect(screen.queryByText(/Works with Zoom/)).toBeNull();
    expect(
      (screen.getByRole("button", { name: /Start meeting/ }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it("disables starting while a meeting transcribes, before any progress", async () => {
    await mount([listItem({ id: "a", status: "transcribing" })]);
    const start = screen.getByRole("button", { name: /Start meeting/ }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(start.title).toBe("One meeting at a time");
    // A transcribing row has no delete button and an indeterminate bar.
    expect(screen.queryByRole("button", { name: /^Delete Meeting a/ })).toBeNull();
    expect(document.querySelector(".mt-bar__fill.is-indeterminate")).toBeTruthy();
  });

  it("opens the create menu's entries by keyboard, each opening the chooser", async () => {
    const { chosen } = await mount([listItem({ id: "a" })]);
    fireEvent.click(screen.getByRole("button", { name: "Import or transcribe" }));
    const menu = screen.getByRole("menu");
    const items = within(menu).getAllByRole("menuitem");
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(document.activeElement).toBe(items[2]);
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.click(items[1]);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Start meeting/ }));
    expect(chosen).toEqual(["link", "start"]);
    expect(createMenuPlace({ left: 900, bottom: 40 }, 1000)).toEqual({ left: 708, top: 46 });
  });

  it("deletes the selected meeting with audio in two ways, and another only whole", async () => {
    fake.core.handle("meeting_delete_audio", () => null).handle("meeting_delete", () => null);
    await mount([listItem({ id: "a", title: "Alpha" }), listItem({ id: "b", title: "Beta" })]);
    fireEvent.click(screen.getByRole("button", { name: "Delete Alpha" }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("Delete “Alpha”?")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete audio only" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await flush();
    expect(invoked("meeting_delete_audio")).toEqual([{ id: "a" }]);
    fireEvent.click(screen.getByRole("button", { name: "Delete Beta" }));
    const other = screen.getByRole("alertdialog");
    expect(within(other).queryByRole("button", { name: "Delete audio only" })).toBeNull();
    fireEvent.click(within(other).getByRole("button", { name: "Delete meeting" }));
    await flush();
    expect(invoked("meeting_delete")).toEqual([{ id: "b" }]);
  });

  it("words the vantor-off notice with a way to Vantor, and dismisses it", async () => {
    fake.core.handle("meeting_record_stop", () => {
      throw "vantor-off";
    });
    const { props } = await mount([listItem({ id: "a", status: "recording" })]);
    fireEvent.click(screen.getByRole("button", { name: "End meeting" }));
    await flush();
    expect(screen.getByText(/Local AI isn’t running/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Vantor" }));
    expect(props.onOpenVantor).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(/Local AI isn’t running/)).toBeNull();
  });

  it("tells the main window the tags in use when they change, not at every new list", async () => {
    const reports: TagCount[][] = [];
    const library = (tags: string[][]) => tags.map((t, i) => listItem({ id: `m${i}`, tags: t }));
    await mount(library([["eng"], ["eng", "sales"]]), true, {
      onTagsInUse: (tags) => void reports.push(tags),
    });
    // The same tags in a new list, in another order, then a tag more.
    for (const tags of [
      [["eng"], ["eng", "sales"]],
      [["eng"], ["sales", "eng"]],
      [["eng"], ["eng", "sales"], ["hiring"]],
    ]) {
      fake.core.handle("meetings_list", () => library(tags));
      fake.core.play("meeting-updated", { id: "m0" });
      await flush();
    }
    expect(reports).toEqual([
      [],
      [
        { name: "eng", count: 2 },
        { name: "sales", count: 1 },
      ],
      [
        { name: "eng", count: 2 },
        { name: "hiring", count: 1 },
        { name: "sales", count: 1 },
      ],
    ]);
  });

  it("copies the view's Markdown and shows Copied", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await mount([listItem({ id: "a" })]);
    fireEvent.click(screen.getByRole("tab", { name: /Transcript/ }));
    fireEvent.click(screen.getByRole("button", { name: "Copy transcript" }));
    await flush();
    expect(writeText).toHaveBeenCalledWith(
      "**Ana** · 0:00\n\nHello there.\n\nShall we start?\n\n**Speaker 2** · 0:09\n\nYes, the budget first.",
    );
    expect(screen.getByText("Copied")).toBeTruthy();
  });
});
