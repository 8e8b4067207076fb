// Formatting rules every Home widget shares.
import { localDateOf } from "../homeMetrics";

export const HOME_COLORS = {
  apricot: "#FFB27A",
  coral: "#FF8A8A",
  lilac: "#B59CFF",
  sky: "#7CC4FF",
  mint: "#7BE0B5",
  accent: "#C8B6FF",
} as const;

export const AVATAR_COLORS = [
  HOME_COLORS.coral,
  HOME_COLORS.sky,
  HOME_COLORS.lilac,
  HOME_COLORS.mint,
  HOME_COLORS.apricot,
];
export const TRANSLATION_COLORS = [
  HOME_COLORS.sky,
  HOME_COLORS.apricot,
  HOME_COLORS.mint,
  HOME_COLORS.coral,
];

export const cycleColor = (colors: readonly string[], index: number) =>
  colors[index % colors.length];

let grouping: Intl.NumberFormat | null = null;

// A count of words with the browser's locale grouping (1,234).
export function groupWords(count: number): string {
  grouping ??= new Intl.NumberFormat();
  return grouping.format(count);
}

// Made on first use and kept: a formatter per call is slow over the year's hundreds of cells.
let made: Record<"short" | "time" | "weekday", Intl.DateTimeFormat> | null = null;
const formats = () =>
  (made ??= {
    short: new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" }),
    time: new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" }),
    weekday: new Intl.DateTimeFormat("en-US", { weekday: "long" }),
  });

export function shortDate(date: Date): string {
  return formats().short.format(date);
}

export function hourLabel(hour: number): string {
  return `${hour % 12 === 0 ? 12 : hour % 12} ${hour < 12 ? "AM" : "PM"}`;
}

const DAY_MS = 86_400_000;

// Whole calendar days by the local dates alone, so a clock change in between counts for nothing.
function calendarDay(at: Date): number {
  const [year, month, day] = localDateOf(at).split("-").map(Number);
  return Math.round(Date.UTC(year, month - 1, day) / DAY_MS);
}

export function homeTimeLabel(at: Date | number | string, now: Date): string {
  const time = at instanceof Date ? at : new Date(at);
  if (Number.isNaN(time.getTime())) return "";
  const days = calendarDay(now) - calendarDay(time);
  if (days <= 0) return formats().time.format(time);
  if (days === 1) return "Yesterday";
  if (days <= 6) return formats().weekday.format(time);
  return shortDate(time);
}

export function meetingDuration(seconds: number | null | undefined): string {
  if (!seconds) return "";
  if (seconds < 60) return `${Math.round(seconds)} sec`;
  return `${Math.round(seconds / 60)} min`;
}

export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => [...word][0] ?? "")
    .join("")
    .toUpperCase();
}
