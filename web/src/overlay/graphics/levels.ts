// How the graphics read a level frame, and the made-up voice of the previews.
import type { VisualizerFrame } from "../../foundation/core/dictation";
import type { PillStyleId } from "../styles";

export type LevelFrame = Pick<
  VisualizerFrame,
  "level" | "rms" | "bands" | "centroid" | "transient"
>;

export const clamp = (value: number, low = 0, high = 1) => Math.min(high, Math.max(low, value));

// The block RMS of a frame; frames without one are rebuilt from the normalised level.
export function frameAmplitude(frame: Partial<LevelFrame> | null | undefined): number {
  if (!frame) return 0;
  if (typeof frame.rms === "number" && Number.isFinite(frame.rms)) return frame.rms;
  const level = frame.level ?? 0;
  return level > 0 ? level * 0.0315 + 0.0035 : 0;
}

// -54 dBFS maps to 0, -6 dBFS to 1.
export function levelFromAmplitude(amplitude: number): number {
  if (!(amplitude > 0)) return 0;
  return clamp((20 * Math.log10(amplitude) + 54) / 48);
}

export const meterLevel = (frame: Partial<LevelFrame> | null | undefined) =>
  levelFromAmplitude(frameAmplitude(frame));

export const styleSensitivity: Record<Exclude<PillStyleId, "original">, number> = {
  glide: 2,
  cat: 1,
  afterglow: 2,
  pebble: 1.5,
  mini: 1.5,
  calm: 2,
  "winamp-tribute-1": 2,
  "winamp-tribute-2": 2.5,
};

export function levelFromRms(amplitude: number, sensitivity: number): number {
  return clamp((amplitude * sensitivity - 0.0035) / (0.035 - 0.0035));
}

export function styleLevel(frame: Partial<LevelFrame> | null | undefined, style: PillStyleId) {
  if (!frame) return 0;
  const k = style === "original" ? 1 : styleSensitivity[style];
  return levelFromRms(frameAmplitude(frame), k);
}

function channels(colour: string): [number, number, number] {
  const digits = colour.replace(/^#/, "");
  const read = (at: number) => {
    const value = Number.parseInt(digits.slice(at, at + 2), 16);
    return Number.isFinite(value) ? value : 0;
  };
  return [read(0), read(2), read(4)];
}

export function blendBarColor(amount: number, low: string, mid: string, high: string): string {
  const [from, to, t] =
    amount < 0.5
      ? [channels(low), channels(mid), amount / 0.5]
      : [channels(mid), channels(high), Math.min(1, (amount - 0.5) / 0.5)];
  const mixed = from.map((c, i) => Math.round(c + (to[i] - c) * t));
  return `rgb(${mixed[0]}, ${mixed[1]}, ${mixed[2]})`;
}

const fraction = (x: number) => x - Math.floor(x);

export function syntheticFrame(t: number): LevelFrame {
  const n = 0.42 + 0.18 * Math.sin(0.95 * t);
  const bands: number[] = [];
  for (let p = 0; p < 16; p++) {
    const m = p / 15;
    const g = Math.exp(-((m - n) ** 2) / 0.02) * (0.52 + 0.28 * Math.sin(3.1 * t));
    const h = 0.14 * Math.max(0, m - 0.52) * (0.45 + 0.55 * Math.sin(16.5 * t + 0.9 * p));
    const i = 0.18 * (0.5 + 0.5 * Math.sin(2.05 * t + 0.35 * p));
    bands.push(clamp(g + h + i + 0.05 * Math.sin(6.8 * t + 1.4 * p), 0.04, 1));
  }
  return {
    bands,
    centroid: fraction(0.33 + 0.22 * Math.sin(0.75 * t) + 0.14 * Math.sin(2.15 * t + 0.4)),
    level: 0.36 + 0.34 * (0.5 + 0.5 * Math.sin(2.55 * t)),
    transient: Math.min(1, Math.max(0, Math.sin(8.9 * t)) ** 20 * 1.35),
    rms: Number.NaN,
  };
}
