// Syllable rate from the sound level, for the typing cat: pulses of the envelope and their
// median spacing.
export class TypingPace {
  private envelope = 0;
  private peak = 0;
  private trough = 0;
  private crest = 0;
  private rising = true;
  private now = 0;
  private lastVoiced = -Infinity;
  private pulses: number[] = [];
  private wasSilent = true;
  pace = 0;

  step(x: number, dtSeconds: number): number {
    const dt = Math.min(0.1, Math.max(0, dtSeconds));
    this.now += dt;
    this.envelope += (x - this.envelope) * (1 - Math.exp(-dt / 0.025));
    this.peak = Math.max(this.envelope, this.peak * Math.exp(-dt / 1.5));
    const voiced = x > Math.max(0.0002, 0.12 * this.peak);
    if (voiced) this.lastVoiced = this.now;
    const s = Math.max(0.00015, 0.18 * this.peak);
    if (this.rising) {
      this.trough = Math.min(this.trough, this.envelope);
      const last = this.pulses[this.pulses.length - 1] ?? -Infinity;
      if (voiced && this.envelope - this.trough > s && this.now - last >= 0.11) {
        this.pulses.push(this.now);
        this.crest = this.envelope;
        this.rising = false;
      }
    } else {
      this.crest = Math.max(this.crest, this.envelope);
      if (this.crest - this.envelope > s) {
        this.rising = true;
        this.trough = this.envelope;
      }
    }
    this.pulses = this.pulses.filter((t) => this.now - t <= 1.6);
    const silent = this.now - this.lastVoiced >= 0.22;
    if (silent) {
      this.pulses = [];
      this.rising = true;
      this.trough = this.envelope;
    }
    let target = 0;
    const last = this.pulses[this.pulses.length - 1];
    if (!silent && last !== undefined && this.now - last < 0.8) {
      if (this.pulses.length === 1) target = 1.5;
      else {
        const gaps = this.pulses
          .slice(1)
          .map((t, i) => t - this.pulses[i])
          .sort((a, b) => a - b);
        const mid = gaps.length >> 1;
        const median = gaps.length % 2 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2;
        target = Math.min(8, 1.35 / median);
      }
    }
    const constant = this.wasSilent ? 0.12 : 0.22;
    this.wasSilent = silent;
    this.pace += (target - this.pace) * (1 - Math.exp(-dt / constant));
    return this.pace < 0.03 ? 0 : this.pace;
  }
}

export type CatMood = "relaxed" | "alert" | "focused" | "excited" | "wild";

const MOODS: { mood: CatMood; enter: number; stay: number }[] = [
  { mood: "wild", enter: 7, stay: 6.6 },
  { mood: "excited", enter: 5.2, stay: 4.8 },
  { mood: "focused", enter: 3.5, stay: 3.1 },
  { mood: "alert", enter: 1.8, stay: 1.4 },
];

const rank = (mood: CatMood) =>
  mood === "relaxed" ? MOODS.length : MOODS.findIndex((m) => m.mood === mood);

// Going down, a mood holds until the pace falls to its lower threshold, so the face does not
// flicker around a boundary.
export function nextMood(current: CatMood, pace: number): CatMood {
  const from = rank(current);
  for (const [index, { mood, enter, stay }] of MOODS.entries()) {
    if (pace >= enter || (from <= index && pace > stay)) return mood;
  }
  return "relaxed";
}
