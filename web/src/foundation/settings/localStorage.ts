// Browser-local keys: per computer, never seen by the core. A storage failure or a value that
// is not JSON reads as the default.
export const LOCAL_KEYS = {
  homeWidgets: "sondrel:home:widgets:v1",
  homeWeather: "sondrel:glide-home:weather:v1",
  homeStatsCurrent: "sondrel:glide-home:current",
  updateOffer: "sondrel.updateOffer",
  meetingsAskOpen: "meetings.askOpen",
} as const;

export const homeStatsKey = (userId: string, timeZone: string) =>
  `sondrel:glide-home:v1:${userId}:${timeZone}`;

export type PageTone = "normal" | "black" | "white" | "paper";
export const pageToneKey = (page: "notes" | "meetings") => `sondrel.pageTone.${page}`;

type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function storage(): StorageLike | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function readLocalJson<T>(key: string, fallback: T, from = storage()): T {
  try {
    const text = from?.getItem(key);
    return text == null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

// Whether the value was kept.
export function writeLocalJson(key: string, value: unknown, to = storage()): boolean {
  try {
    if (!to) return false;
    to.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

export function readPageTone(page: "notes" | "meetings", from = storage()): PageTone {
  const tone = readLocalJson<unknown>(pageToneKey(page), "normal", from);
  return tone === "black" || tone === "white" || tone === "paper" ? tone : "normal";
}

// A tone that cannot be kept is still shown until the page reloads.
export function writePageTone(page: "notes" | "meetings", tone: PageTone, to = storage()) {
  writeLocalJson(pageToneKey(page), tone, to);
}

// Stored as the text "1" or "0", not as JSON.
export function readAskOpen(from = storage()): boolean {
  try {
    return from?.getItem(LOCAL_KEYS.meetingsAskOpen) === "1";
  } catch {
    return false;
  }
}
