// What the statistics widgets draw, computed from the shared widget data.
import type { MeetingListItem } from "../../../foundation/core/meetingModel";
import type { PersonalDictionaryEntry } from "../../../foundation/core/finishing";
import {
  type DailyUsage,
  type HomeDay,
  type HomeMetrics,
  localDateOf,
  localMidnight,
  timeSaved,
} from "../homeMetrics";

// --- Time saved -----------------------------------------------------------------------------

export function savedChange(
  minutes: number | null,
  previous: number | null,
): { up: boolean; text: string } | null {
  if (minutes === null || previous === null || previous === 0) return null;
  const p = Math.round(((minutes - previous) / previous) * 100);
  return p >= 0 ? { up: true, text: `▲ ${p}%` } : { up: false, text: `▼ ${Math.abs(p)}%` };
}

export function beadSizes(days: readonly HomeDay[], ready: boolean): number[] {
  const most = Math.max(1, ...days.map((day) => day.words));
  return days.map((day) => (ready && day.words > 0 ? 7 + 15 * Math.sqrt(day.words / most) : 3));
}

// The local dates on which a meeting was recorded.
export function meetingDates(meetings: readonly MeetingListItem[] | null): Set<string> {
  return new Set((meetings ?? []).map((meeting) => localDateOf(new Date(meeting.createdAtMs))));
}

// --- When you speak -------------------------------------------------------------------------

const PERIODS = [
  { name: "Mornings", from: 5, to: 11 },
  { name: "Afternoons", from: 12, to: 16 },
  { name: "Evenings", from: 17, to: 21 },
] as const;

export function periodOf(hour: number): { name: string; hours: number[] } {
  const period = PERIODS.find((p) => hour >= p.from && hour <= p.to);
  if (period) {
    return {
      name: period.name,
      hours: Array.from({ length: period.to - period.from + 1 }, (_, i) => period.from + i),
    };
  }
  return { name: "Late nights", hours: [22, 23, 0, 1, 2, 3, 4] };
}

export interface HoursSummary {
  peak: number | null;
  period: string | null;
  share: number;
  spokes: { hour: number; length: number; tone: "peak" | "faint" | "sky" }[];
}

export function hoursSummary(hourly: readonly number[] | null): HoursSummary {
  const total = hourly ? hourly.reduce((sum, value) => sum + value, 0) : 0;
  const largest = hourly ? Math.max(0, ...hourly) : 0;
  const peak = hourly && total > 0 ? hourly.indexOf(largest) : null;
  let period: string | null = null;
  let share = 0;
  if (peak !== null && hourly) {
    const found = periodOf(peak);
    period = found.name;
    share = Math.round((found.hours.reduce((sum, hour) => sum + hourly[hour], 0) / total) * 100);
  }
  const spokes = Array.from({ length: 24 }, (_, hour) => {
    const value = hourly?.[hour] ?? 0;
    return {
      hour,
      length: hourly ? 3 + (34 * value) / Math.max(1, largest) : 3,
      tone: hour === peak ? ("peak" as const) : value > 0 ? ("sky" as const) : ("faint" as const),
    };
  });
  return { peak, period, share, spokes };
}

// --- What you dictate -----------------------------------------------------------------------

export interface MixTile {
  id: string;
  label: string;
  color: string;
  words: number;
  share: number;
  percent: string | null;
  showLabel: boolean;
}

// The tiles of the mix in their order in the treemap, biggest first (ties keep the category
// order), with their shares of all category words.
export function mixTiles(categories: HomeMetrics["categories"]): MixTile[] {
  const tiles = categories
    .map((category, order) => ({ category, order }))
    .filter(({ category }) => category.words > 0)
    .sort((a, b) => b.category.words - a.category.words || a.order - b.order)
    .map(({ category }) => category);
  const total = tiles.reduce((sum, tile) => sum + tile.words, 0);
  return tiles.map(({ id, label, color, words }) => {
    const share = words / total;
    return {
      id,
      label,
      color,
      words,
      share,
      percent: share >= 0.05 ? `${Math.round(share * 100)}%` : null,
      showLabel: share >= 0.09,
    };
  });
}

// --- Top apps -------------------------------------------------------------------------------

export function podium<T>(apps: readonly T[]): { app: T; rank: number }[] {
  return [1, 0, 2].filter((rank) => rank < apps.length).map((rank) => ({ app: apps[rank], rank }));
}

// --- Today ----------------------------------------------------------------------------------

export interface TodaySummary {
  words: number;
  saved: number;
  averageWords: number | null;
  averageSaved: number | null;
  meetingMinutes: number | null;
  rings: { words: number; saved: number; meetings: number | null };
}

// The part of a ring's circle its arc covers.
export function ringArc(value: number): number {
  return value > 0 ? Math.max(0.02, Math.min(1, value)) : 0;
}

const ratio = (value: number, average: number | null) =>
  average !== null ? value / average : value > 0 ? 1 : 0;

export function todaySummary(
  days: readonly HomeDay[],
  meetings: readonly MeetingListItem[] | null,
  now: Date,
): TodaySummary {
  const today = days[days.length - 1];
  const words = today?.words ?? 0;
  const saved = today ? Math.round(timeSaved(today.words, today.durationMs)) : 0;
  const earlier = days.slice(0, -1).filter((day) => day.words > 0);
  const averageWords =
    earlier.length > 0
      ? Math.round(earlier.reduce((sum, day) => sum + day.words, 0) / earlier.length)
      : null;
  const averageSaved =
    earlier.length > 0
      ? Math.max(
          1,
          Math.round(
            earlier.reduce((sum, day) => sum + timeSaved(day.words, day.durationMs), 0) /
              earlier.length,
          ),
        )
      : null;
  let meetingMinutes: number | null = null;
  if (meetings && meetings.length > 0) {
    const date = localDateOf(now);
    const seconds = meetings
      .filter((meeting) => localDateOf(new Date(meeting.createdAtMs)) === date)
      .reduce((sum, meeting) => sum + (meeting.durationSeconds ?? 0), 0);
    meetingMinutes = Math.round(seconds / 60);
  }
  return {
    words,
    saved,
    averageWords,
    averageSaved,
    meetingMinutes,
    rings: {
      words: ratio(words, averageWords),
      saved: ratio(saved, averageSaved),
      meetings: meetingMinutes === null ? null : meetingMinutes / 60,
    },
  };
}

// --- Where you speak ------------------------------------------------------------------------

export function deviceShares(desktop: number, mobile: number) {
  const total = desktop + mobile;
  return {
    total,
    desktop: total > 0 ? desktop / total : 0,
    mobile: total > 0 ? mobile / total : 0,
  };
}

export const shareText = (share: number, shown: boolean) =>
  shown ? `${Math.round(share * 100)}%` : "—";

// --- Your year ------------------------------------------------------------------------------

export interface YearCell {
  date: Date;
  words: number;
  level: number;
}

export function yearCells(
  history: readonly DailyUsage[],
  now: Date,
  ready: boolean,
): { cells: YearCell[]; activeDays: number } {
  const words = new Map<string, number>();
  for (const day of history) words.set(day.localDate, day.words);
  const count = 364 + now.getDay() + 1;
  const cells: YearCell[] = [];
  let most = 1;
  let activeDays = 0;
  for (let i = 0; i < count; i++) {
    const date = localMidnight(now, -(count - 1) + i);
    const value = words.get(localDateOf(date)) ?? 0;
    if (value > 0) activeDays++;
    most = Math.max(most, value);
    cells.push({ date, words: value, level: 0 });
  }
  if (ready) {
    for (const cell of cells) {
      cell.level =
        cell.words > 0 ? Math.min(4, 1 + Math.floor(Math.sqrt(cell.words / most) * 4)) : 0;
    }
  }
  return { cells, activeDays };
}

// --- Speaking pace --------------------------------------------------------------------------

export const PACE_TICKS = 28;

export function litTicks(wpm: number): number {
  return Math.round(Math.min(1, wpm / 180) * PACE_TICKS);
}

// --- Words learned and translations ---------------------------------------------------------

const LEARNED_WINDOW_MS = 30 * 24 * 3_600_000;

export function learnedWords(
  dictionary: readonly PersonalDictionaryEntry[],
  now: Date,
): PersonalDictionaryEntry[] {
  return dictionary
    .map((entry) => ({ entry, at: entry.addedAt ? Date.parse(entry.addedAt) : Number.NaN }))
    .filter(
      ({ at }) =>
        !Number.isNaN(at) && now.getTime() - at >= 0 && now.getTime() - at <= LEARNED_WINDOW_MS,
    )
    .sort((a, b) => b.at - a.at)
    .map(({ entry }) => entry);
}

const LANGUAGES: Record<string, string> = {
  en: "English",
  es: "Spanish",
  fr: "French",
  de: "German",
  it: "Italian",
  pt: "Portuguese",
  nl: "Dutch",
  pl: "Polish",
  ru: "Russian",
  ja: "Japanese",
  ko: "Korean",
  zh: "Chinese",
  ar: "Arabic",
  hi: "Hindi",
  tr: "Turkish",
  vi: "Vietnamese",
};

export function translationChip(code: string, count: number) {
  const name = Object.hasOwn(LANGUAGES, code) ? LANGUAGES[code] : null;
  return { label: name ?? code.toUpperCase(), tooltip: `${count} into ${name ?? code}` };
}
