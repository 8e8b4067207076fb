// The statistics record the Home widgets and the tray popover show, computed from the cached
// daily usage.
import { isWindowsLike } from "../../foundation/platform";
import {
  type DictationCategoryId,
  appCategoryOf,
  dictationCategories,
  isOwnApp,
} from "./appTaxonomy";

export interface AppUsage {
  app: string;
  words: number;
  durationMs: number;
  sessions: number;
  desktopWords: number;
  mobileWords: number;
  desktopSessions: number;
  macosWords?: number;
  windowsWords?: number;
}

export interface DailyUsage {
  localDate: string;
  words: number;
  durationMs: number;
  sessions: number;
  apps: AppUsage[];
  hours?: number[];
  translations?: Record<string, number>;
}

export interface HomeDay extends DailyUsage {
  date: Date;
}

export interface HomeMetrics {
  days: HomeDay[];
  minutesSaved: number | null;
  previousMinutesSaved: number | null;
  hourly: number[] | null;
  translations: { code: string; count: number }[] | null;
  wpm: number;
  multiplier: number;
  categories: { id: DictationCategoryId; label: string; color: string; words: number }[];
  desktopWords: number;
  mobileWords: number;
  topApps: { name: string; words: number; percent: number }[];
  streaks: { current: number; longest: number };
}

export const TYPING_WPM = 40;
export const HOME_DAYS = 30;
export const TOP_APPS_LIMIT = 8;
const DAY_MS = 86_400_000;

// Minutes that typing the words at 40 words a minute would have taken, minus the speaking time.
export function timeSaved(words: number, durationMs: number): number {
  return Math.max(0, words / TYPING_WPM - durationMs / 60_000);
}

const two = (value: number) => String(value).padStart(2, "0");

// The local calendar date of a moment, as "YYYY-MM-DD".
export function localDateOf(at: Date): string {
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

// Local midnight `offset` days from the day of `at` (calendar days, whatever the clock shift).
export function localMidnight(at: Date, offset = 0): Date {
  return new Date(at.getFullYear(), at.getMonth(), at.getDate() + offset);
}

const zeroDay = (localDate: string): DailyUsage => ({
  localDate,
  words: 0,
  durationMs: 0,
  sessions: 0,
  apps: [],
});

function window30(index: Map<string, DailyUsage>, now: Date, offset: number): HomeDay[] {
  const list: HomeDay[] = [];
  for (let i = 0; i < HOME_DAYS; i++) {
    const date = localMidnight(now, -(HOME_DAYS - 1) - offset + i);
    const localDate = localDateOf(date);
    list.push({ ...(index.get(localDate) ?? zeroDay(localDate)), date });
  }
  return list;
}

const sum = (days: readonly DailyUsage[], pick: (day: DailyUsage) => number) =>
  days.reduce((total, day) => total + pick(day), 0);

function minutesOver(days: readonly DailyUsage[]): number | null {
  const duration = sum(days, (day) => day.durationMs);
  if (duration === 0) return null;
  return Math.round(
    timeSaved(
      sum(days, (day) => day.words),
      duration,
    ),
  );
}

// Day numbers count whole days since the epoch by the calendar date alone, so a clock change
// inside the range shifts nothing.
function dayNumber(localDate: string): number {
  const [year, month, day] = localDate.split("-").map(Number);
  return Math.round(Date.UTC(year, month - 1, day) / DAY_MS);
}

export function dictationStreaks(
  days: readonly DailyUsage[],
  now: Date,
): { current: number; longest: number } {
  const spoken = new Set(
    days.filter((day) => day.words > 0).map((day) => dayNumber(day.localDate)),
  );
  let longest = 0;
  for (const number of spoken) {
    if (spoken.has(number - 1)) continue;
    let run = 1;
    while (spoken.has(number + run)) run++;
    longest = Math.max(longest, run);
  }
  const today = dayNumber(localDateOf(now));
  let cursor = spoken.has(today) ? today : today - 1;
  let current = 0;
  while (spoken.has(cursor)) {
    current++;
    cursor--;
  }
  return { current, longest };
}

export function computeHomeMetrics(
  days: readonly DailyUsage[],
  now: Date,
  platform: string,
): HomeMetrics {
  const index = new Map(days.map((day) => [day.localDate, day]));
  const current = window30(index, now, 0);
  const previous = window30(index, now, HOME_DAYS);

  const words = sum(current, (day) => day.words);
  const speakingMs = sum(current, (day) => Math.max(0, day.durationMs));
  const wpm = speakingMs === 0 ? 0 : Math.round(words / (speakingMs / 60_000));

  const withHours = current.filter((day) => Array.isArray(day.hours));
  const hourly =
    withHours.length === 0
      ? null
      : Array.from({ length: 24 }, (_, hour) => sum(withHours, (day) => day.hours?.[hour] ?? 0));

  let translations: HomeMetrics["translations"] = null;
  if (current.some((day) => day.translations !== undefined)) {
    const counts = new Map<string, number>();
    for (const day of current) {
      for (const [code, count] of Object.entries(day.translations ?? {})) {
        counts.set(code, (counts.get(code) ?? 0) + count);
      }
    }
    translations = [...counts]
      .map(([code, count]) => ({ code, count }))
      .sort((a, b) => b.count - a.count || a.code.localeCompare(b.code));
  }

  const categoryWords = new Map<DictationCategoryId, number>();
  const platformField = isWindowsLike(platform) ? "windowsWords" : "macosWords";
  let desktopWords = 0;
  let mobileWords = 0;
  let platformTotal = 0;
  const apps = new Map<string, { name: string; words: number }>();
  for (const day of current) {
    for (const entry of day.apps) {
      desktopWords += entry.desktopWords;
      const category = appCategoryOf(entry.app);
      categoryWords.set(category, (categoryWords.get(category) ?? 0) + entry.desktopWords);
      mobileWords += entry.mobileWords;
      const z = entry[platformField] ?? entry.desktopWords;
      platformTotal += z;
      if (z <= 0 || isOwnApp(entry.app)) continue;
      const name = entry.app.trim();
      const key = name.toLowerCase();
      const known = apps.get(key);
      if (known) known.words += z;
      else apps.set(key, { name, words: z });
    }
  }
  const topApps = [...apps.values()]
    .sort((a, b) => b.words - a.words || a.name.localeCompare(b.name))
    .slice(0, TOP_APPS_LIMIT)
    .map((app) => ({ ...app, percent: Math.round((app.words / platformTotal) * 100) }));

  const today = localDateOf(now);
  return {
    days: current,
    minutesSaved: minutesOver(current),
    previousMinutesSaved: minutesOver(previous),
    hourly,
    translations,
    wpm,
    multiplier: wpm / TYPING_WPM,
    categories: dictationCategories.map((category) => ({
      ...category,
      words: categoryWords.get(category.id) ?? 0,
    })),
    desktopWords,
    mobileWords,
    topApps,
    streaks: dictationStreaks(
      days.filter((day) => day.localDate <= today),
      now,
    ),
  };
}
