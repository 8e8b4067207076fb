import { describe, expect, it, vi } from "vitest";

import {
  type LabState,
  type LabStyle,
  MIC_CONSTRAINTS,
  MIC_DENIED_TEXT,
  MIC_DISCONNECTED_TEXT,
  MIC_NO_ACCESS_TEXT,
  type StopCause,
  chooseDevice,
  initialLabState,
  labLevel,
  labSliders,
  micErrorText,
  openMicrophone,
  rootMeanSquare,
  stopError,
  unavailableText,
} from "./labModel";

const state = (style: LabStyle, patch: Partial<LabState> = {}): LabState => ({
  ...initialLabState(),
  style,
  ...patch,
});
const glideNotInPlace = (): LabState => {
  const s = state("glide");
  return { ...s, glide: { ...s.glide, inPlace: false } };
};

const studyRows = ["Rise time", "Body fall time", "Response height"];

describe("the lab's sliders", () => {
  it.each<[string, LabState, string[]]>([
    ["cat with demo typing", state("cat"), ["Typing pace"]],
    ["cat without demo typing", state("cat", { demoTyping: false }), []],
    [
      "afterglow",
      state("afterglow"),
      [...studyRows, "Peak hold", "Peak fall time", "Mic sensitivity"],
    ],
    ["mini", state("mini"), [...studyRows, "Peak hold", "Peak fall time", "Mic sensitivity"]],
    ["pebble", state("pebble"), [...studyRows, "Pebble width", "Mic sensitivity"]],
    ["calm", state("calm"), [...studyRows, "Bar width", "Drift speed", "Mic sensitivity"]],
    ["ion", state("ion"), [...studyRows, "Trail length", "Mic sensitivity"]],
    [
      "glide in place",
      state("glide"),
      [
        "Bounce speed",
        "Band thickness",
        "Wave height",
        "Rise time",
        "Fall time",
        "Peak sharpness",
        "Mic sensitivity",
      ],
    ],
    [
      "glide not in place",
      glideNotInPlace(),
      [
        "Glide speed",
        "Band thickness",
        "Wave height",
        "Rise time",
        "Fall time",
        "Peak sharpness",
        "Mic sensitivity",
      ],
    ],
  ])("%s shows its rows", (_name, s, labels) => {
    expect(labSliders(s).map((row) => row.label)).toEqual(labels);
  });

  // label, state, range, step, output at min, output at max
  it.each<[string, LabState, number, number, number, string, string]>([
    ["Typing pace", state("cat"), 0, 8, 0.5, "Resting", "8 taps/sec"],
    ["Rise time", state("pebble"), 10, 1000, 5, "10 ms", "1000 ms"],
    ["Body fall time", state("pebble"), 50, 3000, 10, "50 ms", "3000 ms"],
    ["Response height", state("pebble"), 0.25, 3, 0.05, "0.25 ×", "3.00 ×"],
    ["Peak hold", state("afterglow"), 0, 2000, 20, "0 ms", "2000 ms"],
    ["Peak fall time", state("mini"), 100, 6000, 25, "100 ms", "6000 ms"],
    ["Pebble width", state("pebble"), 0.5, 1.15, 0.05, "0.50 ×", "1.15 ×"],
    ["Bar width", state("calm"), 0.5, 1.6, 0.05, "0.50 ×", "1.60 ×"],
    ["Trail length", state("ion"), 0, 2, 0.05, "0.00 ×", "2.00 ×"],
    ["Drift speed", state("calm"), 0.1, 3, 0.05, "0.10 ×", "3.00 ×"],
    ["Bounce speed", state("glide"), 0.25, 3, 0.05, "0.25×", "3.00×"],
    ["Glide speed", glideNotInPlace(), 0.4, 1.4, 0.1, "0.4×", "1.4×"],
    ["Band thickness", state("glide"), 0.5, 4, 0.1, "0.5×", "4.0×"],
    ["Wave height", state("glide"), 0.5, 3, 0.05, "50%", "300%"],
    ["Rise time", state("glide"), 20, 600, 10, "20 ms", "600 ms"],
    ["Fall time", state("glide"), 100, 3000, 20, "100 ms", "3000 ms"],
    ["Peak sharpness", state("glide"), 0, 1, 0.05, "0%", "100%"],
    ["Mic sensitivity", state("ion"), 0.5, 10, 0.1, "0.5×", "10.0×"],
  ])("%s (%#): range, step and outputs at both ends", (label, s, min, max, step, lo, hi) => {
    const row = labSliders(s).find((r) => r.label === label)!;
    expect([row.min, row.max, row.step]).toEqual([min, max, step]);
    expect([row.output(min), row.output(max)]).toEqual([lo, hi]);
  });

  it("a study slider changes only the shown study's tuning", () => {
    const s = state("pebble");
    const rise = labSliders(s).find((r) => r.label === "Rise time")!;
    const next = rise.apply(s, 500);
    expect(next.tunings.pebble.riseMs).toBe(500);
    expect(next.tunings.calm).toEqual(s.tunings.calm);
    expect(labSliders(next).find((r) => r.label === "Rise time")!.value).toBe(500);
    expect(s.tunings.pebble.riseMs).not.toBe(500);
  });

  it("starts on the cat, typing at 3 taps a second, with the glide settings of the lab", () => {
    const s = initialLabState();
    expect([s.style, s.demoTyping, s.pace, s.sensitivity]).toEqual(["cat", true, 3, 1]);
    expect(s.glide).toEqual({
      speed: 1,
      inPlace: true,
      bounceSpeed: 1,
      riseMs: 90,
      fallMs: 480,
      sharpness: 0,
      thickness: 1,
      waveHeight: 1,
    });
  });
});

describe("the lab's level", () => {
  it.each([
    ["silence", 0, 1, 0],
    ["at the floor", 0.0035, 1, 0],
    ["half way", (0.0035 + 0.035) / 2, 1, 0.5],
    ["at the ceiling", 0.035, 1, 1],
    ["above the ceiling clamps", 0.5, 1, 1],
    ["sensitivity lifts a quiet voice", 0.0035, 10, (0.035 - 0.0035) / 0.0315],
  ])("%s", (_name, rms, sensitivity, level) => {
    expect(labLevel(rms, sensitivity)).toBeCloseTo(level, 9);
  });

  it("computes the root mean square of the samples", () => {
    expect(rootMeanSquare(new Float32Array([0.5, -0.5, 0.5, -0.5]))).toBeCloseTo(0.5);
    expect(rootMeanSquare([3, 4])).toBeCloseTo(Math.sqrt(12.5));
    expect(rootMeanSquare([])).toBe(0);
  });
});

const devices = [
  { kind: "audiooutput", label: "USB Mic", deviceId: "out-1" },
  { kind: "audioinput", label: "Built-in", deviceId: "in-1" },
  { kind: "audioinput", label: "USB Mic", deviceId: "in-2" },
];

function fakeStream(deviceId: string) {
  const stop = vi.fn();
  const track = { stop, getSettings: () => ({ deviceId }) };
  return {
    stop,
    stream: { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream,
  };
}

describe("the lab's microphone", () => {
  it("finds the saved device by label among the inputs", () => {
    expect(chooseDevice(devices, "USB Mic")).toEqual({ deviceId: "in-2" });
    expect(chooseDevice(devices, null)).toBeNull();
    expect(() => chooseDevice(devices, "Headset")).toThrow(unavailableText("Headset"));
  });

  it("opens one channel with the voice processing off, and reopens the saved device by exact id", async () => {
    const first = fakeStream("in-1");
    const second = fakeStream("in-2");
    const getUserMedia = vi
      .fn()
      .mockResolvedValueOnce(first.stream)
      .mockResolvedValueOnce(second.stream);
    const stream = await openMicrophone(
      { getUserMedia, enumerateDevices: async () => devices as MediaDeviceInfo[] },
      "USB Mic",
    );
    expect(stream).toBe(second.stream);
    expect(getUserMedia.mock.calls).toEqual([
      [{ audio: { ...MIC_CONSTRAINTS } }],
      [{ audio: { ...MIC_CONSTRAINTS, deviceId: { exact: "in-2" } } }],
    ]);
    expect(MIC_CONSTRAINTS).toEqual({
      channelCount: 1,
      echoCancellation: false,
      noiseSuppression: false,
      autoGainControl: false,
    });
    expect(first.stop).toHaveBeenCalled();
  });

  it("keeps the first stream when it already is the saved device, or none is saved", async () => {
    for (const name of ["Built-in", null]) {
      const first = fakeStream("in-1");
      const getUserMedia = vi.fn().mockResolvedValue(first.stream);
      const media = { getUserMedia, enumerateDevices: async () => devices as MediaDeviceInfo[] };
      expect(await openMicrophone(media, name)).toBe(first.stream);
      expect(getUserMedia).toHaveBeenCalledTimes(1);
    }
  });

  it("stops the first stream and says so when the saved device is gone", async () => {
    const first = fakeStream("in-1");
    const media = {
      getUserMedia: vi.fn().mockResolvedValue(first.stream),
      enumerateDevices: async () => devices as MediaDeviceInfo[],
    };
    const failure = await openMicrophone(media, "Headset").catch((e: unknown) => e);
    expect(micErrorText(failure)).toBe(
      "“Headset” is unavailable. Reconnect it or select System Default in General → Microphone.",
    );
    expect(first.stop).toHaveBeenCalled();
  });

  it.each<[string, unknown, string]>([
    ["no media access", undefined, MIC_NO_ACCESS_TEXT],
    ["denied", Object.assign(new Error("x"), { name: "NotAllowedError" }), MIC_DENIED_TEXT],
    ["any other failure", new Error("Device busy"), "Device busy"],
  ])("a failure to open: %s", async (_name, failure, text) => {
    const media =
      failure === undefined ? undefined : { getUserMedia: vi.fn().mockRejectedValue(failure) };
    const caught = await openMicrophone(media, null).catch((e: unknown) => e);
    expect(micErrorText(caught)).toBe(text);
  });

  it.each<[StopCause, string | null]>([
    ["off", null],
    ["hidden", null],
    ["left", null],
    ["ended", MIC_DISCONNECTED_TEXT],
  ])("a stop because of %s leaves the error %j", (cause, error) => {
    expect(stopError(cause)).toBe(error);
  });
});
