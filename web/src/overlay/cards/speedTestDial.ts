// The geometry of the speed test's two dials: a log scale over 1-1000 Mbps drawn on a 270° arc.
import type { SpeedTestPhase, TransferKind } from "./speedTest";

export const DIAL_ARC = "M32.57,114.43 A60,60 0 1 1 117.43,114.43";
export const DIAL_CENTRE = { x: 75, y: 72 };

export const GRADIENT_STOPS: { offset: number; rgb: [number, number, number] }[] = [
  { offset: 0, rgb: [110, 91, 255] },
  { offset: 0.4, rgb: [193, 59, 255] },
  { offset: 0.72, rgb: [255, 61, 139] },
  { offset: 1, rgb: [255, 138, 46] },
];

export type DialState = "waiting" | "live" | "done";

// 0 at 1 Mbps or less, a third at 10, two thirds at 100, the end at 1000 and above.
export function dialScale(rate: number | null): number {
  if (rate === null || rate <= 1) return 0;
  return Math.min(1, Math.log10(rate) / 3);
}

export const dashOffset = (s: number) => 100 - 100 * s;

export const tipAngle = (s: number) => 135 + 270 * s;

export function tipColour(s: number): string {
  const x = DIAL_CENTRE.x + 60 * Math.cos((tipAngle(s) * Math.PI) / 180);
  const p = Math.min(1, Math.max(0, (x - 15) / 120));
  let index = GRADIENT_STOPS.findIndex((stop, i) => i >= 1 && stop.offset >= p);
  if (index < 0) index = GRADIENT_STOPS.length - 1;
  const from = GRADIENT_STOPS[index - 1];
  const to = GRADIENT_STOPS[index];
  const t = (p - from.offset) / (to.offset - from.offset);
  const channels = from.rgb.map((value, i) => Math.round(value + (to.rgb[i] - value) * t));
  return `rgb(${channels.join(",")})`;
}

export function dialState(kind: TransferKind, phase: SpeedTestPhase): DialState {
  if (phase === "done") return "done";
  if (kind === "download" && phase === "upload") return "done";
  if (kind === phase) return "live";
  return "waiting";
}

export interface Chevron {
  points: string;
  cycleMs: number;
  delayMs: number;
}

// The flow marks under the reading: none once done, the last one while waiting, all three live.
export function chevrons(kind: TransferKind, state: DialState, s: number): Chevron[] {
  if (state === "done") return [];
  const rows = kind === "download" ? [108, 116, 124] : [124, 116, 108];
  const cycleMs = Math.round(900 - 400 * s);
  const all = rows.map((y, index) => ({
    points:
      kind === "download" ? `69,${y} 75,${y + 5} 81,${y}` : `69,${y + 5} 75,${y} 81,${y + 5}`,
    cycleMs,
    delayMs: (index * cycleMs) / 4,
  }));
  return state === "live" ? all : all.slice(-1);
}
