// The notes as stored and as the page shows them: the draft and when it needs saving, the texts
// derived from a body, the age groups and dates, and the tag vocabulary.
import type { LocalNote } from "../../foundation/settings/normalize";
import {
  type TagCount,
  countTags,
  filterNotes as filterTagged,
  mergeTagCounts,
  normalizeTag,
} from "../../foundation/textUtils";

export type Note = LocalNote;

export interface NoteDraft {
  title: string;
  body: string;
  category: string;
  color: string;
}

export type SaveState = "saved" | "saving" | "error";

export const AUTOSAVE_DELAY_MS = 650;
export const COPIED_MARK_MS = 1400;
export const METADATA_WORD_THRESHOLD = 8;
export const UNTITLED_NOTE = "Untitled note";
const TITLE_LIMIT = 48;
const TITLE_CUT = 45;

export const EMPTY_DRAFT: NoteDraft = { title: "", body: "", category: "", color: "" };

export function draftOf(note: Note): NoteDraft {
  return {
    title: note.title ?? "",
    body: note.body,
    category: note.category ?? "",
    color: note.color ?? "",
  };
}

// Text comparison of the ISO stamps, newest first.
export function sortNotes(notes: readonly Note[]): Note[] {
  return [...notes].sort((a, b) =>
    a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0,
  );
}

const HEADING_MARK = /^#{1,6}\s/;
const LIST_MARKER = /^(?:[-*+]|\d+\.)\s/;

export function titleFromBody(body: string): string {
  const line = body.split(/\r?\n|\r/).find((candidate) => candidate.trim() !== "");
  if (line === undefined) return UNTITLED_NOTE;
  let title = line.trim().replace(HEADING_MARK, "").trimStart().replace(LIST_MARKER, "");
  title = title.replace(/\*\*|__|\*|_/g, "").trim();
  if (title === "") return UNTITLED_NOTE;
  const characters = Array.from(title);
  return characters.length > TITLE_LIMIT ? `${characters.slice(0, TITLE_CUT).join("")}…` : title;
}

export function notePlainText(body: string): string {
  return body
    .split(/\r?\n|\r/)
    .map((line) =>
      line
        .trim()
        .replace(HEADING_MARK, "")
        .trimStart()
        .replace(LIST_MARKER, "")
        .replace(/(\*\*|__)(.+?)\1/g, "$2")
        .replace(/(\*|_)(.+?)\1/g, "$2"),
    )
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export const wordCountText = (n: number) => `${n} ${n === 1 ? "word" : "words"}`;

// Local calendar days from the note's day to today's.
export function daysAgo(updatedAt: string, now: Date): number {
  const then = new Date(updatedAt);
  if (Number.isNaN(then.getTime())) return 0;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const day = new Date(then.getFullYear(), then.getMonth(), then.getDate());
  // Rounded, so a day of 23 or 25 hours still counts as one.
  return Math.round((today.getTime() - day.getTime()) / 86_400_000);
}

export function ageGroup(updatedAt: string, now: Date, locale?: string): string {
  const days = daysAgo(updatedAt, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return "Previous 7 days";
  if (days < 30) return "Previous 30 days";
  return new Date(updatedAt).toLocaleDateString(locale, { month: "long", year: "numeric" });
}

export function rowDate(updatedAt: string, now: Date, locale?: string): string {
  const then = new Date(updatedAt);
  if (Number.isNaN(then.getTime())) return "";
  const days = daysAgo(updatedAt, now);
  if (days <= 0) return then.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  if (days < 7) return then.toLocaleDateString(locale, { weekday: "short" });
  return then.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export function pageDate(note: Note | undefined, locale?: string): string {
  if (!note) return "New note";
  const then = new Date(note.updatedAt);
  if (Number.isNaN(then.getTime())) return "";
  return then.toLocaleString(locale, {
    weekday: "long",
    month: "long",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}

// Whether the draft holds something the store does not have yet.
export function isDirty(draft: NoteDraft, saved: Note | undefined): boolean {
  if (!saved) return draft.body !== "" || draft.title !== "";
  return (
    draft.title !== (saved.title ?? "") ||
    draft.body !== saved.body ||
    normalizeTag(draft.category) !== (saved.category ?? "") ||
    draft.color !== (saved.color ?? "")
  );
}

// A new note with no text is never stored. A stored note whose text the user cleared is stored
// with an empty body: otherwise the old text would come back at the next load.
export function canSave(draft: NoteDraft, saved: Note | undefined): boolean {
  return saved !== undefined || draft.body.trim() !== "";
}

export type TagFilter = { kind: "all" } | { kind: "untagged" } | { kind: "tag"; name: string };

export function filterNotes(notes: readonly Note[], query: string, filter: TagFilter): Note[] {
  if (filter.kind === "untagged") {
    return filterTagged(notes, query, new Set()).filter((note) => !note.category?.trim());
  }
  return filterTagged(notes, query, filter.kind === "tag" ? new Set([filter.name]) : new Set());
}

export interface NoteGroup {
  label: string;
  notes: Note[];
}

// Groups in the order they first appear; the notes keep theirs.
export function groupNotes(notes: readonly Note[], now: Date, locale?: string): NoteGroup[] {
  const groups = new Map<string, Note[]>();
  for (const note of notes) {
    const label = ageGroup(note.updatedAt, now, locale);
    const group = groups.get(label);
    if (group) group.push(note);
    else groups.set(label, [note]);
  }
  return [...groups].map(([label, members]) => ({ label, notes: members }));
}

export function tagVocabulary(
  notes: readonly Note[],
  meetingTags: readonly TagCount[],
): TagCount[] {
  return mergeTagCounts(countTags(notes), [...meetingTags]);
}
