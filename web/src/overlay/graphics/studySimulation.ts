// The five studies share one state stepped at most 30 times a second from a short level history.
import { clamp } from "./levels";
import type { StudyId } from "../styles";

export interface StudyTuning {
  riseMs: number;
  fallMs: number;
  height: number;
  width: number;
  trail: number;
  driftSpeed: number;
  peakHoldMs: number;
  peakFallMs: number;
}

const base = { height: 1, width: 1, trail: 1, driftSpeed: 1, peakHoldMs: 180, peakFallMs: 800 };
export const studyDefaults: Record<StudyId, StudyTuning> = {
  afterglow: { ...base, riseMs: 35, fallMs: 200 },
  pebble: { ...base, riseMs: 100, fallMs: 380 },
  mini: { ...base, riseMs: 35, fallMs: 140, peakHoldMs: 600, peakFallMs: 1875 },
  ion: { ...base, riseMs: 55, fallMs: 420 },
  calm: { ...base, riseMs: 160, fallMs: 550 },
};
export const studyPillValues: Record<StudyId, StudyTuning> = {
  afterglow: {
    ...studyDefaults.afterglow,
    riseMs: 10,
    fallMs: 50,
    height: 2,
    peakHoldMs: 500,
    peakFallMs: 800,
  },
  pebble: { ...studyDefaults.pebble, riseMs: 100, fallMs: 50, height: 3, width: 0.6 },
  mini: {
    ...studyDefaults.mini,
    riseMs: 10,
    fallMs: 50,
    height: 2.5,
    peakHoldMs: 0,
    peakFallMs: 600,
  },
  ion: { ...studyDefaults.ion },
  calm: { ...studyDefaults.calm, riseMs: 50, fallMs: 50, height: 3, width: 1.6, driftSpeed: 3 },
};

export interface StudyState {
  time: number;
  glide: number;
  history: { time: number; level: number }[];
  afterglow: { value: number[]; peak: number[]; hold: number[] };
  pebble: number[];
  mini: { value: number[]; peak: number[]; hold: number[] };
  ion: number[];
  calm: { bars: number[]; input: number };
}

const zeros = (n: number) => new Array<number>(n).fill(0);
export function newStudyState(): StudyState {
  return {
    time: 0,
    glide: 0,
    history: [{ time: 0, level: 0 }],
    afterglow: { value: zeros(19), peak: zeros(19), hold: zeros(19) },
    pebble: zeros(7),
    mini: { value: zeros(7), peak: zeros(7), hold: zeros(7) },
    ion: zeros(7),
    calm: { bars: zeros(8), input: 0 },
  };
}

export function pastLevel(state: StudyState, delta: number): number {
  const at = state.time - delta;
  const h = state.history;
  if (at < h[0].time) return 0;
  for (let i = h.length - 1; i >= 0; i--) {
    if (h[i].time <= at) {
      const next = h[i + 1];
      if (!next || h[i].time === at) return h[i].level;
      const f = (at - h[i].time) / (next.time - h[i].time);
      return h[i].level + (next.level - h[i].level) * f;
    }
  }
  return 0;
}

function holdAndFall(
  peaks: { value: number[]; peak: number[]; hold: number[] },
  i: number,
  tracked: number,
  dt: number,
  holdMs: number,
  fallRate: number,
) {
  if (tracked >= peaks.peak[i]) {
    peaks.peak[i] = tracked;
    peaks.hold[i] = holdMs / 1000;
    return;
  }
  if (peaks.hold[i] > 1e-9) {
    peaks.hold[i] = Math.max(0, peaks.hold[i] - dt);
    return;
  }
  peaks.peak[i] = Math.max(tracked, peaks.peak[i] - fallRate * dt);
}

// One step of all five studies (only `style` is drawn, but the state is shared).
export function stepStudy(state: StudyState, dt: number, level: number, tuning: StudyTuning) {
  const r = Number.isFinite(level) ? clamp(level) : 0;
  state.time += dt;
  state.glide += dt * r * 2.3;
  state.history = state.history.filter((entry) => entry.time >= state.time - 0.7);
  state.history.push({ time: state.time, level: r });
  const rise = tuning.riseMs / 1000;
  const fall = tuning.fallMs / 1000;
  const follow = (x: number, target: number) =>
    x + (target - x) * (1 - Math.exp(-dt / (target > x ? rise : fall)));
  const { height, peakHoldMs, peakFallMs } = tuning;

  const ag = state.afterglow;
  for (let a = 0; a < 19; a++) {
    const shape =
      0.34 + 0.66 * Math.exp(-(((a - 9 - 4 * Math.sin(0.55 * state.glide)) / 6.2) ** 2));
    ag.value[a] = follow(
      ag.value[a],
      Math.min(6, pastLevel(state, 0.009 * a) * shape * 6 * height),
    );
    holdAndFall(ag, a, ag.value[a], dt, peakHoldMs, 6000 / peakFallMs);
  }
  for (let a = 0; a < 7; a++) {
    const shape = 0.45 + 0.55 * Math.exp(-(((a - 3) / 2.4) ** 2));
    state.pebble[a] = follow(
      state.pebble[a],
      Math.min(1, pastLevel(state, 0.04 * a) * shape * height),
    );
  }
  const mini = state.mini;
  for (let a = 0; a < 7; a++) {
    const shape = 0.6 + 0.4 * Math.exp(-0.3 * (a - 3 - 1.4 * Math.sin(0.55 * state.glide)) ** 2);
    mini.value[a] = follow(
      mini.value[a],
      Math.min(3.7, pastLevel(state, 0.025 * a) * shape * 3.7 * height),
    );
    holdAndFall(mini, a, Math.min(3, mini.value[a]), dt, peakHoldMs, 3000 / peakFallMs);
  }
  for (let a = 0; a < 7; a++) {
    const shape = 0.72 + 0.28 * Math.sin(1.7 * a + 0.3 * state.glide) ** 2;
    state.ion[a] = follow(state.ion[a], Math.min(1, pastLevel(state, 0.085 * a) * shape * height));
  }
  const calm = state.calm;
  calm.input = follow(calm.input, Math.min(1, r * height));
  const c = Math.min(1, 2.6 * dt * tuning.driftSpeed);
  const decay = Math.exp(-0.16 * dt);
  for (let a = 0; a < 7; a++)
    calm.bars[a] = ((1 - c) * calm.bars[a] + c * calm.bars[a + 1]) * decay;
  calm.bars[7] = calm.input;
}

// Gallery still: 90 steps of 1/60 s with a gently varying voice.
export function stillStudyState(style: StudyId): StudyState {
  const state = newStudyState();
  for (let r = 0; r < 90; r++)
    stepStudy(state, 1 / 60, 0.25 + 0.15 * Math.sin(0.17 * r), studyPillValues[style]);
  return state;
}
