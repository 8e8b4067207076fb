// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  DictionaryPage,
  type DictionaryPageProps,
  FULL_TOOLTIP,
  NO_MATCH_TEXT,
} from "./DictionaryPage";
import type { DictionaryEntry } from "./dictionaryModel";

afterEach(cleanup);

const ENTRIES: DictionaryEntry[] = [
  { id: "1", word: "zoë", updatedAt: "2026-01-02T10:00:00Z" },
  { id: "2", word: "Émile", spokenAs: "ay meel, emil", updatedAt: "2026-03-01T10:00:00Z" },
  { id: "3", word: "adam", updatedAt: "2026-02-01T10:00:00Z" },
  { id: "4", word: "Bea" },
];

function renderPage(overrides: Partial<DictionaryPageProps> = {}) {
  const props: DictionaryPageProps = {
    entries: ENTRIES,
    onCommitEntry: vi.fn(() => Promise.resolve()),
    onDeleteEntry: vi.fn(() => Promise.resolve()),
    isSyncing: false,
    canSync: true,
    onRefresh: vi.fn(),
    ...overrides,
  };
  const { rerender } = render(<DictionaryPage {...props} />);
  return { ...props, rerender };
}

const rowWords = () =>
  screen
    .getAllByRole("button", { name: /^Edit [^ ]+$/ })
    .map((b) => b.getAttribute("aria-label")!.slice(5));

describe("the Dictionary page", () => {
  it("sorts newest first, then A–Z ignoring case and accents", () => {
    renderPage();
    expect(rowWords()).toEqual(["Émile", "adam", "zoë", "Bea"]);
    fireEvent.click(screen.getByRole("button", { name: "A–Z" }));
    expect(rowWords()).toEqual(["adam", "Bea", "Émile", "zoë"]);
    expect(screen.getByText("4 words")).toBeTruthy();
    expect(screen.getByText("sounds like “ay meel”, “emil”")).toBeTruthy();
  });

  it("searches words and spoken forms, and closes an empty search on Escape", () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Search dictionary" }));
    const field = screen.getByRole("textbox", { name: "Search dictionary" });
    fireEvent.change(field, { target: { value: " MEEL " } });
    expect(rowWords()).toEqual(["Émile"]);
    fireEvent.change(field, { target: { value: "qq" } });
    expect(screen.getByText(NO_MATCH_TEXT)).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Search dictionary" })).toBeNull();
    expect(rowWords()).toHaveLength(4);
  });

  it("shows the characters left from 5 down, and disables the form when full", () => {
    renderPage();
    const word = screen.getByPlaceholderText("A name or word");
    fireEvent.change(word, { target: { value: "x".repeat(14) } });
    expect(word.getAttribute("title")).toBeNull();
    fireEvent.change(word, { target: { value: "x".repeat(15) } });
    expect(word.getAttribute("title")).toBe("5 characters left");
    cleanup();
    const many = Array.from({ length: 200 }, (_, i) => ({ id: `${i}`, word: `w${i}` }));
    renderPage({ entries: many });
    // Role queries are slow over 200 rows.
    const add = screen.getByText("Add", { selector: "button" });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    expect(add.parentElement!.getAttribute("title")).toBe(FULL_TOOLTIP);
    expect((screen.getByPlaceholderText("A name or word") as HTMLInputElement).disabled).toBe(true);
  });

  it("adds with Enter, marks the new row and puts the focus back", async () => {
    const props = renderPage();
    const word = screen.getByPlaceholderText("A name or word");
    fireEvent.change(word, { target: { value: " Kaitlyn " } });
    fireEvent.change(screen.getByPlaceholderText("Optional"), { target: { value: " kate lin " } });
    fireEvent.keyDown(word, { key: "Enter" });
    expect(props.onCommitEntry).toHaveBeenCalledWith(null, "Kaitlyn", "kate lin");
    expect((word as HTMLInputElement).value).toBe("");
    expect(document.activeElement).toBe(word);
    // The main window's list comes back with the new word in it.
    const withNew = [...ENTRIES, { id: "5", word: "Kaitlyn", updatedAt: "2026-04-01T00:00:00Z" }];
    props.rerender(<DictionaryPage {...props} entries={withNew} />);
    expect(screen.getByText("Added. Sondrel writes Kaitlyn from now on.")).toBeTruthy();
    expect(screen.getByText("Just now")).toBeTruthy();
    fireEvent.change(word, { target: { value: "K" } });
    expect(screen.queryByText("Just now")).toBeNull();
  });

  it("edits from the row, writes on Save, and says so when the write fails", async () => {
    const onCommitEntry = vi.fn(() => Promise.reject(new Error("disk")));
    renderPage({ onCommitEntry });
    fireEvent.click(screen.getAllByRole("button", { name: "+ Add how it sounds" })[0]);
    const spoken = screen.getByPlaceholderText("Sounds like, comma separated (optional)");
    expect(document.activeElement).toBe(spoken);
    fireEvent.change(spoken, { target: { value: "a dam" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(onCommitEntry).toHaveBeenCalledWith("3", "adam", "a dam");
    expect(screen.getByRole("status").textContent).toBe("Couldn't save");
  });

  it("deletes without confirmation and spins the sync button while syncing", () => {
    const props = renderPage({ isSyncing: true });
    fireEvent.click(screen.getByRole("button", { name: "Delete Bea" }));
    expect(props.onDeleteEntry).toHaveBeenCalledWith("4");
    const sync = screen.getByRole("button", { name: "Sync latest words" }) as HTMLButtonElement;
    expect(sync.disabled).toBe(true);
    expect(sync.dataset.busy).toBe("true");
  });

  it("suggests three starts when empty and hides the sync button when signed out", () => {
    renderPage({ entries: [], canSync: false });
    const empty = screen.getByText("Not sure where to start?").closest("section")!;
    expect(within(empty).getAllByRole("button", { name: /^Add / })).toHaveLength(3);
    fireEvent.click(within(empty).getAllByRole("button", { name: /^Add / })[1]);
    expect(document.activeElement).toBe(screen.getByPlaceholderText("A name or word"));
    expect(screen.queryByRole("button", { name: "Sync latest words" })).toBeNull();
    expect(screen.getByText("How it works")).toBeTruthy();
  });
});
