// Small pure routines the pages share: tag colours and cleaning, counting and filtering, the
// words dictation listens for, the recent-dictation texts, word ranges, meter levels and the
// summary markup pattern.

export const tagPalette = [
  { id: "yellow", label: "Yellow", hex: "#f4d35e" },
  { id: "orange", label: "Orange", hex: "#f6a15b" },
  { id: "pink", label: "Pink", hex: "#f28bb3" },
  { id: "purple", label: "Purple", hex: "#b89cf5" },
  { id: "blue", label: "Blue", hex: "#78b9ff" },
  { id: "green", label: "Green", hex: "#7fd6a8" },
] as const;

export type TagColorId = (typeof tagPalette)[number]["id"];

export function isTagColorId(value: unknown): value is TagColorId {
  return tagPalette.some((entry) => entry.id === value);
}

export interface TaggedNote {
  title?: string;
  body?: string;
  category?: string;
  color?: string;
}

export interface TagCount {
  name: string;
  count: number;
}

const QUOTES = `"'\``;
const TRAILING = `"'\`.,;:!`;

export function normalizeTag(value: unknown): string {
  if (typeof value !== "string") return "";
  let tag = value.split(/\r?\n|\r/)[0].trim();
  const prefix = /^category:\s*/i;
  tag = tag.replace(prefix, "");
  let start = 0;
  while (start < tag.length && QUOTES.includes(tag[start])) start++;
  let end = tag.length;
  while (end > start && TRAILING.includes(tag[end - 1])) end--;
  // A quoted answer may carry the prefix inside its quotes.
  tag = tag.slice(start, end).replace(prefix, "").replace(/\s+/g, " ").trim();
  tag = Array.from(tag).slice(0, 32).join("").trim();
  return tag ? tag[0].toUpperCase() + tag.slice(1) : "";
}

const matchForm = (text: string) => text.toLowerCase().replace(/s$/, "");

export function matchTag(text: unknown, vocabulary: readonly string[]): string {
  const cleaned = normalizeTag(text);
  if (!cleaned) return "";
  const form = matchForm(cleaned);
  return vocabulary.find((tag) => matchForm(tag) === form) ?? cleaned;
}

const byCountThenName = (a: TagCount, b: TagCount) =>
  b.count - a.count || a.name.localeCompare(b.name);

export function countTags(notes: readonly TaggedNote[]): TagCount[] {
  const counts = new Map<string, number>();
  for (const note of notes) {
    const name = typeof note.category === "string" ? note.category.trim() : "";
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return [...counts].map(([name, count]) => ({ name, count })).sort(byCountThenName);
}

export function mergeTagCounts(...lists: readonly TagCount[][]): TagCount[] {
  const merged = new Map<string, TagCount>();
  for (const list of lists) {
    for (const { name, count } of list) {
      const key = name.trim().toLowerCase();
      if (!key) continue;
      const seen = merged.get(key);
      if (seen) seen.count += count;
      else merged.set(key, { name: name.trim(), count });
    }
  }
  return [...merged.values()].sort(byCountThenName);
}

export function dominantTagColor(
  notes: readonly TaggedNote[],
  category: string,
): TagColorId | undefined {
  const uses = new Map<TagColorId, number>();
  for (const note of notes) {
    if (typeof note.category !== "string" || note.category.trim() !== category) continue;
    if (isTagColorId(note.color)) uses.set(note.color, (uses.get(note.color) ?? 0) + 1);
  }
  let best: TagColorId | undefined;
  for (const { id } of tagPalette) {
    if ((uses.get(id) ?? 0) > (best ? (uses.get(best) ?? 0) : 0)) best = id;
  }
  return best;
}

// A new tag takes the colour fewest other tags use, so tags stay apart while colours last.
export function pickTagColor(category: unknown, notes: readonly TaggedNote[]) {
  const name = typeof category === "string" ? category.trim() : "";
  if (!name) return undefined;
  const own = dominantTagColor(notes, name);
  if (own) return own;
  const used = new Map<TagColorId, number>();
  for (const other of countTags(notes)) {
    if (other.name === name) continue;
    const color = dominantTagColor(notes, other.name);
    if (color) used.set(color, (used.get(color) ?? 0) + 1);
  }
  let best: TagColorId = tagPalette[0].id;
  for (const { id } of tagPalette) {
    if ((used.get(id) ?? 0) < (used.get(best) ?? 0)) best = id;
  }
  return best;
}

export function keepsTagColor(note: TaggedNote, notes: readonly TaggedNote[]): boolean {
  if (!note.color) return true;
  const category = typeof note.category === "string" ? note.category.trim() : "";
  if (!category) return false;
  const others = notes.filter((other) => other !== note);
  const dominant = dominantTagColor(others, category) ?? dominantTagColor(notes, category);
  return note.color === dominant;
}

export function filterNotes<T extends TaggedNote>(
  notes: readonly T[],
  query: string,
  selected: ReadonlySet<string>,
): T[] {
  const needle = query.trim().toLowerCase();
  return notes.filter((note) => {
    const category = typeof note.category === "string" ? note.category.trim() : "";
    if (selected.size > 0 && !selected.has(category)) return false;
    if (!needle) return true;
    return [note.title, note.body, note.category].some(
      (field) => typeof field === "string" && field.toLowerCase().includes(needle),
    );
  });
}

export function cleanTagColors(value: unknown): Record<string, TagColorId> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const clean: Record<string, TagColorId> = {};
  for (const [tag, id] of Object.entries(value)) if (isTagColorId(id)) clean[tag] = id;
  return clean;
}

// Equal tags get equal colours on every computer.
export function hashTagColor(tag: string): TagColorId {
  let h = 0;
  for (const character of tag.trim().toLowerCase()) {
    h = (Math.imul(31, h) + character.charCodeAt(0)) >>> 0;
  }
  return tagPalette[h % tagPalette.length].id;
}

export function tagColorId(
  tag: string,
  tagColors: Record<string, unknown>,
  notes: readonly TaggedNote[],
): TagColorId {
  const key = tag.trim().toLowerCase();
  const picked = cleanTagColors(tagColors)[key];
  if (picked) return picked;
  const note = notes.find(
    (candidate) =>
      typeof candidate.category === "string" && candidate.category.trim().toLowerCase() === key,
  );
  if (note) {
    const color = pickTagColor(note.category ?? tag, notes);
    if (color) return color;
  }
  return hashTagColor(tag);
}

export function tagHex(id: unknown): string {
  return tagPalette.find((entry) => entry.id === id)?.hex ?? "#f4d35e";
}

export interface DictionaryEntryLike {
  id: string;
  word: string;
  updatedAt?: string;
}

const MAX_LISTENING_WORDS = 50;
const MAX_LISTENING_WORD_LENGTH = 20;

// Typed entries come before remembered ones, newest first in each group; at most 50 distinct
// short words are listened for.
export function listeningWords<T extends DictionaryEntryLike>(
  entries: readonly T[],
  rememberedIds: readonly string[],
): T[] {
  const remembered = new Set(rememberedIds);
  const sorted = [...entries].sort((a, b) => {
    const group = Number(remembered.has(a.id)) - Number(remembered.has(b.id));
    return group || (b.updatedAt ?? "").localeCompare(a.updatedAt ?? "");
  });
  const taken: T[] = [];
  const seen = new Set<string>();
  for (const entry of sorted) {
    if (taken.length >= MAX_LISTENING_WORDS) break;
    const word = typeof entry.word === "string" ? entry.word.trim() : "";
    if (!word || Array.from(word).length > MAX_LISTENING_WORD_LENGTH) continue;
    const form = word.toLowerCase();
    if (seen.has(form)) continue;
    seen.add(form);
    taken.push(entry);
  }
  return taken;
}

export function isListenedFor(
  entryId: string,
  entries: readonly DictionaryEntryLike[],
  rememberedIds: readonly string[],
): boolean {
  return listeningWords(entries, rememberedIds).some((entry) => entry.id === entryId);
}

export type Retention = "off" | "1h" | "24h" | "7d";

export function retentionOf(value: unknown): Retention {
  return value === "off" || value === "1h" || value === "7d" ? value : "24h";
}

export function retentionLabel(retention: Retention): string {
  return retention === "1h" ? "1 hour" : retention === "7d" ? "7 days" : "24 hours";
}

const MINUTE_MS = 60_000;

export function relativeTime(t: number, now: number, locale?: string): string {
  const minutes = Math.floor(Math.max(0, now - t) / MINUTE_MS);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)} hr ago`;
  const day = new Date(now);
  const yesterday = new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1);
  const then = new Date(t);
  if (
    then.getFullYear() === yesterday.getFullYear() &&
    then.getMonth() === yesterday.getMonth() &&
    then.getDate() === yesterday.getDate()
  ) {
    return "Yesterday";
  }
  return then.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export interface RecentLike {
  createdAtMs: number;
  mode: string;
  appName: string | null;
  pasted: boolean;
  reason: string | null;
}

export function recentMetaLine(record: RecentLike, now: number, locale?: string): string {
  const parts = [
    record.pasted ? record.appName : record.reason,
    relativeTime(record.createdAtMs, now, locale),
    record.pasted && record.mode === "translate" ? "Translated" : "",
  ];
  return parts.filter((part): part is string => Boolean(part)).join(" · ");
}

export interface WordRange {
  start: number;
  end: number;
}

const MAX_RANGE_SPAN = 4;

export function extendWordRange(range: WordRange | null | undefined, i: number): WordRange {
  if (!range || (i >= range.start && i <= range.end)) return { start: i, end: i };
  const start = Math.min(range.start, i);
  const end = Math.max(range.end, i);
  return end - start < MAX_RANGE_SPAN ? { start, end } : { start: i, end: i };
}

export function wordsInRange(text: string, range: WordRange): string {
  const words = text.trim().split(/\s+/);
  return words
    .slice(range.start, range.end + 1)
    .map((word) => word.replace(/^\p{P}+|\p{P}+$/gu, ""))
    .filter(Boolean)
    .join(" ");
}

// -54 dBFS and below show nothing, -6 dBFS and above show full.
export function levelFromAmplitude(amplitude: number): number {
  if (!(amplitude > 0)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(amplitude) + 54) / 48));
}

// Speaker references, citations of transcript turns, and bold runs.
export function summaryMarkupPattern(): RegExp {
  return /\{(s\d{1,3})\}|\[(\d+(?:\s*,\s*\d+)*)\]|\*\*([^*]+)\*\*/g;
}
