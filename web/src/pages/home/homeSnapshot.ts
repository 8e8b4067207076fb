// The cached daily usage of one account in one time zone: its storage key, what a stored copy
// must look like to be trusted, how a service reply is cleaned, and which ranges a fetch asks for.
import { isRecord } from "../../foundation/settings/normalize";
import { pageGuess } from "../../foundation/platform";
import {
  type AppUsage,
  type DailyUsage,
  type HomeMetrics,
  computeHomeMetrics,
  localDateOf,
  localMidnight,
} from "./homeMetrics";

export interface HomeStatisticsSnapshot {
  days: DailyUsage[];
  through: string;
}

export const CURRENT_SNAPSHOT_KEY = "sondrel:glide-home:current";
export const MISSING_USAGE_ANALYTICS = "Missing usage analytics";
export const PERSIST_FAILED_TEXT = "Could not persist Glide metrics cache";
export const CHUNK_DAYS = 120;
export const WINDOW_DAYS = 30;

export function snapshotKey(userId: string, timeZone: string): string {
  return `sondrel:glide-home:v1:${userId}:${timeZone}`;
}

export function resolvedTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof zone === "string" && zone !== "" ? zone : "UTC";
  } catch {
    return "UTC";
  }
}

const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;
const isCount = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) && value >= 0;
const APP_COUNTS = [
  "words",
  "durationMs",
  "sessions",
  "desktopWords",
  "mobileWords",
  "desktopSessions",
] as const;

function isValidDay(day: unknown): boolean {
  if (!isRecord(day)) return false;
  if (typeof day.localDate !== "string" || !LOCAL_DATE.test(day.localDate)) return false;
  if (!isCount(day.words) || !isCount(day.durationMs) || !isCount(day.sessions)) return false;
  if (!Array.isArray(day.apps)) return false;
  return day.apps.every(
    (app) =>
      isRecord(app) && typeof app.app === "string" && APP_COUNTS.every((key) => isCount(app[key])),
  );
}

// A stored text is trusted only in full; anything off counts as no snapshot at all.
export function parseSnapshot(text: string | null): HomeStatisticsSnapshot | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  if (typeof value.through !== "string" || Number.isNaN(Date.parse(value.through))) return null;
  if (!Array.isArray(value.days) || !value.days.every(isValidDay)) return null;
  return value as unknown as HomeStatisticsSnapshot;
}

const count = (value: unknown): number => {
  const number = typeof value === "number" ? value : Number(value);
  return Number.isFinite(number) && number >= 0 ? number : 0;
};

function normalizeApp(raw: unknown): AppUsage {
  const entry = isRecord(raw) ? raw : {};
  const app: AppUsage = {
    app: typeof entry.app === "string" && entry.app !== "" ? entry.app : "Unknown App",
    words: count(entry.words),
    durationMs: count(entry.durationMs),
    sessions: count(entry.sessions),
    desktopWords: count(entry.desktopWords),
    mobileWords: count(entry.mobileWords),
    desktopSessions: count(entry.desktopSessions),
  };
  // The per-system split exists only where the service records it.
  if (entry.macosWords !== undefined) {
    app.macosWords = count(entry.macosWords);
    app.windowsWords = count(entry.windowsWords);
  }
  return app;
}

// The days of one "get_usage_analytics" reply, cleaned; a reply without a days list fails.
export function normalizeUsageReply(reply: unknown): DailyUsage[] {
  if (!isRecord(reply) || !Array.isArray(reply.days)) throw new Error(MISSING_USAGE_ANALYTICS);
  const days: DailyUsage[] = [];
  for (const raw of reply.days) {
    if (!isRecord(raw) || typeof raw.localDate !== "string" || !LOCAL_DATE.test(raw.localDate)) {
      continue;
    }
    const day: DailyUsage = {
      localDate: raw.localDate,
      words: count(raw.words),
      durationMs: count(raw.durationMs),
      sessions: count(raw.sessions),
      apps: Array.isArray(raw.apps) ? raw.apps.map(normalizeApp) : [],
    };
    if (Array.isArray(raw.hours) && raw.hours.length === 24) day.hours = raw.hours.map(count);
    if (isRecord(raw.translations)) {
      day.translations = Object.fromEntries(
        Object.entries(raw.translations).map(([code, value]) => [code, count(value)]),
      );
    }
    days.push(day);
  }
  return days;
}

export interface FetchPlan {
  start: Date;
  end: Date;
  chunks: { start: Date; end: Date }[];
}

// From the fetch start to local midnight after today, in chunks of 120 calendar days. Null when
// the start is not a date.
export function planFetch(
  now: Date,
  snapshot: HomeStatisticsSnapshot | null,
  createdAt: unknown,
): FetchPlan | null {
  const windowStart = localMidnight(now, -(WINDOW_DAYS - 1));
  const end = localMidnight(now, 1);
  let from: Date;
  if (snapshot) {
    const through = new Date(snapshot.through);
    from = through.getTime() < windowStart.getTime() ? through : windowStart;
  } else {
    // An empty text is no creation time, not a broken one.
    from =
      typeof createdAt === "string" && createdAt.trim() !== "" ? new Date(createdAt) : windowStart;
  }
  if (Number.isNaN(from.getTime())) return null;
  const start = localMidnight(from);
  const chunks: FetchPlan["chunks"] = [];
  for (let at = start; at.getTime() < end.getTime();) {
    const next = localMidnight(at, CHUNK_DAYS);
    const chunkEnd = next.getTime() < end.getTime() ? next : end;
    chunks.push({ start: at, end: chunkEnd });
    at = chunkEnd;
  }
  return { start, end, chunks };
}

// The cached days before the fetched range, then the fetched ones.
export function mergeSnapshot(
  cached: HomeStatisticsSnapshot | null,
  plan: FetchPlan,
  fetched: DailyUsage[],
): HomeStatisticsSnapshot {
  const startDate = localDateOf(plan.start);
  const kept = (cached?.days ?? []).filter((day) => day.localDate < startDate);
  return { days: [...kept, ...fetched], through: plan.end.toISOString() };
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readSnapshot(key: string): HomeStatisticsSnapshot | null {
  try {
    return parseSnapshot(storage()?.getItem(key) ?? null);
  } catch {
    return null;
  }
}

// Writes the snapshot and names it as the current one; false when storage refused.
export function persistSnapshot(key: string, snapshot: HomeStatisticsSnapshot): boolean {
  try {
    const target = storage();
    if (!target) throw new Error("no storage");
    target.setItem(key, JSON.stringify(snapshot));
    target.setItem(CURRENT_SNAPSHOT_KEY, key);
    return true;
  } catch {
    console.warn(PERSIST_FAILED_TEXT);
    return false;
  }
}

// Names a snapshot already stored as the current one, without writing it again.
export function markCurrentSnapshot(key: string): boolean {
  try {
    const target = storage();
    if (!target) throw new Error("no storage");
    target.setItem(CURRENT_SNAPSHOT_KEY, key);
    return true;
  } catch {
    console.warn(PERSIST_FAILED_TEXT);
    return false;
  }
}

// After a sign-out no window may take the last account's figures for the next one's.
export function forgetCurrentSnapshot(): void {
  try {
    storage()?.removeItem(CURRENT_SNAPSHOT_KEY);
  } catch {
    // Nothing to forget.
  }
}

// For the tray popover: the metrics of the snapshot last written, or null.
export function readCurrentHomeMetrics(now: Date = new Date()): HomeMetrics | null {
  try {
    const key = storage()?.getItem(CURRENT_SNAPSHOT_KEY);
    if (!key) return null;
    const snapshot = readSnapshot(key);
    if (!snapshot) return null;
    return computeHomeMetrics(snapshot.days, now, pageGuess().platform);
  } catch {
    return null;
  }
}
