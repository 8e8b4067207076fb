import { beforeEach, describe, expect, it } from "vitest";

import { replaceCoreBridge } from "../core/connection";
import { FakeCore } from "../testing/fakeCore";
import type { ReadContext, SettingKey } from "./keys";
import { SETTINGS_KEYS } from "./keys";
import { guessPlatform } from "../platform";
import { loadActiveVisualizerStyle, normalizeAtMainStart, readSetting } from "./store";

const ABSENT = Symbol("absent");

function context(window: ReadContext["window"] = "main", languageTag = "en-GB"): ReadContext {
  return { window, languageTag, platform: guessPlatform("Windows NT 10.0"), related: {} };
}

describe("reading keys", () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore();
    return replaceCoreBridge(core.window("main"));
  });

  type Case = [string, SettingKey, unknown, unknown, Record<string, unknown>?, ReadContext?];
  const cases: Case[] = [
    ["absent boolean takes its default", "soundEffects", ABSENT, true],
    ["null boolean takes its default", "muteMusic", null, false],
    ["a text is no boolean", "showInDock", "false", true],
    [
      "absent bubble follows a bottom overlay",
      "showLiveTranscriptBubble",
      ABSENT,
      true,
      { devVisualizerPosition: "bottom" },
    ],
    [
      "null bubble follows a notch overlay",
      "showLiveTranscriptBubble",
      null,
      false,
      { devVisualizerPosition: "notch" },
    ],
    [
      "a stored bubble choice wins",
      "showLiveTranscriptBubble",
      false,
      false,
      { devVisualizerPosition: "bottom" },
    ],
    [
      "the overlay keeps automatic as null",
      "showLiveTranscriptBubble",
      null,
      null,
      { devVisualizerPosition: "bottom" },
      context("visualizer"),
    ],
    ["position other than bottom is notch", "devVisualizerPosition", "top", "notch"],
    ["absent and null microphone are the default", "inputDevice", null, null],
    ["a device name stays", "inputDevice", "USB Mic", "USB Mic"],
    ["2h retention reads as 24h", "recentRetention", "2h", "24h"],
    ["off retention stays", "recentRetention", "off", "off"],
    ["2500 ties between 2000 and 3000 and takes 2000", "asrFinalizeTimeoutMs", 2500, 2000],
    ["an allowed value stays", "asrFinalizeTimeoutMs", 3000, 3000],
    ["4000 snaps down to 3000 on a tie", "asrFinalizeTimeoutMs", 4000, 3000],
    ["6500 ties between 5000 and 8000 and takes 5000", "asrFinalizeTimeoutMs", 6500, 5000],
    ["7000 is nearer 8000", "asrFinalizeTimeoutMs", 7000, 8000],
    ["a text is no number, even a number's text", "asrFinalizeTimeoutMs", "5000", 3000],
    ["NaN counts as no number", "finalCleanupTimeoutMs", Number.NaN, 4000],
    ["cleanup time-out snaps", "finalCleanupTimeoutMs", 10000, 8000],
    [
      "web search provider trimmed, any case",
      "commandWebSearchProvider",
      " Firecrawl",
      "firecrawl",
    ],
    ["unknown web search provider is brave", "commandWebSearchProvider", "google", "brave"],
    [
      "finance provider keeps its exact case",
      "commandFinanceProvider",
      "MultiProvider",
      "yfinance",
    ],
    ["finance provider trimmed", "commandFinanceProvider", " multiProvider ", "multiProvider"],
    ["unknown cleanup model is the service default", "dictationCleanupModel", "gpt-9", ""],
    [
      "measurement from a US locale",
      "measurementSystem",
      ABSENT,
      "imperial",
      {},
      context("main", "en-US"),
    ],
    [
      "measurement from an underscore region",
      "measurementSystem",
      "feet",
      "imperial",
      {},
      context("main", "my_MM"),
    ],
    [
      "measurement without region is metric",
      "measurementSystem",
      ABSENT,
      "metric",
      {},
      context("main", "en"),
    ],
    ["hotkey from the platform", "commandHotkey", 7, "Control+Alt+Shift+Space"],
    [
      "meeting mode from the older engine",
      "meetingMode",
      ABSENT,
      "local",
      { meetingEngine: "local" },
    ],
    [
      "meeting mode defaults to cloud",
      "meetingMode",
      "remote",
      "cloud",
      { meetingEngine: "cloud" },
    ],
    ["screen hints only when stored true", "meetingScreenHints", "true", false],
    ["unknown overlay style is glide", "activeVisualizerStyle", "sparkle", "glide"],
    [
      "tag colours drop other values",
      "tagColors",
      { work: "teal", home: "blue" },
      { home: "blue" },
    ],
    [
      "a legacy full name is split",
      "userProfile",
      { fullName: "Ada King Lovelace", phone: 5 },
      { firstName: "Ada", lastName: "King Lovelace" },
    ],
    [
      "style preferences keep allowed values only",
      "dictationStylePreferences",
      { version: 3, personal: "excited", work: "loud", extra: 1 },
      {
        version: 1,
        personal: "excited",
        work: "casual",
        email: "casual",
        other: "formal",
        autoCleanup: "light",
      },
    ],
    [
      "snippets drop blank triggers and go newest first",
      "spokenSnippets",
      [
        { id: "a", trigger: "hi", expansion: "Hello", updatedAt: "2024-01-01" },
        { id: "b", trigger: " ", expansion: "x", updatedAt: "2025-01-01" },
        { id: "c", trigger: "bye", expansion: "Goodbye", updatedAt: "2024-06-01" },
      ],
      [
        { id: "c", trigger: "bye", expansion: "Goodbye", updatedAt: "2024-06-01" },
        { id: "a", trigger: "hi", expansion: "Hello", updatedAt: "2024-01-01" },
      ],
    ],
    ["a dictionary that is no list is empty", "personalDictionary", { id: "x" }, []],
  ];

  it.each(cases)("%s", async (_name, key, stored, expected, related = {}, ctx = context()) => {
    if (stored !== ABSENT) core.seed({ [key]: stored });
    core.seed(related);
    expect(await readSetting(key, ctx)).toEqual(expected);
  });

  it("every key's reader copes with absent and wrongly typed values", () => {
    for (const [key, info] of Object.entries(SETTINGS_KEYS)) {
      for (const raw of [undefined, null, 42, "x", [], {}]) {
        expect(() => info.read(raw, context()), key).not.toThrow();
      }
    }
  });
});

describe("normalisation at main-window start", () => {
  type Case = [string, Record<string, unknown>, Record<string, unknown>, string[]];
  const cases: Case[] = [
    [
      "an empty store gets every written-back default, the providers untouched",
      {},
      {
        measurementSystem: "imperial",
        dictationCleanupModel: "",
        asrFinalizeTimeoutMs: 3000,
        finalCleanupTimeoutMs: 4000,
        activeVisualizerStyle: "glide",
        glideVisualizerDefaultApplied: true,
      },
      [
        "measurementSystem",
        "dictationCleanupModel",
        "asrFinalizeTimeoutMs",
        "finalCleanupTimeoutMs",
        "activeVisualizerStyle",
        "glideVisualizerDefaultApplied",
      ],
    ],
    [
      "allowed values are left alone",
      {
        measurementSystem: "metric",
        dictationCleanupModel: "cerebras:gpt-oss-120b",
        asrFinalizeTimeoutMs: 500,
        finalCleanupTimeoutMs: 12000,
        commandWebSearchProvider: " Firecrawl",
        commandFinanceProvider: "multiProvider",
        glideVisualizerDefaultApplied: true,
        activeVisualizerStyle: "cat",
      },
      {},
      [],
    ],
    [
      "values outside the allowed sets are written back as they read",
      {
        measurementSystem: "metric",
        dictationCleanupModel: "",
        asrFinalizeTimeoutMs: 4000,
        finalCleanupTimeoutMs: "5000",
        commandWebSearchProvider: "google",
        commandFinanceProvider: "MultiProvider",
        glideVisualizerDefaultApplied: true,
      },
      {
        asrFinalizeTimeoutMs: 3000,
        finalCleanupTimeoutMs: 4000,
        commandWebSearchProvider: "brave",
        commandFinanceProvider: "yfinance",
      },
      [
        "asrFinalizeTimeoutMs",
        "finalCleanupTimeoutMs",
        "commandWebSearchProvider",
        "commandFinanceProvider",
      ],
    ],
  ];

  it.each(cases)("%s", async (_name, seeded, written, order) => {
    const core = new FakeCore().seed(seeded);
    const restore = replaceCoreBridge(core.window("main"));
    try {
      await normalizeAtMainStart("en-US");
      const sets = core.recorded.filter((r) => r.kind === "store.set");
      expect(sets.map((r) => r.key)).toEqual(order);
      for (const [key, value] of Object.entries(written)) expect(core.saved[key]).toEqual(value);
      // Sequence C: saved, never announced.
      expect(core.recorded.some((r) => r.kind === "emit")).toBe(false);
      if (order.length > 0) expect(core.steps().at(-1)).toBe("save");
    } finally {
      restore();
    }
  });

  it("the overlay style default is written once, by whichever window reads first", async () => {
    const core = new FakeCore();
    const restore = replaceCoreBridge(core.window("visualizer"));
    try {
      expect(await loadActiveVisualizerStyle()).toBe("glide");
      core.seed({ activeVisualizerStyle: "pebble" });
      expect(await loadActiveVisualizerStyle()).toBe("pebble");
      expect(core.steps()).toEqual([
        "set activeVisualizerStyle",
        "set glideVisualizerDefaultApplied",
        "save",
      ]);
    } finally {
      restore();
    }
  });
});
