// The notch's seven-bar meter: every tick takes the loudest frame since the last one, scaled
// against a slowly falling ceiling so a quiet voice still fills the bars.
export const METER_BARS = 7;
export const METER_TICK_MS = 100;
const FLOOR = 0.06;
const MIN_CEILING = 0.25;
const CEILING_DECAY = 0.983;

export class LevelMeterModel {
  bars: number[] = new Array(METER_BARS).fill(0);
  ceiling = MIN_CEILING;
  private peak = 0;

  push(level: number) {
    if (level > this.peak) this.peak = level;
  }

  tick(): number[] {
    const p = this.peak;
    this.peak = 0;
    this.ceiling = Math.max(p, MIN_CEILING, CEILING_DECAY * this.ceiling);
    const v = Math.min(1, Math.max(0, p - FLOOR) / (this.ceiling - FLOOR));
    this.bars = [...this.bars.slice(1), v];
    return this.bars;
  }
}
