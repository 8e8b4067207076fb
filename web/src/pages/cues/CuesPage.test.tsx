// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CuesPage, DELETE_FAILED_TEXT, SAVE_FAILED_TEXT } from "./CuesPage";
import { type Cue, type CueDraft, DISCARD_TEXT } from "./cuesModel";

afterEach(cleanup);

const cues = (count: number): Cue[] =>
  Array.from({ length: count }, (_, i) => ({
    id: `c${i}`,
    trigger: `cue ${i}`,
    expansion: `text ${i}`,
    updatedAt: "2026-01-05T00:00:00Z",
  }));

// The main window's part: it holds the draft.
function Harness(props: {
  snippets: Cue[];
  onSave?: (draft: CueDraft) => Promise<string>;
  onDelete?: (id: string) => Promise<void>;
  confirm?: (message: string) => boolean;
  drafts?: (draft: CueDraft | null) => void;
}) {
  const [draft, setDraft] = useState<CueDraft | null>(null);
  return (
    <CuesPage
      snippets={props.snippets}
      draft={draft}
      isSyncing={false}
      canSync
      onDraftChange={(next) => {
        props.drafts?.(next);
        setDraft(next);
      }}
      onSave={props.onSave ?? (() => Promise.resolve("id"))}
      onDelete={props.onDelete ?? (() => Promise.resolve())}
      onRefresh={() => {}}
      confirm={props.confirm ?? (() => true)}
    />
  );
}

describe("the Cues page", () => {
  it.each([
    [6, false],
    [7, true],
  ])("with %i cues the search shows: %s", (count, shown) => {
    render(<Harness snippets={cues(count)} />);
    expect(screen.queryByRole("searchbox", { name: "Search cues" }) !== null).toBe(shown);
  });

  it("asks before dropping an edit, and keeps it when refused", () => {
    const confirm = vi.fn(() => false);
    render(<Harness snippets={cues(3)} confirm={confirm} />);
    fireEvent.click(screen.getByRole("button", { name: /cue 0/ }));
    expect(document.activeElement).toBe(screen.getByPlaceholderText("my address"));
    expect(screen.getByRole("button", { name: "Delete cue 0" })).toBeTruthy();
    // Unchanged: another row opens without asking.
    fireEvent.click(screen.getByRole("button", { name: /cue 1/ }));
    expect(confirm).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Delete cue 1" })).toBeTruthy();
    const area = screen.getByPlaceholderText("The full text Sondrel types for you.");
    fireEvent.change(area, { target: { value: "text 1 " } });
    fireEvent.click(screen.getByRole("button", { name: /cue 2/ }));
    expect(confirm).toHaveBeenCalledWith(DISCARD_TEXT);
    expect(screen.getByRole("button", { name: "Delete cue 1" })).toBeTruthy();
    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: /cue 2/ }));
    expect(screen.getByRole("button", { name: "Delete cue 2" })).toBeTruthy();
  });

  it("keeps the draft and says so when a save fails", async () => {
    const onSave = vi.fn(() => Promise.reject(new Error("disk")));
    render(<Harness snippets={cues(1)} onSave={onSave} />);
    fireEvent.change(screen.getByPlaceholderText("“my phone number”"), {
      target: { value: "my phone" },
    });
    fireEvent.change(screen.getByPlaceholderText("Your phone number"), {
      target: { value: "555 0100" },
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add" })));
    expect(onSave).toHaveBeenCalledWith({ id: null, trigger: "my phone", expansion: "555 0100" });
    expect(screen.getByRole("alert").textContent).toBe(SAVE_FAILED_TEXT);
    expect((screen.getByPlaceholderText("Your phone number") as HTMLInputElement).value).toBe(
      "555 0100",
    );
  });

  it("removes after confirming, and shows a failed removal", async () => {
    const confirm = vi.fn(() => true);
    const onDelete = vi.fn(() => Promise.reject(new Error("disk")));
    render(<Harness snippets={cues(2)} confirm={confirm} onDelete={onDelete} />);
    fireEvent.click(screen.getByRole("button", { name: /cue 1/ }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete cue 1" })));
    expect(confirm).toHaveBeenCalledWith("Delete “cue 1”?");
    expect(onDelete).toHaveBeenCalledWith("c1");
    expect(screen.getByRole("alert").textContent).toBe(DELETE_FAILED_TEXT);
  });

  it("offers the starters on an empty page and fills the trigger", () => {
    render(<Harness snippets={[]} />);
    const line = screen.getByText(/Not sure where to start\? Try/);
    expect(line.textContent).toBe(
      "Not sure where to start? Try “my address”, “my email” or “running late”.",
    );
    fireEvent.click(screen.getByRole("button", { name: "“running late”" }));
    expect((screen.getByPlaceholderText("“my phone number”") as HTMLInputElement).value).toBe(
      "running late",
    );
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Your phone number"));
  });
});
