// The "original" style: sixteen bars scrolling left, the newest four pushed up by the voice.
import { type LevelFrame, blendBarColor, clamp } from "./levels";

export const BAR_COUNT = 16;
export const STEP_MS = 33;
export const FIRST_SHAPE = [0.08, 0.44, 0.18, 0.58];

export class WaveformSimulation {
  values = new Array<number>(BAR_COUNT).fill(0);
  count = 0;
  private shaped = false;

  // The shape shown once while recording has started and no frame has arrived yet.
  applyFirstShape() {
    if (this.shaped) return;
    this.shaped = true;
    this.values = [...new Array<number>(12).fill(0), ...FIRST_SHAPE];
    this.count = 0;
  }

  step(frame: LevelFrame | null) {
    const n = ++this.count;
    const r = 0.58 + 0.08 * Math.sin(0.17 * n);
    const old = this.values;
    const at = (p: number) => {
      const i = Math.floor(p);
      const f = p - i;
      const a = i < BAR_COUNT ? old[i] : 0;
      const b = i + 1 < BAR_COUNT ? old[i + 1] : 0;
      return a + (b - a) * f;
    };
    const next = old.map((_, j) => {
      const v = at(j + r) * 0.965;
      return v < 0.002 ? 0 : v;
    });
    this.values = next;
    if (!frame) return;
    const bands = frame.bands ?? [];
    const o = Array.from(
      { length: 8 },
      (_, i) => ((bands[2 * i] ?? 0) + (bands[2 * i + 1] ?? 0)) / 2,
    );
    const u = Math.max(...o, 0);
    const transient = clamp(frame.transient ?? 0);
    const d = clamp(Math.max(u, clamp(frame.level ?? 0) ** 0.65 * 0.92) + transient * 0.15);
    if (d < 0.02) return;
    const mean = (from: number, to: number) =>
      o.slice(from, to + 1).reduce((a, b) => a + b, 0) / (to - from + 1);
    const f = mean(0, 2);
    const p = mean(3, 5);
    const m = mean(6, 7);
    const y = 0.94 + 0.06 * Math.sin(0.43 * n + Math.PI * p);
    const b = Math.floor(n / 2) % 8;
    const w = (c: number) => (u === 0 ? 0 : clamp(o[(b + c) % 8] / u) ** 0.48);
    const pushes = [
      d * (0.1 + 0.52 * w(0) + 0.08 * transient),
      d * (0.18 + 0.66 * w(3) + 0.08 * f),
      d * (0.28 + 0.68 * w(5) + 0.2 * transient),
      d * (0.08 + 0.56 * w(7) + 0.08 * m),
    ];
    pushes.forEach((v, k) => {
      next[12 + k] = Math.max(next[12 + k], clamp(y * v));
    });
  }
}

export interface BarLook {
  heightFraction: number;
  colour: string;
  opacity: number;
}

// How bar `b` with value `v` is drawn under the current frame's level and transient.
export function barLook(
  b: number,
  v: number,
  level: number,
  transient: number,
  colours: [string, string, string],
): BarLook {
  const g = 1 + 0.08 * Math.sin(0.83 * b + 2 * Math.PI * level);
  const outer = b < 2 || b >= 14;
  const h = 1 + transient * 0.22 * (outer ? 1 : 0.35);
  const M = Math.min(1, Math.max(0, v) ** 0.58 * g * h * 1.14);
  const A = clamp(M, 0.06, 1);
  return {
    heightFraction: 0.08 + M * 0.84,
    colour: blendBarColor(A, ...colours),
    opacity: 0.55 + 0.45 * A,
  };
}
