// The personal dictionary as the pages keep it: the stored form and its repair, the limits, and
// the pure edits the main window's operations apply.
import { listeningWords } from "../../foundation/textUtils";

export interface DictionaryEntry {
  id: string;
  word: string;
  spokenAs?: string;
  replacement?: string;
  updatedAt?: string;
  addedAt?: string;
}

export const MAX_DICTIONARY_ENTRIES = 200;
export const MAX_WORD_LENGTH = 20;
export const MAX_SPOKEN_LENGTH = 160;

const OPTIONAL_TEXT_FIELDS = ["id", "spokenAs", "replacement", "updatedAt", "addedAt"] as const;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function isStoredEntry(value: unknown): value is Record<string, unknown> & { word: string } {
  if (!isRecord(value) || typeof value.word !== "string") return false;
  return OPTIONAL_TEXT_FIELDS.every(
    (field) => value[field] === undefined || typeof value[field] === "string",
  );
}

const newId = () => crypto.randomUUID();

// Applied on every load and before every write; anything that is not a list reads as empty.
export function normalizeDictionary(raw: unknown, makeId: () => string = newId): DictionaryEntry[] {
  if (!Array.isArray(raw)) return [];
  const entries: DictionaryEntry[] = [];
  for (const item of raw) {
    if (!isStoredEntry(item)) continue;
    const word = item.word.trim();
    if (!word) continue;
    const entry: DictionaryEntry = {
      id: typeof item.id === "string" && item.id !== "" ? item.id : makeId(),
      word,
    };
    const spokenAs = typeof item.spokenAs === "string" ? item.spokenAs.trim() : "";
    if (spokenAs) entry.spokenAs = spokenAs;
    const replacement = typeof item.replacement === "string" ? item.replacement.trim() : "";
    if (replacement) entry.replacement = replacement;
    if (typeof item.updatedAt === "string") entry.updatedAt = item.updatedAt;
    if (typeof item.addedAt === "string") entry.addedAt = item.addedAt;
    entries.push(entry);
  }
  return entries;
}

export function readRememberedIds(raw: unknown): string[] {
  return Array.isArray(raw) ? raw.filter((id): id is string => typeof id === "string") : [];
}

export interface EntryCommit {
  id: string | null;
  word: string;
  spoken: string;
}

// The list after a commit from the page, or null when nothing is to be written.
export function commitEntry(
  entries: readonly DictionaryEntry[],
  { id, word, spoken }: EntryCommit,
  now: string,
  makeId: () => string = newId,
): DictionaryEntry[] | null {
  const trimmedWord = word.trim();
  const trimmedSpoken = spoken.trim();
  if (!trimmedWord) return null;
  const existing = id === null ? -1 : entries.findIndex((entry) => entry.id === id);
  if (existing >= 0) {
    const entry = entries[existing];
    if (entry.word === trimmedWord && (entry.spokenAs ?? "") === trimmedSpoken) return null;
    const changed: DictionaryEntry = { ...entry, word: trimmedWord, updatedAt: now };
    if (trimmedSpoken) changed.spokenAs = trimmedSpoken;
    else delete changed.spokenAs;
    return entries.map((other, i) => (i === existing ? changed : other));
  }
  if (entries.length >= MAX_DICTIONARY_ENTRIES) return null;
  const added: DictionaryEntry = { id: makeId(), word: trimmedWord, updatedAt: now, addedAt: now };
  if (trimmedSpoken) added.spokenAs = trimmedSpoken;
  return [...entries, added];
}

export interface DictionaryState {
  entries: DictionaryEntry[];
  rememberedIds: string[];
}

export function deleteEntry(state: DictionaryState, id: string): DictionaryState {
  return {
    entries: state.entries.filter((entry) => entry.id !== id),
    rememberedIds: state.rememberedIds.filter((other) => other !== id),
  };
}

export interface RememberRequest {
  requestId: string;
  word: string;
  spokenAs: string;
}

// A spelling remembered from a dictation. An entry already there (ignoring case) keeps its
// spelling, its spoken forms when it has any, and whether it was typed; a new one counts as
// remembered. Null when the word is empty or a new word would not fit.
export function rememberEntry(
  state: DictionaryState,
  request: { word: string; spokenAs: string },
  now: string,
  makeId: () => string = newId,
): (DictionaryState & { entryId: string }) | null {
  const word = request.word.trim();
  if (!word) return null;
  const lower = word.toLowerCase();
  const existing = state.entries.findIndex((entry) => entry.word.toLowerCase() === lower);
  const spokenAs = request.spokenAs.trim();
  if (existing >= 0) {
    const entry = state.entries[existing];
    const changed: DictionaryEntry = { ...entry, updatedAt: now };
    if (!entry.spokenAs && spokenAs) changed.spokenAs = spokenAs;
    return {
      entries: state.entries.map((other, i) => (i === existing ? changed : other)),
      rememberedIds: state.rememberedIds,
      entryId: entry.id,
    };
  }
  if (state.entries.length >= MAX_DICTIONARY_ENTRIES) return null;
  const added: DictionaryEntry = { id: makeId(), word, updatedAt: now };
  if (spokenAs) added.spokenAs = spokenAs;
  return {
    entries: [...state.entries, added],
    rememberedIds: [...state.rememberedIds, added.id],
    entryId: added.id,
  };
}

export function isListening(state: DictionaryState, entryId: string): boolean {
  return listeningWords(state.entries, state.rememberedIds).some((entry) => entry.id === entryId);
}

export function spokenForms(spokenAs: string | undefined): string[] {
  return (spokenAs ?? "")
    .split(",")
    .map((form) => form.trim())
    .filter(Boolean);
}

export type DictionarySort = "newest" | "az";

// Letters only: case and accents do not order words.
const letters = new Intl.Collator(undefined, { sensitivity: "base", ignorePunctuation: true });

export function pageList(
  entries: readonly DictionaryEntry[],
  search: string,
  sort: DictionarySort,
): DictionaryEntry[] {
  const query = search.trim().toLowerCase();
  const kept = query
    ? entries.filter(
        (entry) =>
          entry.word.toLowerCase().includes(query) ||
          (entry.spokenAs ?? "").toLowerCase().includes(query),
      )
    : [...entries];
  if (sort === "az") return kept.sort((a, b) => letters.compare(a.word, b.word));
  return kept.sort((a, b) => {
    if (!a.updatedAt || !b.updatedAt) return Number(!a.updatedAt) - Number(!b.updatedAt);
    return a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0;
  });
}

export function wordsLeftText(word: string): string | null {
  const left = MAX_WORD_LENGTH - word.length;
  return left <= 5 ? `${Math.max(0, left)} characters left` : null;
}
