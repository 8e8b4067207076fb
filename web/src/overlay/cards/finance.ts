// What the finance chart card shows, worked out from the card's data: the texts of the head row
// and the chart drawn in a 300 × 136 space that the component stretches over its box.
import type { FinancePoint } from "../../foundation/core/commandMode";
import { dateFormat, numberFormat } from "./formats";

export interface FinanceData {
  symbol: string;
  display_name: string | null;
  asset_class: string;
  provider: string;
  range_label: string;
  currency: string | null;
  last_price: number | null;
  pct_change: number | null;
  as_of_unix: number | null;
  logo_url: string | null;
  market_status: string | null;
  session_hint: string | null;
  series: FinancePoint[];
}

export type ChangeTone = "up" | "down" | "none";

export const CHANGE_COLORS: Record<ChangeTone, string> = {
  up: "#059669",
  down: "#DC2626",
  none: "#7C3AED",
};

const MISSING = "—";

export function priceText(value: unknown, currency: string | null, locale?: string): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return MISSING;
  const trimmed = (currency ?? "").trim();
  const code = trimmed.length === 3 ? trimmed : "USD";
  try {
    return numberFormat(locale, {
      style: "currency",
      currency: code,
      maximumFractionDigits: value >= 100 ? 2 : 4,
    }).format(value);
  } catch {
    return value.toFixed(2);
  }
}

const PROVIDERS: Record<string, string> = {
  binance: "Binance",
  binance_us: "Binance US",
  alphavantage: "Alpha Vantage",
  coingecko: "CoinGecko",
  yfinance: "Yahoo Finance",
};

export function providerLabel(provider: string): string {
  const trimmed = provider.trim();
  if (trimmed === "") return MISSING;
  return Object.hasOwn(PROVIDERS, trimmed) ? PROVIDERS[trimmed] : trimmed;
}

export function assetClassLabel(assetClass: string): string {
  const trimmed = assetClass.trim();
  if (trimmed === "") return "Asset";
  return trimmed[0].toUpperCase() + trimmed.slice(1).toLowerCase();
}

// Only a secure address is ever loaded; a failed load is the component's to remember.
export const usableLogo = (logoUrl: string | null): string | null => {
  const trimmed = (logoUrl ?? "").trim();
  return /^https:/i.test(trimmed) ? trimmed : null;
};

const letters = (text: string) => text.replace(/[^A-Za-z0-9]/g, "");

const firstTwo = (text: string) => (text.length >= 2 ? text.slice(0, 2) : text).toUpperCase();

export function initials(symbol: string, title: string): string {
  let base = symbol.trim();
  const colon = base.lastIndexOf(":");
  if (colon >= 0) base = base.slice(colon + 1);
  base = letters(base.replace(/(USDT|USDC|BUSD)$/i, ""));
  if (base !== "") return firstTwo(base);
  const word = letters(title.trim().split(/\s+/)[0] ?? "");
  return word !== "" ? firstTwo(word) : "?";
}

export const cardTitle = (symbol: string, displayName: string | null) =>
  displayName?.trim() || symbol;

export const showsSymbol = (symbol: string, title: string) =>
  symbol.trim().toLowerCase() !== title.toLowerCase();

export function changeTone(pctChange: number | null): ChangeTone {
  if (pctChange === null) return "none";
  return pctChange >= 0 ? "up" : "down";
}

export function changeText(pctChange: number | null, rangeLabel: string): string {
  if (pctChange === null) return rangeLabel;
  return `${pctChange >= 0 ? "+" : ""}${pctChange.toFixed(2)}%`;
}

export function changeLabel(pctChange: number | null): string {
  if (pctChange === null) return "Price chart";
  if (pctChange >= 0) return `Up ${pctChange.toFixed(2)} percent`;
  return `Down ${Math.abs(pctChange).toFixed(2)} percent`;
}

export const chartLabel = (title: string, rangeLabel: string, pctChange: number | null) =>
  `${title} ${rangeLabel} price chart. ${changeLabel(pctChange)}.`;

const INTRADAY_MARKS = ["5m", "15m", "30m", "1h", "24h"];

export function isIntraday(rangeLabel: string): boolean {
  const lower = rangeLabel.toLowerCase();
  return (
    INTRADAY_MARKS.some((mark) => lower.includes(mark)) ||
    lower.startsWith("today") ||
    lower.startsWith("prior session")
  );
}

const CLOCK: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };
const MONTH_DAY: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };

export function timeLabel(unixSeconds: number, intraday: boolean, locale?: string): string {
  return dateFormat(locale, intraday ? CLOCK : MONTH_DAY).format(new Date(unixSeconds * 1000));
}

export const asOfText = (unixSeconds: number, locale?: string) =>
  dateFormat(locale, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(new Date(unixSeconds * 1000));

export const VIEW_WIDTH = 300;
export const VIEW_HEIGHT = 136;
const LEFT = 3;
const RIGHT = 0.5;
const TOP = 16;
const BOTTOM = 30;
const PLOT_WIDTH = VIEW_WIDTH - LEFT - RIGHT;
const PLOT_HEIGHT = VIEW_HEIGHT - TOP - BOTTOM;
export const PLOT_BOTTOM = TOP + PLOT_HEIGHT;
export const PLOT_LEFT = LEFT;
export const PLOT_RIGHT = LEFT + PLOT_WIDTH;
const MIN_SPAN = 1e-9;
const MIN_LABEL_CHARS = 6;

export interface Point {
  x: number;
  y: number;
}

export interface PriceLabel {
  text: string;
  y: number;
  opacity: number;
}

export type TimeAlign = "start" | "middle" | "end";

export interface TimeLabelSpot {
  index: number;
  x: number;
  align: TimeAlign;
}

export type ChartGeometry =
  | { kind: "empty" }
  | { kind: "single"; referenceY: number; point: Point }
  | {
      kind: "line";
      referenceY: number;
      points: Point[];
      line: string;
      area: string;
      priceLabels: PriceLabel[];
      // How many characters wide the price-label column is; the plot box ends that far in.
      labelChars: number;
      timeLabels: TimeLabelSpot[];
    };

const fixed = (value: number) => value.toFixed(2);
const at = (p: Point) => `${fixed(p.x)} ${fixed(p.y)}`;

export function timeLabelIndexes(n: number): number[] {
  if (n <= 0) return [];
  const count = n <= 10 ? n : n <= 45 ? 7 : 6;
  if (count === 1) return [0];
  const indexes = Array.from({ length: count }, (_, j) => Math.round((j / (count - 1)) * (n - 1)));
  return [...new Set(indexes)];
}

function linePath(points: Point[]): string {
  const parts = [`M ${at(points[0])}`];
  if (points.length <= 2) {
    for (const p of points.slice(1)) parts.push(`L ${at(p)}`);
    return parts.join(" ");
  }
  const last = points.length - 1;
  for (let i = 0; i < last; i++) {
    const before = points[Math.max(i - 1, 0)];
    const from = points[i];
    const to = points[i + 1];
    const after = points[Math.min(i + 2, last)];
    const c1 = { x: from.x + (to.x - before.x) / 10, y: from.y + (to.y - before.y) / 10 };
    const c2 = { x: to.x - (after.x - from.x) / 10, y: to.y - (after.y - from.y) / 10 };
    parts.push(`C ${at(c1)}, ${at(c2)}, ${at(to)}`);
  }
  return parts.join(" ");
}

export function chartGeometry(
  series: FinancePoint[],
  currency: string | null,
  locale?: string,
): ChartGeometry {
  const n = series.length;
  if (n === 0) return { kind: "empty" };
  const prices = series.map((point) => point.c);
  const min = Math.min(...prices);
  const max = Math.max(...prices);
  const span = Math.max(max - min, MIN_SPAN);
  const yOf = (price: number) => TOP + PLOT_HEIGHT - ((price - min) / span) * PLOT_HEIGHT;
  const referenceY = min <= 0 && max >= 0 ? yOf(0) : TOP + PLOT_HEIGHT / 2;
  const points = series.map((point, i) => ({
    x: n === 1 ? LEFT + PLOT_WIDTH / 2 : LEFT + (i / (n - 1)) * PLOT_WIDTH,
    y: yOf(point.c),
  }));
  if (n === 1) return { kind: "single", referenceY, point: points[0] };

  const line = linePath(points);
  const first = points[0];
  const end = points[n - 1];
  const area = `${line} L ${fixed(end.x)} ${fixed(PLOT_BOTTOM)} L ${fixed(first.x)} ${fixed(PLOT_BOTTOM)} Z`;
  const priceLabels =
    n >= 4 && max - min > MIN_SPAN
      ? [max, max - span / 3, min + span / 3, min].map((price, i) => ({
          text: priceText(price, currency, locale),
          y: yOf(price),
          opacity: i === 0 || i === 3 ? 0.72 : 0.62,
        }))
      : [];
  const labelChars = priceLabels.length
    ? Math.max(MIN_LABEL_CHARS, ...priceLabels.map((label) => label.text.length))
    : 0;
  const indexes = timeLabelIndexes(n);
  const timeLabels = indexes.map((index, j) => ({
    index,
    x: points[index].x,
    align: (j === 0 ? "start" : j === indexes.length - 1 ? "end" : "middle") as TimeAlign,
  }));
  return { kind: "line", referenceY, points, line, area, priceLabels, labelChars, timeLabels };
}
