// The six strands of the glide style: a fixed 60 Hz simulation, so the motion is the same at any
// display rate, and path data computed into reused strings for the existing drawing.
import { clamp } from "./levels";

export interface GlideTuning {
  speed: number;
  thickness: number;
  depth: number;
  riseMs: number;
  fallMs: number;
  sharpness: number;
  inPlace: boolean;
  responseSpeed: number;
}

export const glidePillValues: GlideTuning = {
  speed: 1.4,
  thickness: 1.5,
  depth: 3,
  riseMs: 20,
  fallMs: 100,
  sharpness: 0,
  inPlace: false,
  responseSpeed: 1,
};

export const STEP_SECONDS = 1 / 60;
export const MAX_FRAME_SECONDS = 0.06;
export const RING_SIZE = 240;
export const STRAND_COUNT = 6;
const POINTS = 81;

const FREQUENCY = [0.63, 0.81, 0.71, 0.92, 0.58, 0.77];
const TRAVEL = [1.1, 0.88, 1, 0.8, 1.22, 0.95];
const CYCLES = [1.25, 1.9, 1.5, 2.3, 1.1, 1.7];

const hash = (t: number) => {
  const x = Math.sin(127.1 * t) * 43758.5453;
  return x - Math.floor(x);
};
function valueNoise(x: number, r: number) {
  const base = Math.floor(x);
  const f = x - base;
  const s = f * f * (3 - 2 * f);
  const a = hash(base + r);
  return a + (hash(base + 1 + r) - a) * s;
}
export const smoothNoise = (x: number, seed: number) =>
  0.65 * valueNoise(x, 57.3 * seed) + 0.35 * valueNoise(2.3 * x, 57.3 * seed + 19.1);

interface Strand {
  energy: number;
  lift: number;
  swell: number;
  idle: number;
  clock: number;
  phase: number;
  ripple: number;
  swellRing: Float64Array;
  waveRing: Float64Array;
  head: number;
}

export const FLAT_PATH = "M0 36H360";

export class GlideSimulation {
  readonly strands: Strand[];
  steps = 0;
  private carried = 0;
  private readonly values = new Float64Array(POINTS);

  constructor(public tuning: GlideTuning = glidePillValues) {
    this.strands = Array.from({ length: STRAND_COUNT }, (_, i) => ({
      energy: 0,
      lift: 0,
      swell: 0,
      idle: 0,
      clock: 0,
      phase: 2.17 * i + 0.4,
      ripple: 1.31 * i + 1.7,
      swellRing: new Float64Array(RING_SIZE),
      waveRing: new Float64Array(RING_SIZE),
      head: 0,
    }));
  }

  // Feeds one display frame of `seconds`; returns how many fixed steps ran.
  advance(seconds: number, level: number): number {
    this.carried += Math.min(MAX_FRAME_SECONDS, Math.max(0, seconds));
    let taken = 0;
    while (this.carried >= STEP_SECONDS - 1e-9) {
      this.carried -= STEP_SECONDS;
      this.step(level);
      taken++;
    }
    return taken;
  }

  step(level: number) {
    const e = Number.isFinite(level) ? clamp(level) : 0;
    const { inPlace, responseSpeed, riseMs, fallMs, speed } = this.tuning;
    const u = (inPlace ? responseSpeed : 1) / 60;
    this.strands.forEach((s, i) => {
      s.idle += 1 / 60;
      s.clock += u;
      const tau =
        e > s.energy ? (riseMs / 1000) * (1 + 0.2 * i) : (fallMs / 1000) * (1 + 0.15625 * i);
      s.energy += (e - s.energy) * (1 - Math.exp(-(1 / 60) / tau));
      const q = 1 - Math.exp(-u / (0.045 + 0.006 * i));
      s.lift += (s.energy - s.lift) * q;
      s.swell += (s.lift - s.swell) * q;
      const amplitude = 0.55 + 0.45 * smoothNoise(0.8 * s.clock, i + 1);
      const drift = 2 * smoothNoise(0.3 * s.clock, i + 23) - 1;
      const rate = 0.7 + 0.6 * smoothNoise(0.35 * s.clock, i + 11);
      const w =
        u *
        2 *
        Math.PI *
        rate *
        (0.75 + 0.25 * s.energy) *
        (inPlace ? 0.6 * CYCLES[i] : (speed * CYCLES[i]) / TRAVEL[i]);
      s.phase += w;
      s.ripple += 1.618 * w;
      s.head = (s.head + 1) % RING_SIZE;
      s.swellRing[s.head] = s.swell;
      s.waveRing[s.head] =
        0.78 * amplitude * (0.74 * Math.sin(s.phase) + 0.26 * Math.sin(s.ripple)) + 0.22 * drift;
    });
    this.steps++;
  }

  private displacement(swell: number, wave: number) {
    return 29 * Math.tanh((44 * Math.tanh(0.7 * this.tuning.depth * swell) * wave) / 29);
  }

  private ringAt(ring: Float64Array, head: number, back: number) {
    const clamped = Math.min(RING_SIZE - 2, Math.max(0, back));
    const whole = Math.floor(clamped);
    const f = clamped - whole;
    const a = ring[(head - whole + RING_SIZE * 2) % RING_SIZE];
    const b = ring[(head - whole - 1 + RING_SIZE * 2) % RING_SIZE];
    return a + (b - a) * f;
  }

  // Path data of strand `i` in the 360 x 72 view; a flat line before the first step.
  path(i: number): string {
    if (this.steps === 0) return FLAT_PATH;
    const s = this.strands[i];
    const { inPlace, speed, sharpness } = this.tuning;
    const values = this.values;
    for (let k = 0; k < POINTS; k++) {
      const x = k / (POINTS - 1);
      if (inPlace) {
        const shape =
          0.8 * Math.sin(2 * Math.PI * x * (0.65 + 0.065 * i) + 1.1 * i + 0.4) +
          0.2 * Math.sin(2 * Math.PI * x * 1.3 + 0.7 * i + 0.4);
        values[k] = this.displacement(s.swellRing[s.head], s.waveRing[s.head] * shape);
      } else {
        const back = (60 * ((1 - x) * TRAVEL[i] + 0.035 * i)) / speed;
        values[k] = this.displacement(
          this.ringAt(s.swellRing, s.head, back),
          this.ringAt(s.waveRing, s.head, back),
        );
      }
    }
    let d = "";
    for (let k = 0; k < POINTS; k++) {
      const x = k / (POINTS - 1);
      let value = values[k];
      if (sharpness > 0) {
        const left = Math.floor(8 * x);
        const right = Math.min(8, left + 1);
        const a = values[left * 10];
        const b = values[right * 10];
        const line = a + (b - a) * (8 * x - left);
        value += (line - value) * sharpness;
      }
      const angle =
        2.17 * i + 0.4 + (s.idle - (1 - x) * TRAVEL[i]) * 2 * Math.PI * FREQUENCY[i] * 0.78;
      const wobble = 1.4 * (0.88 * Math.sin(angle) + 0.12 * Math.sin(1.57 * angle + i));
      const px = (-6 + 372 * x).toFixed(2);
      const py = (36 + wobble + value).toFixed(2);
      d += k === 0 ? `M${px} ${py}` : `L${px} ${py}`;
    }
    return d;
  }
}

// Frozen paths for the style gallery: 90 steps of a gently varying voice.
export function frozenGlidePaths(tuning: GlideTuning = glidePillValues): string[] {
  const simulation = new GlideSimulation(tuning);
  for (let r = 0; r < 90; r++) simulation.step(0.4 + 0.2 * Math.sin(0.17 * r));
  return Array.from({ length: STRAND_COUNT }, (_, i) => simulation.path(i));
}
