// Retro spectrum bars and histogram with falling peaks.
import { clamp } from "./levels";

export interface TributeState {
  histogram: boolean;
  height: number[];
  peak: number[];
  hold: number[];
}

export function newTributeState(histogram: boolean): TributeState {
  const n = histogram ? 64 : 16;
  return {
    histogram,
    height: new Array(n).fill(0),
    peak: new Array(n).fill(0),
    hold: new Array(n).fill(0),
  };
}

export function stepTribute(state: TributeState, t: number, dt: number, level: number) {
  const e = Number.isFinite(level) ? clamp(level) : 0;
  const { histogram } = state;
  for (let o = 0; o < state.height.length; o++) {
    let d: number;
    let constant: number;
    if (histogram) {
      const u = Math.sin(t * (3.7 + 0.47 * ((7 * o) % 11)) + 1.73 * o * o) ** 2;
      d = e * 9 * (0.12 + 0.88 * u ** 4);
      constant = d > state.height[o] ? 0.015 : 0.065;
    } else {
      const u = Math.sin(t * (5 + 0.6 * (o % 3)) + 2.4 * o) ** 2;
      d = e * 9 * (0.3 + 0.7 * u);
      constant = d > state.height[o] ? 0.025 : 0.12;
    }
    const h = (state.height[o] += (d - state.height[o]) * (1 - Math.exp(-dt / constant)));
    if (h >= state.peak[o]) {
      state.peak[o] = h;
      state.hold[o] = histogram ? 0.35 : 0.18;
    } else if (state.hold[o] > 0) {
      state.hold[o] = Math.max(0, state.hold[o] - dt);
    } else {
      state.peak[o] = Math.max(h, state.peak[o] - (histogram ? 3 : 7) * dt);
    }
  }
}

const STILL_BARS = [5, 6, 3, 5, 8, 3, 2, 3, 2, 6, 1, 3, 4, 5, 4, 6];
const STILL_COLUMNS = [
  1, 0.4, 8.5, 1.8, 3.6, 7.4, 2.2, 4.3, 3.4, 2.4, 1, 7.8, 1.5, 6.8, 2.6, 3.8, 2.1, 7.9, 1.8, 5.8,
  2.3, 3.4, 1, 1.9, 0.6, 3.5, 1.3, 4.7, 0.8, 2.8, 1.1, 0.3,
];

export function stillTributeState(histogram: boolean): TributeState {
  if (!histogram) {
    return {
      histogram,
      height: [...STILL_BARS],
      peak: STILL_BARS.map((h) => Math.min(9, h + 1.5)),
      hold: new Array(16).fill(0),
    };
  }
  const height = STILL_COLUMNS.flatMap((v) => [v, 0.45 * v]);
  return {
    histogram,
    height,
    peak: height.map((h, i) => Math.max(h + 0.5, 8 - 0.06 * i + 0.25 * Math.sin(1.7 * i))),
    hold: new Array(64).fill(0),
  };
}
