// The main window's note operations. Every step reads the latest list, so an answer that arrives
// late (a generated title, a sync) is applied to what is stored now, never to an older copy.
import type { NoteTitle } from "../../account/accountCalls";
import {
  type TagColorId,
  type TagCount,
  countTags,
  keepsTagColor,
  matchTag,
  mergeTagCounts,
  normalizeTag,
  pickTagColor,
} from "../../foundation/textUtils";
import {
  AUTOSAVE_DELAY_MS,
  EMPTY_DRAFT,
  METADATA_WORD_THRESHOLD,
  type Note,
  type NoteDraft,
  type SaveState,
  canSave,
  draftOf,
  isDirty,
  sortNotes,
  titleFromBody,
  wordCount,
} from "./noteModel";

export interface NotesState {
  notes: Note[];
  activeId: string | null;
  draft: NoteDraft | null;
  saveState: SaveState;
  syncing: boolean;
  tagColors: Record<string, TagColorId>;
}

export interface NotesDeps {
  // Stores, saves and announces the list.
  writeNotes: (notes: Note[]) => Promise<void>;
  // Stores and saves the colour map, without announcing it.
  writeTagColors: (colors: Record<string, TagColorId>) => Promise<void>;
  generateTitle: (body: string, categories: string[]) => Promise<NoteTitle>;
  now: () => Date;
  newId: () => string;
  meetingTags?: () => readonly TagCount[];
  log?: (text: string) => void;
}

export class NotesController {
  private state: NotesState;
  private readonly listeners = new Set<() => void>();
  private readonly newIds = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private lastWritten: readonly Note[] | undefined;

  constructor(
    private readonly deps: NotesDeps,
    notes: readonly Note[] = [],
    tagColors: Record<string, TagColorId> = {},
  ) {
    this.state = {
      notes: sortNotes(notes),
      activeId: null,
      draft: null,
      saveState: "saved",
      syncing: false,
      tagColors,
    };
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly snapshot = () => this.state;

  private update(patch: Partial<NotesState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private log(text: string) {
    (this.deps.log ?? console.warn)(text);
  }

  private savedNote(id: string | null) {
    return id === null ? undefined : this.state.notes.find((note) => note.id === id);
  }

  isNew(id: string): boolean {
    return this.newIds.has(id);
  }

  // A list from the store: at start, after a sync or from another window.
  loadNotes(notes: readonly Note[]) {
    // The window echoes what was just written; that list is already here.
    if (notes === this.lastWritten) return;
    this.update({ notes: sortNotes(notes) });
  }

  loadTagColors(colors: Record<string, TagColorId>) {
    this.update({ tagColors: colors });
  }

  async writeNotes(notes: readonly Note[]) {
    const before = this.state.notes;
    const sorted = sortNotes(notes);
    this.update({ notes: sorted });
    this.lastWritten = sorted;
    try {
      await this.deps.writeNotes(sorted);
    } catch (failure) {
      // A list the store refused is not kept, so the draft still counts as unsaved.
      if (this.state.notes === sorted) this.update({ notes: before });
      throw failure;
    }
  }

  dispose() {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  // The draft after an edit: saved 650 ms after the last change while it differs from the store.
  changeDraft(draft: NoteDraft) {
    const id = this.state.activeId;
    if (id === null) return;
    const saved = this.savedNote(id);
    this.update({ draft });
    if (!isDirty(draft, saved) || !canSave(draft, saved)) return;
    clearTimeout(this.timer);
    this.update({ saveState: "saving" });
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const current = this.state.draft;
      if (this.state.activeId !== id || current === null) return;
      this.saveNote(id, current, false).then(
        () => {
          if (this.timer === undefined) this.update({ saveState: "saved" });
        },
        () => {
          this.log("note autosave failed");
          this.update({ saveState: "error" });
        },
      );
    }, AUTOSAVE_DELAY_MS);
  }

  // Saves what the draft holds at once; false when that failed, so the caller keeps the draft.
  async flushNote(): Promise<boolean> {
    clearTimeout(this.timer);
    this.timer = undefined;
    const id = this.state.activeId;
    const draft = this.state.draft;
    if (id === null || draft === null) return true;
    const saved = this.savedNote(id);
    if (isDirty(draft, saved) && canSave(draft, saved)) {
      this.update({ saveState: "saving" });
      try {
        await this.saveNote(id, draft, true);
      } catch {
        this.log("note save failed");
        this.update({ saveState: "error" });
        return false;
      }
      this.update({ saveState: "saved" });
    }
    if (this.savedNote(id)?.body) void this.generateMetadata(id, true);
    this.newIds.delete(id);
    return true;
  }

  async selectNote(note: Note): Promise<boolean> {
    if (!(await this.flushNote())) return false;
    this.update({ activeId: note.id, draft: draftOf(note), saveState: "saved" });
    return true;
  }

  async newNote(): Promise<boolean> {
    if (!(await this.flushNote())) return false;
    const id = this.deps.newId();
    this.newIds.add(id);
    this.update({ activeId: id, draft: { ...EMPTY_DRAFT }, saveState: "saved" });
    return true;
  }

  async closeNote(): Promise<boolean> {
    if (!(await this.flushNote())) return false;
    this.update({ activeId: null, draft: null, saveState: "saved" });
    return true;
  }

  async saveNote(id: string, draft: NoteDraft, force: boolean) {
    const notes = this.state.notes;
    const existing = notes.find((note) => note.id === id);
    const others = notes.filter((note) => note.id !== id);
    const category = normalizeTag(draft.category);
    let color = draft.color;
    if (
      existing &&
      category !== (existing.category ?? "") &&
      draft.color === (existing.color ?? "") &&
      (!existing.color || keepsTagColor(existing, notes))
    ) {
      color = pickTagColor(category, others) ?? draft.color;
    }
    if (color !== draft.color && this.state.activeId === id && this.state.draft) {
      this.update({ draft: { ...this.state.draft, color } });
    }
    const note: Note = {
      id,
      title: draft.title.trim() || titleFromBody(draft.body),
      body: draft.body,
      updatedAt: this.deps.now().toISOString(),
      ...(category ? { category } : {}),
      ...(color ? { color } : {}),
    };
    await this.writeNotes([note, ...others]);
    void this.generateMetadata(id, force);
  }

  // A title and a category for a note made here, asked for once it has enough words or is
  // flushed; applied only where the user has not filled them in.
  async generateMetadata(id: string, force: boolean) {
    if (!this.newIds.has(id)) return;
    const note = this.savedNote(id);
    if (!note || (!force && wordCount(note.body) < METADATA_WORD_THRESHOLD)) return;
    this.newIds.delete(id);
    try {
      const categories = countTags(this.state.notes).map((tag) => tag.name);
      const answer = await this.deps.generateTitle(note.body, categories);
      const vocabulary = this.vocabulary().map((tag) => tag.name);
      const category = answer.category ? matchTag(answer.category, vocabulary) : "";
      const notes = this.state.notes;
      const latest = notes.find((candidate) => candidate.id === id);
      if (!latest) return;
      const patch: Partial<Note> = {};
      if (answer.title && (latest.title ?? "") === titleFromBody(latest.body)) {
        patch.title = answer.title;
      }
      if (category && !latest.category) {
        patch.category = category;
        if (!latest.color) {
          const color = pickTagColor(category, notes);
          if (color) patch.color = color;
        }
      }
      if (Object.keys(patch).length === 0) return;
      const changed: Note = { ...latest, ...patch, updatedAt: this.deps.now().toISOString() };
      await this.writeNotes([changed, ...notes.filter((candidate) => candidate.id !== id)]);
      const draft = this.state.draft;
      if (this.state.activeId === id && draft) {
        this.update({
          draft: {
            ...draft,
            title: draft.title || (patch.title ?? ""),
            category: draft.category || (patch.category ?? ""),
            color: draft.color || (patch.color ?? ""),
          },
        });
      }
    } catch {
      this.log("note metadata generation failed");
    }
  }

  async deleteNote(id: string) {
    if (this.state.activeId === id) {
      clearTimeout(this.timer);
      this.timer = undefined;
      this.update({ activeId: null, draft: null, saveState: "saved" });
    }
    this.newIds.delete(id);
    await this.writeNotes(this.state.notes.filter((note) => note.id !== id));
  }

  async setTagColor(tag: string, color: TagColorId) {
    const key = tag.trim().toLowerCase();
    const tagColors = { ...this.state.tagColors, [key]: color };
    this.update({ tagColors });
    await this.deps.writeTagColors(tagColors);
    const matches = (category: string | undefined) => (category ?? "").trim().toLowerCase() === key;
    const stamp = this.deps.now().toISOString();
    let changed = false;
    const notes = this.state.notes.map((note) => {
      if (!matches(note.category) || note.color === color) return note;
      changed = true;
      return { ...note, color, updatedAt: stamp };
    });
    const draft = this.state.draft;
    if (draft && key !== "" && matches(draft.category) && draft.color !== color) {
      this.update({ draft: { ...draft, color } });
    }
    if (changed) await this.writeNotes(notes);
  }

  vocabulary(): TagCount[] {
    return this.deps.meetingTags
      ? mergeTagCounts(countTags(this.state.notes), [...this.deps.meetingTags()])
      : countTags(this.state.notes);
  }

  // The tag field's automatic choice.
  async autoCategorize(body: string): Promise<string | null> {
    if (body.trim() === "") return null;
    const vocabulary = this.vocabulary().map((tag) => tag.name);
    const answer = await this.deps.generateTitle(body, vocabulary);
    return matchTag(answer.category, vocabulary) || null;
  }

  async refreshNotes(signedIn: boolean, refresh: () => Promise<void>) {
    if (!signedIn || this.state.syncing) return;
    this.update({ syncing: true });
    try {
      await refresh();
    } catch {
      this.log("note refresh failed");
    } finally {
      this.update({ syncing: false });
    }
  }
}
