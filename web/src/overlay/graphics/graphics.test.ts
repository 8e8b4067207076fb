import { describe, expect, it } from "vitest";

import { GlideSimulation, MAX_FRAME_SECONDS } from "./glideSimulation";
import { blendBarColor, styleLevel, styleSensitivity } from "./levels";
import { newStudyState, stepStudy, studyPillValues } from "./studySimulation";
import { nextMood } from "./typingPace";
import { FIRST_SHAPE, WaveformSimulation, barLook } from "./waveformSimulation";

describe("styleLevel", () => {
  const styles = Object.entries(styleSensitivity) as [keyof typeof styleSensitivity, number][];
  it.each(styles)("%s with sensitivity %d: silent at 0.0035/k, full at 0.035/k", (style, k) => {
    const at = (rms: number) => styleLevel({ rms, level: 0 }, style);
    expect(at(0.0035 / k)).toBeCloseTo(0);
    expect(at(0.002 / k)).toBe(0);
    expect(at(0.035 / k)).toBeCloseTo(1);
    expect(at(0.1)).toBe(1);
    expect(at(0.01925 / k)).toBeCloseTo(0.5);
  });

  it("rebuilds a missing rms from the level, and reads no frame as silence", () => {
    expect(styleLevel(null, "glide")).toBe(0);
    expect(styleLevel({ level: 0 }, "cat")).toBe(0);
    expect(styleLevel({ level: 1 }, "cat")).toBeCloseTo(1);
  });
});

describe("blendBarColor", () => {
  it.each([
    [0, "rgb(255, 0, 0)"],
    [0.25, "rgb(128, 128, 0)"],
    [0.5, "rgb(0, 255, 0)"],
    [0.75, "rgb(0, 128, 128)"],
    [1, "rgb(0, 0, 255)"],
    [2, "rgb(0, 0, 255)"],
  ])("at %d", (amount, colour) => {
    expect(blendBarColor(amount, "#ff0000", "#00ff00", "#0000ff")).toBe(colour);
  });

  it("reads unreadable channels as 0 and keeps the default black theme black", () => {
    expect(blendBarColor(0, "#zz00ff", "#000000", "#000000")).toBe("rgb(0, 0, 255)");
    for (const v of [0, 0.3, 1]) {
      expect(barLook(3, v, 0.5, 0.5, ["#000000", "#000000", "#000000"]).colour).toBe(
        "rgb(0, 0, 0)",
      );
    }
  });
});

describe("glide stepping", () => {
  const run = (frameSeconds: number, frames: number, level = 0.7) => {
    const sim = new GlideSimulation();
    for (let i = 0; i < frames; i++) sim.advance(frameSeconds, level);
    return sim;
  };

  it("takes the same steps and reaches the same shape at 30, 60 and 120 Hz", () => {
    const at60 = run(1 / 60, 120);
    for (const sim of [run(1 / 30, 60), run(1 / 120, 240)]) {
      expect(sim.steps).toBe(at60.steps);
      expect(sim.path(2)).toBe(at60.path(2));
    }
    expect(at60.steps).toBe(120);
  });

  it("catches up at most 0.06 s per frame", () => {
    const sim = new GlideSimulation();
    expect(sim.advance(1, 0.5)).toBe(Math.floor(MAX_FRAME_SECONDS * 60 + 1e-9));
    expect(sim.advance(1, 0.5)).toBe(4);
  });

  it("is a flat line before the first step, then 81 points in the view", () => {
    const sim = new GlideSimulation();
    expect(sim.path(0)).toBe("M0 36H360");
    sim.advance(1 / 60, 0);
    const path = sim.path(0);
    expect(path.match(/[ML]/g)).toHaveLength(81);
    expect(path.startsWith("M-6.00 ")).toBe(true);
  });

  it("rests near the middle line without a voice and swings with one", () => {
    const spread = (sim: GlideSimulation) => {
      const ys = sim
        .path(1)
        .split(/[ML]/)
        .filter(Boolean)
        .map((p) => Number(p.split(" ")[1]));
      return Math.max(...ys) - Math.min(...ys);
    };
    expect(spread(run(1 / 60, 240, 0))).toBeLessThan(3);
    expect(spread(run(1 / 60, 240, 1))).toBeGreaterThan(10);
    expect(spread(run(1 / 60, 240, Number.NaN))).toBeLessThan(3);
  });
});

describe("original waveform", () => {
  it("shows the first shape at the right end before any frame", () => {
    const sim = new WaveformSimulation();
    sim.applyFirstShape();
    expect(sim.values.slice(12)).toEqual(FIRST_SHAPE);
    sim.values = new Array(16).fill(0);
    sim.applyFirstShape();
    expect(sim.values.every((v) => v === 0)).toBe(true);
  });

  it("without frames every bar decays to the 8 % floor", () => {
    const sim = new WaveformSimulation();
    sim.applyFirstShape();
    for (let i = 0; i < 200; i++) sim.step(null);
    expect(sim.values.every((v) => v === 0)).toBe(true);
    expect(barLook(0, 0, 0, 0, ["#000000", "#000000", "#000000"]).heightFraction).toBeCloseTo(0.08);
  });
});

describe("studies", () => {
  it("a peak holds for peakHoldMs after the last rise and then falls; with no hold it falls at once", () => {
    const dt = 1 / 30;
    const holdSeconds = (holdMs: number) => {
      const tuning = { ...studyPillValues.afterglow, peakHoldMs: holdMs };
      const state = newStudyState();
      for (let i = 0; i < 30; i++) stepStudy(state, dt, 1, tuning);
      let lastRise = 0;
      let peak = state.afterglow.peak[9];
      for (let t = dt; t < 3; t += dt) {
        stepStudy(state, dt, 0, tuning);
        const now = state.afterglow.peak[9];
        if (state.afterglow.value[9] >= now) lastRise = t;
        if (now < peak - 1e-9) return t - lastRise;
        peak = now;
      }
      return Infinity;
    };
    expect(holdSeconds(500)).toBeGreaterThanOrEqual(0.5);
    expect(holdSeconds(500)).toBeLessThanOrEqual(0.5 + 2 * dt);
    expect(holdSeconds(0)).toBeLessThanOrEqual(2 * dt);
  });

  it("rest at their base without a voice", () => {
    const state = newStudyState();
    for (let i = 0; i < 60; i++) stepStudy(state, 1 / 30, 0, studyPillValues.calm);
    expect(
      [...state.pebble, ...state.calm.bars, ...state.ion, ...state.mini.peak].every((v) => v === 0),
    ).toBe(true);
  });
});

describe("cat mood", () => {
  it.each([
    ["relaxed", 1.8, "alert"],
    ["alert", 1.5, "alert"],
    ["alert", 1.4, "relaxed"],
    ["relaxed", 7, "wild"],
    ["wild", 6.7, "wild"],
    ["wild", 6.6, "excited"],
    ["focused", 3.2, "focused"],
    ["excited", 3.2, "focused"],
  ] as const)("%s at pace %d becomes %s", (from, pace, to) => {
    expect(nextMood(from, pace)).toBe(to);
  });
});
