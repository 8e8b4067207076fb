import { describe, expect, it } from "vitest";

import { LevelMeterModel } from "./levelMeter";
import { tailText, upsertChunk, notchLiveText, type Chunk } from "./liveWords";
import { GlassRegionTracker, HitRegionTracker, unionRegion } from "./regions";
import { pasteFailureText } from "./texts";

describe("LevelMeter", () => {
  it("scales each tick's loudest frame against a ceiling that decays by 0.983", () => {
    const meter = new LevelMeterModel();
    meter.push(0.3);
    meter.push(0.8);
    meter.push(0.5);
    expect(meter.tick()[6]).toBeCloseTo(1);
    expect(meter.ceiling).toBeCloseTo(0.8);
    meter.push(0.43);
    // The ceiling has fallen to 0.8 x 0.983 = 0.7864.
    expect(meter.tick()[6]).toBeCloseTo((0.43 - 0.06) / (0.7864 - 0.06));
    expect(meter.tick()[6]).toBe(0); // a tick without frames
    for (let i = 0; i < 400; i++) meter.tick();
    expect(meter.ceiling).toBe(0.25);
    meter.push(0.155);
    expect(meter.tick()[6]).toBeCloseTo(0.5);
  });

  it("moves the bars from right to left", () => {
    const meter = new LevelMeterModel();
    meter.push(1);
    meter.tick();
    const bars = meter.tick();
    expect(bars[5]).toBeCloseTo(1);
    expect(bars[6]).toBe(0);
  });
});

describe("tailText", () => {
  it.each([
    ["short", "hello world", 90, "hello world"],
    ["exactly at the limit", "a".repeat(90), 90, "a".repeat(90)],
    ["cut after the first space of the tail", "one two three four", 10, "…four"],
    ["cut inside a word", "one two three four", 12, "…three four"],
    ["no space in the tail", "abcdefghijkl", 5, "…hijkl"],
    ["space as the first kept character", "xxxx yyyy", 5, "…yyyy"],
  ])("%s", (_name, text, limit, wanted) => {
    expect(tailText(text, limit)).toBe(wanted);
  });

  it("the notch shows the earlier words cut to 90 characters and the last chunk whole", () => {
    const long = Array.from({ length: 40 }, (_, i) => `w${i}`).join(" ");
    const chunks: Chunk[] = [
      { utteranceId: 0, text: long, isFinal: true },
      { utteranceId: 1, text: "last words", isFinal: false },
    ];
    const { earlier, last } = notchLiveText(chunks);
    expect(earlier.startsWith("…")).toBe(true);
    expect([...earlier].length).toBeLessThanOrEqual(91);
    expect(long.endsWith(earlier.slice(1))).toBe(true);
    expect(last).toBe("last words");
  });
});

describe("paste failure text", () => {
  it.each([
    ["windows", true],
    ["linux", false],
    ["macos", false],
  ])("on %s names Windows: %s", (platform, names) => {
    const text = pasteFailureText(platform);
    expect(/Windows/.test(text)).toBe(names);
    expect(text).toContain("press Ctrl+V to paste it manually");
  });
});

describe("chunks", () => {
  it("one utterance id is one chunk; a new id appends", () => {
    let chunks: Chunk[] = [];
    chunks = upsertChunk(chunks, { utteranceId: 0, text: "hel", isFinal: false });
    chunks = upsertChunk(chunks, { utteranceId: 0, text: "hello", isFinal: false });
    chunks = upsertChunk(chunks, { utteranceId: 0, text: "Hello.", isFinal: true });
    expect(chunks).toEqual([{ utteranceId: 0, text: "Hello.", isFinal: true }]);
    chunks = upsertChunk(chunks, { utteranceId: 1, text: "Next", isFinal: false });
    expect(chunks.map((c) => c.utteranceId)).toEqual([0, 1]);
  });
});

describe("hit region", () => {
  it("is the union of the rectangles, 10 px taller, on a 0.5 px grid", () => {
    expect(
      unionRegion(
        [
          { left: 100.2, top: 0, right: 300.74, bottom: 32 },
          { left: 80.1, top: 30, right: 320, bottom: 200.3 },
        ],
        800,
      ),
    ).toEqual({ x: 80, y: 0, width: 240, height: 210.5, viewportHeight: 800 });
    expect(unionRegion([{ left: 0, top: 0, right: 0, bottom: 0 }], 800)).toBeNull();
  });

  it("is sent only when it changes, and null once when interaction ends", () => {
    const tracker = new HitRegionTracker();
    const region = (width: number) => ({ x: 0, y: 0, width, height: 40, viewportHeight: 800 });
    const sent = [
      tracker.frame(false, null),
      tracker.frame(true, null),
      tracker.frame(true, region(100)),
      tracker.frame(true, region(100)),
      tracker.frame(true, region(100.5)),
      tracker.frame(false, null),
      tracker.frame(false, null),
      tracker.frame(true, region(100.5)),
    ];
    expect(sent).toEqual([
      undefined,
      undefined,
      region(100),
      undefined,
      region(100.5),
      null,
      undefined,
      region(100.5),
    ]);
  });

  it("glass regions go out when their values differ at 0.5 px", () => {
    const tracker = new GlassRegionTracker();
    const glass = (x: number) => [
      { id: "answer", x, y: 0, width: 560, height: 300, viewportHeight: 800, cornerRadius: 0 },
    ];
    expect(tracker.frame([])).toEqual([]);
    expect(tracker.frame([])).toBeUndefined();
    expect(tracker.frame(glass(10.1))).toEqual(glass(10.1));
    expect(tracker.frame(glass(10.2))).toBeUndefined();
    expect(tracker.frame(glass(10.4))).toEqual(glass(10.4));
  });
});
