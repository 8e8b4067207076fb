// Spoken cues: a short phrase the user says and the text typed in its place. The stored form,
// the main window's draft and the page's pure rules.
export interface Cue {
  id: string;
  trigger: string;
  expansion: string;
  updatedAt: string;
}

export interface CueDraft {
  id: string | null;
  trigger: string;
  expansion: string;
}

export const MAX_TRIGGER_LENGTH = 200;
export const SEARCH_THRESHOLD = 6;
export const STARTER_CUES = ["my address", "my email", "running late"] as const;
export const EMPTY_CUE_TEXT = "A cue needs a trigger and inserted text.";

const newestFirst = (a: Cue, b: Cue) =>
  a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0;

// An item counts only with all four fields as text.
export function readCues(raw: unknown): Cue[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(
      (item): item is Cue =>
        typeof item === "object" &&
        item !== null &&
        typeof item.id === "string" &&
        typeof item.trigger === "string" &&
        typeof item.expansion === "string" &&
        typeof item.updatedAt === "string",
    )
    .map(({ id, trigger, expansion, updatedAt }) => ({ id, trigger, expansion, updatedAt }))
    .sort(newestFirst);
}

// The list with the draft saved at its front, or an error for an empty trigger or text.
export function saveCue(
  cues: readonly Cue[],
  draft: CueDraft,
  now: string,
  makeId: () => string = () => crypto.randomUUID(),
): { cues: Cue[]; id: string } {
  const trigger = draft.trigger.trim();
  const expansion = draft.expansion.trim();
  if (!trigger || !expansion) throw new Error(EMPTY_CUE_TEXT);
  const cue: Cue = { id: draft.id ?? makeId(), trigger, expansion, updatedAt: now };
  const rest = cues.filter((other) => other.id !== cue.id);
  return { cues: [cue, ...rest].sort(newestFirst), id: cue.id };
}

// An edit compares untrimmed, so a change of outer spaces alone still counts.
export function isDirty(draft: CueDraft | null, cues: readonly Cue[]): boolean {
  if (!draft) return false;
  if (draft.id === null) return draft.trigger.trim() !== "" || draft.expansion.trim() !== "";
  const stored = cues.find((cue) => cue.id === draft.id);
  if (!stored) return true;
  return draft.trigger !== stored.trigger || draft.expansion !== stored.expansion;
}

export function canSave(draft: CueDraft | null, cues: readonly Cue[], busy: boolean): boolean {
  return (
    !busy &&
    draft !== null &&
    draft.trigger.trim() !== "" &&
    draft.expansion.trim() !== "" &&
    isDirty(draft, cues)
  );
}

export type CueIcon = "house" | "envelope" | "clock" | "wifi" | "microphone";

const ICON_RULES: [RegExp, CueIcon][] = [
  [/address|home|street/i, "house"],
  [/e-?mail|mail/i, "envelope"],
  [/late|time|minutes|running/i, "clock"],
  [/wi-?fi|password/i, "wifi"],
];

export function cueIcon(trigger: string): CueIcon {
  return ICON_RULES.find(([rule]) => rule.test(trigger))?.[1] ?? "microphone";
}

const letters = new Intl.Collator(undefined, { sensitivity: "base", ignorePunctuation: true });

export function visibleCues(cues: readonly Cue[], search: string): Cue[] {
  const query = search.trim().toLowerCase();
  const kept = query
    ? cues.filter(
        (cue) =>
          cue.trigger.toLowerCase().includes(query) || cue.expansion.toLowerCase().includes(query),
      )
    : [...cues];
  return kept.sort((a, b) => letters.compare(a.trigger, b.trigger));
}

// Whether the current draft may give way to another: never while busy, and a dirty draft only
// when the user agrees to drop it.
export function mayLeaveDraft(
  current: CueDraft | null,
  cues: readonly Cue[],
  busy: boolean,
  confirm: (message: string) => boolean,
): boolean {
  if (busy) return false;
  if (isDirty(current, cues) && !confirm(DISCARD_TEXT)) return false;
  return true;
}

export const DISCARD_TEXT = "Discard your unsaved changes?";
