// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import type { LocalNote } from "../../foundation/settings/normalize";
import { useFakeCore } from "../../foundation/testing/useFakeCore";
import type { TagColorId } from "../../foundation/textUtils";
import { NotesRoute } from "./NotesRoute";
import { useNotes } from "./useNotes";

const today = new Date();
const notes: LocalNote[] = [
  {
    id: "a",
    title: "Groceries",
    body: "Milk and bread",
    updatedAt: today.toISOString(),
    category: "Home",
    color: "green",
  },
  {
    id: "b",
    title: "Standup",
    body: "Talk about the release",
    updatedAt: new Date(today.getTime() - 40 * 86_400_000).toISOString(),
  },
];

interface Props {
  notes: LocalNote[];
  tagColors: Record<string, TagColorId>;
  writeNotes: (notes: LocalNote[]) => Promise<void>;
  writeTagColors: (colors: Record<string, TagColorId>) => Promise<void>;
  signedIn: boolean;
  refreshAccount: () => Promise<void>;
  onDrag: () => void;
}

// The page with the notes the main window would hold for it.
function Route(props: Props) {
  const notes = useNotes({ ...props, pageShown: true });
  return (
    <NotesRoute
      notes={notes}
      signedIn={props.signedIn}
      refreshAccount={props.refreshAccount}
      onDrag={props.onDrag}
    />
  );
}

function mount(overrides: Partial<Props> = {}) {
  const props: Props = {
    notes: [],
    tagColors: {},
    writeNotes: vi.fn(async () => {}),
    writeTagColors: vi.fn(async () => {}),
    signedIn: false,
    refreshAccount: vi.fn(async () => {}),
    onDrag: () => {},
    ...overrides,
  };
  return { props, ...render(<Route {...props} />) };
}

// The page loads its editor on first use; loading it once here keeps that out of each test's time.
beforeAll(() => import("./NoteEditor"), 30_000);

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the Notes page", () => {
  useFakeCore();

  it("starts empty, and New note opens an unsaved note", async () => {
    mount();
    expect(screen.getByText("Your notes live here")).toBeTruthy();
    expect(screen.getByText("No notes yet.")).toBeTruthy();
    const sync = screen.getByRole("button", { name: "Sign in to sync notes" });
    expect((sync as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getAllByRole("button", { name: /New note/ })[0]);
    await screen.findByText("Not saved yet");
    expect(screen.getByText("New note", { selector: ".notes-document__date" })).toBeTruthy();
    expect(screen.getByText("0 words")).toBeTruthy();
    // The editor arrives once its script has loaded.
    expect(
      await screen.findByRole("textbox", { name: "Note body" }, { timeout: 5000 }),
    ).toBeTruthy();
  });

  it("opens the first note, groups by age and filters by tag", async () => {
    mount({ notes });
    await waitFor(() =>
      expect((screen.getByRole("textbox", { name: "Note title" }) as HTMLInputElement).value).toBe(
        "Groceries",
      ),
    );
    expect(screen.getByRole("group", { name: "Today" })).toBeTruthy();
    expect(screen.getAllByRole("group")).toHaveLength(2);
    expect(screen.getByText("3 words")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search notes" }), {
      target: { value: "nothing like this" },
    });
    expect(screen.getByText("No notes match.")).toBeTruthy();
  });

  it("shows Couldn’t save when the store refuses, and Saved after the next change", async () => {
    let fail = true;
    const writeNotes = vi.fn(async () => {
      if (fail) throw new Error("disk full");
    });
    mount({ notes, writeNotes });
    const title = await screen.findByDisplayValue("Groceries");
    fireEvent.change(title, { target: { value: "Groceries and more" } });
    expect(screen.getByText("Saving…")).toBeTruthy();
    await screen.findByText("Couldn’t save", undefined, { timeout: 2000 });
    fail = false;
    fireEvent.change(title, { target: { value: "Groceries and more!" } });
    await screen.findByText("Saved", undefined, { timeout: 2000 });
    expect(writeNotes).toHaveBeenCalledTimes(2);
  });

  it("asks before deleting and deletes on confirmation", async () => {
    const writeNotes = vi.fn(async () => {});
    mount({ notes, writeNotes });
    await screen.findByDisplayValue("Groceries");
    fireEvent.click(screen.getByRole("button", { name: "Delete note" }));
    expect(screen.getByText("Delete “Groceries”?")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Delete note" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain(
      "This removes the note from Sondrel and every synced device. This can’t be undone.",
    );
    const confirm = [...dialog.querySelectorAll("button")].find(
      (button) => button.textContent === "Delete note",
    );
    fireEvent.click(confirm!);
    await waitFor(() => expect(writeNotes).toHaveBeenCalled());
    expect((writeNotes.mock.calls[0] as unknown as [LocalNote[]])[0].map((n) => n.id)).toEqual([
      "b",
    ]);
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
  });
});

describe("dictation into notes", () => {
  const fake = useFakeCore();
  const startRecording = () =>
    act(async () => {
      fake.core.play("start-recording", { session_id: 1 });
      // Long enough for a new note to show, were one opened.
      await new Promise((resolve) => setTimeout(resolve, 50));
    });

  it("opens no new note while the cursor is in a note's text", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    mount({ notes });
    await screen.findByDisplayValue("Groceries");
    (await screen.findByRole("textbox", { name: "Note body" }, { timeout: 5000 })).focus();
    await startRecording();
    expect(screen.queryByText("Not saved yet")).toBeNull();
  });

  it("opens a new note when the focus is in the list", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    mount({ notes });
    await screen.findByDisplayValue("Groceries");
    screen.getByRole("searchbox", { name: "Search notes" }).focus();
    await startRecording();
    await screen.findByText("Not saved yet");
    await waitFor(() => expect(document.activeElement?.closest("[data-note-page]")).toBeTruthy());
  });

  it("opens none while another window has the focus", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    mount({ notes });
    await screen.findByDisplayValue("Groceries");
    await startRecording();
    expect(screen.queryByText("Not saved yet")).toBeNull();
  });
});
