import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { NoteTitle } from "../../account/accountCalls";
import type { TagColorId } from "../../foundation/textUtils";
import type { Note, NoteDraft } from "./noteModel";
import { NotesController } from "./notesController";

const T0 = new Date("2026-06-15T10:00:00.000Z");

interface Rig {
  controller: NotesController;
  writes: Note[][];
  colorWrites: Record<string, TagColorId>[];
  logs: string[];
  generate: ReturnType<typeof vi.fn<(body: string, categories: string[]) => Promise<NoteTitle>>>;
  failWrites: (fail: boolean) => void;
}

function rig(notes: Note[] = [], answer: NoteTitle = { title: null, category: null }): Rig {
  const writes: Note[][] = [];
  const colorWrites: Record<string, TagColorId>[] = [];
  const logs: string[] = [];
  let failing = false;
  let ids = 0;
  const generate = vi.fn(async (_body: string, _categories: string[]) => answer);
  const controller = new NotesController(
    {
      writeNotes: async (list) => {
        if (failing) throw new Error("disk full");
        writes.push(list);
      },
      writeTagColors: async (colors) => {
        colorWrites.push(colors);
      },
      generateTitle: generate,
      now: () => new Date(),
      newId: () => `new-${++ids}`,
      log: (text) => logs.push(text),
    },
    notes,
  );
  return { controller, writes, colorWrites, logs, generate, failWrites: (f) => (failing = f) };
}

const stored = (id: string, extra: Partial<Note> = {}): Note => ({
  id,
  title: extra.title ?? `Note ${id}`,
  body: `Body of ${id}`,
  updatedAt: "2026-06-01T00:00:00.000Z",
  ...extra,
});

const draft = (patch: Partial<NoteDraft>): NoteDraft => ({
  title: "",
  body: "",
  category: "",
  color: "",
  ...patch,
});

// Lets the promise chains started by a timer or a fire-and-forget step run out.
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("autosave", () => {
  it("never saves a title alone, and saves body text 650 ms after the last change", async () => {
    const { controller, writes } = rig();
    await controller.newNote();
    controller.changeDraft(draft({ title: "Only a title" }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toEqual([]);
    expect(controller.snapshot().saveState).toBe("saved");

    controller.changeDraft(draft({ title: "Only a title", body: "Hello" }));
    await vi.advanceTimersByTimeAsync(400);
    controller.changeDraft(draft({ title: "Only a title", body: "Hello there" }));
    expect(controller.snapshot().saveState).toBe("saving");
    await vi.advanceTimersByTimeAsync(649);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toHaveLength(1);
    expect(writes[0][0]).toMatchObject({
      id: "new-1",
      title: "Only a title",
      body: "Hello there",
      updatedAt: new Date(T0.getTime() + 6050).toISOString(),
    });
    expect(controller.snapshot().saveState).toBe("saved");
  });

  it("shows an error when the save fails and retries on the next change", async () => {
    const { controller, writes, logs, failWrites } = rig([stored("a")]);
    await controller.selectNote(stored("a"));
    failWrites(true);
    controller.changeDraft(draft({ title: "Note a", body: "Changed" }));
    await vi.advanceTimersByTimeAsync(650);
    expect(controller.snapshot().saveState).toBe("error");
    expect(logs).toContain("note autosave failed");
    // The refused list is not kept as if it were stored.
    expect(controller.snapshot().notes[0].body).toBe("Body of a");

    failWrites(false);
    controller.changeDraft(draft({ title: "Note a", body: "Changed again" }));
    expect(controller.snapshot().saveState).toBe("saving");
    await vi.advanceTimersByTimeAsync(650);
    expect(controller.snapshot().saveState).toBe("saved");
    expect(writes.at(-1)?.[0].body).toBe("Changed again");
  });

  it("stores a note whose text was cleared, with its title kept", async () => {
    const { controller, writes } = rig([stored("a", { title: "Keep me" })]);
    await controller.selectNote(stored("a", { title: "Keep me" }));
    controller.changeDraft(draft({ title: "Keep me", body: "" }));
    await vi.advanceTimersByTimeAsync(650);
    expect(writes).toHaveLength(1);
    expect(writes[0][0]).toMatchObject({ id: "a", title: "Keep me", body: "" });
    expect(controller.snapshot().notes[0].body).toBe("");
  });

  it("gives a cleared note without a title the untitled name", async () => {
    const { controller, writes } = rig([stored("a")]);
    await controller.selectNote(stored("a"));
    controller.changeDraft(draft({ title: "", body: "" }));
    await vi.advanceTimersByTimeAsync(650);
    expect(writes[0][0]).toMatchObject({ title: "Untitled note", body: "" });
  });
});

describe("flush", () => {
  it.each([
    ["select", (c: NotesController) => c.selectNote(stored("b"))],
    ["new", (c: NotesController) => c.newNote()],
    ["close", (c: NotesController) => c.closeNote()],
  ])("a failed flush cancels %s and keeps the draft", async (_name, act) => {
    const { controller, logs, failWrites } = rig([stored("a"), stored("b")]);
    await controller.selectNote(stored("a"));
    controller.changeDraft(draft({ title: "Note a", body: "Typed text" }));
    failWrites(true);
    expect(await act(controller)).toBe(false);
    const state = controller.snapshot();
    expect(state.activeId).toBe("a");
    expect(state.draft?.body).toBe("Typed text");
    expect(state.saveState).toBe("error");
    expect(logs).toContain("note save failed");
    // The pending autosave was cancelled by the flush.
    await vi.advanceTimersByTimeAsync(1000);
    expect(controller.snapshot().draft?.body).toBe("Typed text");
  });

  it("saves at once when switching notes, with no wait", async () => {
    const { controller, writes } = rig([stored("a"), stored("b")]);
    await controller.selectNote(stored("a"));
    controller.changeDraft(draft({ title: "Note a", body: "Typed text" }));
    expect(await controller.selectNote(stored("b"))).toBe(true);
    expect(writes).toHaveLength(1);
    expect(writes[0].find((n) => n.id === "a")?.body).toBe("Typed text");
    expect(controller.snapshot().activeId).toBe("b");
  });
});

describe("metadata for new notes", () => {
  const five = "one two three four five";
  const eight = "one two three four five six seven eight";

  it("asks for none under autosave below 8 words, and once at the flush", async () => {
    const r = rig([stored("b", { category: "Work" })], { title: "Generated", category: "work" });
    await r.controller.newNote();
    r.controller.changeDraft(draft({ body: five }));
    await vi.advanceTimersByTimeAsync(650);
    expect(r.generate).not.toHaveBeenCalled();
    await r.controller.selectNote(stored("b", { category: "Work" }));
    await settle();
    expect(r.generate).toHaveBeenCalledTimes(1);
    expect(r.generate).toHaveBeenCalledWith(five, ["Work"]);
    const made = r.controller.snapshot().notes.find((n) => n.id === "new-1");
    expect(made).toMatchObject({ title: "Generated", category: "Work" });
    expect(made?.color).toBeTruthy();
  });

  it("asks at 8 words under autosave, only once", async () => {
    const r = rig([], { title: "Eight", category: null });
    await r.controller.newNote();
    r.controller.changeDraft(draft({ body: eight }));
    await vi.advanceTimersByTimeAsync(650);
    await settle();
    expect(r.controller.snapshot().draft?.title).toBe("Eight");
    r.controller.changeDraft({ ...r.controller.snapshot().draft!, body: `${eight} nine` });
    await vi.advanceTimersByTimeAsync(650);
    await r.controller.closeNote();
    await settle();
    expect(r.generate).toHaveBeenCalledTimes(1);
    expect(r.controller.snapshot().notes[0].title).toBe("Eight");
  });

  it("keeps a title the user typed and fills only an empty draft", async () => {
    const r = rig([], { title: "Generated", category: "Ideas" });
    await r.controller.newNote();
    r.controller.changeDraft(draft({ title: "Mine", body: eight }));
    await vi.advanceTimersByTimeAsync(650);
    await settle();
    const state = r.controller.snapshot();
    expect(state.notes[0]).toMatchObject({ title: "Mine", category: "Ideas" });
    expect(state.draft).toMatchObject({ title: "Mine", category: "Ideas" });
    expect(state.draft?.color).toBe(state.notes[0].color);
  });

  it("keeps a category and colour already chosen", async () => {
    const r = rig([], { title: null, category: "Ideas" });
    await r.controller.newNote();
    r.controller.changeDraft(draft({ body: eight, category: "Work", color: "pink" }));
    await vi.advanceTimersByTimeAsync(650);
    await settle();
    expect(r.writes).toHaveLength(1);
    expect(r.controller.snapshot().notes[0]).toMatchObject({ category: "Work", color: "pink" });
  });

  it("applies to the latest list, not to the one the request started from", async () => {
    let answer: (value: NoteTitle) => void = () => {};
    const r = rig([stored("b")]);
    r.generate.mockImplementation(() => new Promise<NoteTitle>((resolve) => (answer = resolve)));
    await r.controller.newNote();
    r.controller.changeDraft(draft({ body: eight }));
    await vi.advanceTimersByTimeAsync(650);
    r.controller.loadNotes([...r.controller.snapshot().notes, stored("c")]);
    answer({ title: "Late", category: null });
    await settle();
    const ids = r.controller.snapshot().notes.map((n) => n.id);
    expect(ids).toContain("c");
    expect(r.controller.snapshot().notes.find((n) => n.id === "new-1")?.title).toBe("Late");
  });

  it("logs a failed generation and leaves the note as it is", async () => {
    const r = rig();
    r.generate.mockRejectedValue(new Error("offline"));
    await r.controller.newNote();
    r.controller.changeDraft(draft({ body: eight }));
    await vi.advanceTimersByTimeAsync(650);
    await settle();
    expect(r.logs).toContain("note metadata generation failed");
    expect(r.writes).toHaveLength(1);
  });
});

describe("colours", () => {
  const notes = () => [
    stored("a", { category: "Work", color: "blue" }),
    stored("b", { category: "Work", color: "blue" }),
    stored("c", { category: "Home", color: "green" }),
  ];

  it.each([
    ["the usual colour", "blue", "yellow"],
    ["no colour", "", "yellow"],
    ["a colour the user picked", "pink", "pink"],
  ])("a note with %s moved to a new category gets %s → %s", async (_n, color, expected) => {
    const list = notes();
    list[0] = { ...list[0], color: color || undefined };
    if (!color) delete list[0].color;
    const r = rig(list);
    await r.controller.selectNote(list[0]);
    r.controller.changeDraft(
      draft({ title: "Note a", body: "Body of a", category: "Travel", color }),
    );
    await vi.advanceTimersByTimeAsync(650);
    const saved = r.controller.snapshot().notes.find((n) => n.id === "a");
    expect(saved).toMatchObject({ category: "Travel", color: expected });
    expect(r.controller.snapshot().draft?.color).toBe(expected);
  });

  it("setTagColor recolours the category's notes and the draft, and writes only on change", async () => {
    const r = rig(notes());
    await r.controller.selectNote(notes()[0]);
    await r.controller.setTagColor(" work ", "purple");
    expect(r.colorWrites).toEqual([{ work: "purple" }]);
    expect(r.writes).toHaveLength(1);
    const state = r.controller.snapshot();
    expect(state.notes.filter((n) => n.category === "Work").map((n) => n.color)).toEqual([
      "purple",
      "purple",
    ]);
    expect(state.notes.find((n) => n.id === "c")?.color).toBe("green");
    expect(state.draft?.color).toBe("purple");

    await r.controller.setTagColor("Work", "purple");
    expect(r.writes).toHaveLength(1);
    expect(r.colorWrites).toHaveLength(2);
  });
});

describe("the other operations", () => {
  it("deleting the active note clears the draft", async () => {
    const r = rig([stored("a"), stored("b")]);
    await r.controller.selectNote(stored("a"));
    await r.controller.deleteNote("a");
    expect(r.controller.snapshot()).toMatchObject({ activeId: null, draft: null });
    expect(r.writes[0].map((n) => n.id)).toEqual(["b"]);
  });

  it("auto-categorize matches the vocabulary and offers nothing for an empty body", async () => {
    const r = rig([stored("a", { category: "Meetings" })], { title: null, category: "meeting" });
    expect(await r.controller.autoCategorize("  ")).toBeNull();
    expect(r.generate).not.toHaveBeenCalled();
    expect(await r.controller.autoCategorize("Notes from the call")).toBe("Meetings");
  });

  it("refreshes once at a time, only signed in, and logs a failure", async () => {
    const r = rig();
    let finish: () => void = () => {};
    const refresh = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    await r.controller.refreshNotes(false, refresh);
    expect(refresh).not.toHaveBeenCalled();
    const first = r.controller.refreshNotes(true, refresh);
    expect(r.controller.snapshot().syncing).toBe(true);
    await r.controller.refreshNotes(true, refresh);
    expect(refresh).toHaveBeenCalledTimes(1);
    finish();
    await first;
    expect(r.controller.snapshot().syncing).toBe(false);
    await r.controller.refreshNotes(true, () => Promise.reject(new Error("offline")));
    expect(r.logs).toContain("note refresh failed");
  });
});
