import { beforeEach, describe, expect, it } from "vitest";

import { replaceCoreBridge } from "../../foundation/core/connection";
import { guessPlatform } from "../../foundation/platform";
import { FakeCore } from "../../foundation/testing/fakeCore";
import {
  type MainSettingKey,
  type MainSettings,
  loadMainSettings,
  mainReadContext,
  settingChangeUpdate,
  settingsWrites,
} from "./mainSettings";

const PLATFORM = {
  ...guessPlatform("Windows NT 10.0"),
  defaultHotkeys: { dictation: "Alt+D", command: "Alt+C", translate: "Alt+T" },
};
// Keys every start-up writes when the store holds nothing for them.
const SETTLED = {
  measurementSystem: "metric",
  dictationCleanupModel: "",
  asrFinalizeTimeoutMs: 3000,
  finalCleanupTimeoutMs: 4000,
  activeVisualizerStyle: "glide",
  glideVisualizerDefaultApplied: true,
};

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  return replaceCoreBridge(core.window("main"));
});

const writtenKeys = () => core.recorded.flatMap((r) => (r.kind === "store.set" ? [r.key] : []));

describe("the start-up load", () => {
  type Case = {
    name: string;
    stored: Record<string, unknown>;
    language?: string;
    shown: Partial<Record<MainSettingKey, unknown>>;
    written: Record<string, unknown>;
  };
  const cases: Case[] = [
    {
      name: "a finalize time-out between two steps snaps to the smaller",
      stored: { ...SETTLED, asrFinalizeTimeoutMs: 2500 },
      shown: { asrFinalizeTimeoutMs: 2000 },
      written: { asrFinalizeTimeoutMs: 2000 },
    },
    {
      name: "a cleanup time-out of 3000 is a tie and snaps to 2000",
      stored: { ...SETTLED, finalCleanupTimeoutMs: 3000 },
      shown: { finalCleanupTimeoutMs: 2000 },
      written: { finalCleanupTimeoutMs: 2000 },
    },
    {
      name: "a finalize time-out above the largest step becomes the largest",
      stored: { ...SETTLED, asrFinalizeTimeoutMs: 10000 },
      shown: { asrFinalizeTimeoutMs: 8000 },
      written: { asrFinalizeTimeoutMs: 8000 },
    },
    {
      name: "text time-outs become the defaults",
      stored: { ...SETTLED, asrFinalizeTimeoutMs: "500", finalCleanupTimeoutMs: "8000" },
      shown: { asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 },
      written: { asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 },
    },
    {
      name: "a padded, capitalised provider shows as itself and is left as stored",
      stored: { ...SETTLED, commandWebSearchProvider: " Firecrawl " },
      shown: { commandWebSearchProvider: "firecrawl" },
      written: {},
    },
    {
      name: "an unknown search provider shows and is written as brave",
      stored: { ...SETTLED, commandWebSearchProvider: "google", commandFinanceProvider: "x" },
      shown: { commandWebSearchProvider: "brave", commandFinanceProvider: "yfinance" },
      written: { commandWebSearchProvider: "brave", commandFinanceProvider: "yfinance" },
    },
    {
      name: "a missing meeting mode follows the older engine and writes nothing",
      stored: { ...SETTLED, meetingEngine: "local" },
      shown: { meetingMode: "local" },
      written: {},
    },
    {
      name: "an empty store writes the repairs and shows every default",
      stored: {},
      language: "en-GB",
      shown: {
        launchAtLogin: false,
        showGlideBar: true,
        devVisualizerPosition: "notch",
        showLiveTranscriptBubble: false,
        recentRetention: "24h",
        meetingAudioRetention: "keep",
        meetingScreenHints: false,
        meetingMode: "cloud",
        tagColors: {},
        inputDevice: null,
        hotkey: "Alt+D",
        commandHotkey: "Alt+C",
        translateHotkey: "Alt+T",
        language: "en",
        translationTargetLanguage: "es",
        userProfile: {},
        measurementSystem: "metric",
      },
      written: SETTLED,
    },
    ...["en-US", "en_LR", "my-MM"].map((language) => ({
      name: `${language} measures in imperial units`,
      stored: { ...SETTLED, measurementSystem: "furlongs" },
      language,
      shown: { measurementSystem: "imperial" },
      written: { measurementSystem: "imperial" },
    })),
    {
      name: "the bubble follows a bottom overlay while unset, and values outside the sets fall back",
      stored: {
        ...SETTLED,
        devVisualizerPosition: "bottom",
        recentRetention: "2d",
        meetingAudioRetention: "30d",
        meetingScreenHints: "true",
        tagColors: { work: "violet", home: "tartan" },
      },
      shown: {
        showLiveTranscriptBubble: true,
        recentRetention: "24h",
        meetingAudioRetention: "30d",
        meetingScreenHints: false,
      },
      written: {},
    },
  ];

  it.each(cases)("$name", async ({ stored, language, shown, written }) => {
    core.seed(stored);
    const values = await loadMainSettings(mainReadContext(language ?? "en-GB", PLATFORM));
    expect(values).toMatchObject(shown);
    expect(writtenKeys()).toEqual(Object.keys(written));
    for (const [key, value] of Object.entries(written)) expect(core.saved[key]).toEqual(value);
    // Repairs are saved and never announced.
    expect(core.recorded.filter((r) => r.kind === "emit")).toEqual([]);
  });

  it("keeps only tag colours from the palette", async () => {
    core.seed({ ...SETTLED, tagColors: { Work: "violet", home: "tartan" } });
    const values = await loadMainSettings(mainReadContext("en-GB", PLATFORM));
    expect(Object.values(values.tagColors)).not.toContain("tartan");
  });
});

describe("following other windows", () => {
  const context = mainReadContext("en-GB", PLATFORM);
  it.each([
    ["showInDock", false, { key: "showInDock", value: false }],
    ["showInDock", "false", null],
    ["soundEffects", 1, null],
    ["language", "de", { key: "language", value: "de" }],
    ["language", 7, null],
    ["measurementSystem", "imperial", { key: "measurementSystem", value: "imperial" }],
    ["measurementSystem", "nautical", null],
    ["personalDictionary", { id: "x" }, null],
    ["localNotes", [], { key: "localNotes", value: [] }],
    [
      "commandWebSearchProvider",
      " FireCrawl",
      { key: "commandWebSearchProvider", value: "firecrawl" },
    ],
    ["commandWebSearchProvider", "bing", { key: "commandWebSearchProvider", value: "brave" }],
    [
      "commandFinanceProvider",
      " multiProvider ",
      { key: "commandFinanceProvider", value: "multiProvider" },
    ],
    ["dictationCleanupModel", "gpt-9", { key: "dictationCleanupModel", value: "" }],
    ["asrFinalizeTimeoutMs", 2600, { key: "asrFinalizeTimeoutMs", value: 3000 }],
    ["asrFinalizeTimeoutMs", "2600", null],
    ["finalCleanupTimeoutMs", 6000, { key: "finalCleanupTimeoutMs", value: 4000 }],
    ["userProfile", { firstName: 3 }, null],
    ["userProfile", { firstName: "Ada" }, { key: "userProfile", value: { firstName: "Ada" } }],
    // Keys the main window does not follow.
    ["inputDevice", "USB", null],
    ["recentRetention", "off", null],
  ] as const)("%s = %j", (key, value, want) => {
    expect(settingChangeUpdate(key, value, context)).toEqual(want);
  });
});

describe("the writes", () => {
  function writer(current?: () => MainSettings) {
    const shown: string[] = [];
    const writes = settingsWrites({
      current,
      show: (key, value) => {
        shown.push(`${key}=${JSON.stringify(value)}`);
        core.note(`show ${key}`);
      },
      localTarget: local,
    });
    return { shown, writes };
  }
  const localEvents: string[] = [];
  const local = new EventTarget();
  beforeEach(() => {
    localEvents.length = 0;
    const onLocal = (event: Event) => {
      const key = (event as CustomEvent<{ key: string }>).detail.key;
      localEvents.push(key);
      core.note(`local ${key}`);
    };
    local.addEventListener("sondrel-local-setting-changed", onLocal);
    return () => local.removeEventListener("sondrel-local-setting-changed", onLocal);
  });

  type Case = [string, (w: ReturnType<typeof settingsWrites>) => Promise<void>, string[]];
  const cases: Case[] = [
    [
      "a switch",
      (w) => w.toggle("soundEffects", false),
      [
        "show soundEffects",
        "set soundEffects",
        "save",
        "emit setting-changed",
        "local soundEffects",
      ],
    ],
    [
      "the units",
      (w) => w.units("imperial"),
      [
        "show measurementSystem",
        "set measurementSystem",
        "save",
        "emit setting-changed",
        "local measurementSystem",
      ],
    ],
    [
      "the translation target, announced only inside the window",
      (w) => w.translationTarget("de"),
      [
        "show translationTargetLanguage",
        "set translationTargetLanguage",
        "save",
        "local translationTargetLanguage",
      ],
    ],
    [
      "the microphone",
      (w) => w.microphone(null),
      ["show inputDevice", "set inputDevice", "save", "emit setting-changed"],
    ],
    [
      "recent history turned off is cleared before the announcement",
      (w) => w.recentRetention("off"),
      [
        "show recentRetention",
        "set recentRetention",
        "save",
        "invoke recent_clear",
        "emit setting-changed",
      ],
    ],
    [
      "another retention clears nothing",
      (w) => w.recentRetention("7d"),
      ["show recentRetention", "set recentRetention", "save", "emit setting-changed"],
    ],
    [
      "meeting audio applies the retention and is not announced",
      (w) => w.meetingAudio("30d"),
      [
        "show meetingAudioRetention",
        "set meetingAudioRetention",
        "save",
        "invoke meetings_apply_audio_retention",
      ],
    ],
    [
      "the meeting mode",
      (w) => w.meetingMode("hybrid"),
      ["show meetingMode", "set meetingMode", "save"],
    ],
    [
      "screen hints are stored by the core",
      (w) => w.screenHints(true),
      ["show meetingScreenHints", "invoke meeting_screen_hints_set"],
    ],
    [
      "the visualizer position recomputes the live-words default",
      (w) => w.visualizerPosition("bottom"),
      [
        "show devVisualizerPosition",
        "set devVisualizerPosition",
        "save",
        "show showLiveTranscriptBubble",
        "emit setting-changed",
      ],
    ],
    [
      "a hotkey",
      (w) => w.hotkey("commandHotkey", "Alt+K"),
      ["show commandHotkey", "set commandHotkey", "save", "emit setting-changed"],
    ],
    [
      "page data",
      (w) => w.pageData("localNotes", []),
      ["show localNotes", "set localNotes", "save", "emit setting-changed", "local localNotes"],
    ],
    [
      "a developer setting",
      (w) => w.developer("asrFinalizeTimeoutMs", 500),
      ["show asrFinalizeTimeoutMs", "set asrFinalizeTimeoutMs", "save", "emit setting-changed"],
    ],
  ];

  it.each(cases)("%s", async (_name, run, steps) => {
    // The side-effect commands fail: the writes go on regardless.
    core.handle("recent_clear", () => {
      throw "no history";
    });
    core.handle("meetings_apply_audio_retention", () => {
      throw "no library";
    });
    core.handle("meeting_screen_hints_set", () => {
      throw "no recorder";
    });
    await run(writer().writes);
    expect(core.steps()).toEqual(steps);
  });

  it("the live-words default follows the new position unless the user chose", async () => {
    const { shown, writes } = writer();
    await writes.visualizerPosition("bottom");
    core.seed({ showLiveTranscriptBubble: false });
    await writes.visualizerPosition("bottom");
    core.seed({ showLiveTranscriptBubble: null });
    await writes.visualizerPosition("notch");
    expect(shown.filter((line) => line.startsWith("showLive"))).toEqual([
      "showLiveTranscriptBubble=true",
      "showLiveTranscriptBubble=false",
      "showLiveTranscriptBubble=false",
    ]);
  });

  it("a failed save announces nothing and goes back to the kept value", async () => {
    core.failStore("save");
    const { shown, writes } = writer(() => ({ muteMusic: false }) as MainSettings);
    await expect(writes.toggle("muteMusic", true)).rejects.toBe("store failed");
    expect(shown).toEqual(["muteMusic=true", "muteMusic=false"]);
    expect(core.recorded.some((r) => r.kind === "emit")).toBe(false);
    expect(localEvents).toEqual([]);
  });
});
