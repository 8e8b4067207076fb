import { describe, expect, it } from "vitest";

import {
  type OfflineStatus,
  canToggle,
  demoText,
  findVantorPack,
  formatVantorBytes,
  initialOfflineStatus,
  isMeetingsOnly,
  isOn,
  packHasAbility,
  vantorAbilities,
  vantorDemos,
  vantorPackCatalog,
  vantorPhaseLabel,
  vantorSetupProgress,
  vantorSummary,
} from "./vantorModel";

const status = (patch: Partial<OfflineStatus>): OfflineStatus => ({
  ...initialOfflineStatus,
  ...patch,
});

const pack = (id: string, eligible = true) => ({
  id,
  downloadBytes: 0,
  downloaded: false,
  cachedBytes: 0,
  removableBytes: 0,
  eligible,
  reason: "",
});

describe("the pack catalog", () => {
  it("holds the four packs in slider order with their columns and files", () => {
    expect(
      vantorPackCatalog.map((p) => [
        p.id,
        p.name,
        p.kind,
        p.cleanup,
        p.minimumMemoryGiB,
        p.availableMemoryGiB,
        p.maxSeconds,
        p.tier,
        `${p.speed} ${p.speedLabel}`,
        `${p.memory} ${p.memoryLabel}`,
        p.speechFile,
        p.projectorFile,
        p.models.length,
      ]),
    ).toEqual([
      [
        "essential-quick",
        "Quick",
        "batch",
        null,
        8,
        3,
        120,
        "Essential",
        "5 Fastest",
        "1 Light",
        "speech-small",
        "projector-small",
        1,
      ],
      [
        "essential-clear",
        "Clear",
        "batch",
        null,
        8,
        4,
        120,
        "Essential",
        "4 Very fast",
        "2 Moderate",
        "speech-large",
        "projector-large",
        1,
      ],
      [
        "essential-natural",
        "Natural",
        "direct",
        null,
        16,
        6,
        120,
        "Essential",
        "3 Fast",
        "3 Higher",
        "audio-voxtral",
        "projector-voxtral",
        1,
      ],
      [
        "enhanced-polished",
        "Polished",
        "batch",
        "text-qwen4-q5",
        16,
        6,
        120,
        "Enhanced",
        "2 More time",
        "3 Higher",
        "speech-small",
        "projector-small",
        2,
      ],
    ]);
    expect(findVantorPack("enhanced-polished")?.models).toEqual([
      "Qwen3-ASR 0.6B Q8 + Q8 audio projector",
      "Qwen3.5-4B Q5_K_M",
    ]);
    expect(findVantorPack("essential-natural")?.description).toBe(
      "Everyday dictation with fewer fillers.",
    );
    expect(findVantorPack("missing")).toBeUndefined();
    expect(findVantorPack(null)).toBeUndefined();
  });

  it("gives each pack its typed text, with only the quick one's misheard name marked", () => {
    expect(
      vantorPackCatalog.map((p) => [demoText(vantorDemos[p.id]), vantorDemos[p.id].meaning]),
    ).toEqual([
      [
        "Um, call Shivon when I land at six, uh, no actually seven.",
        "Fastest. May miss unusual names.",
      ],
      ["Um, call Siobhan when I land at six, uh, no actually seven.", "Gets names right."],
      ["Call Siobhan when I land at six, no actually seven.", "Also takes out the ums."],
      ["Call Siobhan when I land at seven.", "Also fixes it when you change your mind."],
    ]);
    const marked = vantorPackCatalog.flatMap((p) =>
      vantorDemos[p.id].typed.filter((part) => part.marked).map((part) => part.text),
    );
    expect(marked).toEqual(["Shivon"]);
  });

  it("gives a pack every ability from its own index on", () => {
    const table = vantorPackCatalog.map((p) =>
      vantorAbilities.map((ability) => packHasAbility(p.id, ability.from)),
    );
    expect(table).toEqual([
      [false, false, false, false],
      [true, false, false, false],
      [true, true, true, false],
      [true, true, true, true],
    ]);
  });
});

describe("the derived states", () => {
  it.each([
    ["ready serving dictation", status({ phase: "ready", dictation: true }), true, false],
    ["ready for meetings", status({ phase: "ready", dictation: false }), false, true],
    ["loading while serving", status({ phase: "loading", dictation: true }), false, false],
    ["off", status({}), false, false],
  ])("%s", (_name, s, on, meetingsOnly) => {
    expect([isOn(s), isMeetingsOnly(s)]).toEqual([on, meetingsOnly]);
  });

  it.each([
    ["nothing installed", status({ packs: [pack("essential-clear")] }), false],
    [
      "installed and eligible",
      status({ installed: "essential-clear", packs: [pack("essential-clear")] }),
      true,
    ],
    [
      "installed, now ineligible",
      status({ installed: "essential-clear", packs: [pack("essential-clear", false)] }),
      false,
    ],
    ["installed without a status", status({ installed: "essential-clear" }), false],
  ])("can toggle: %s", (_name, s, expected) => {
    expect(canToggle(s)).toBe(expected);
  });
});

describe("formatVantorBytes", () => {
  it.each([
    [0, "0 MB"],
    [1, "1 MB"],
    [1_500_000, "2 MB"],
    [999_999_999, "1000 MB"],
    [1e9, "1.0 GB"],
    [3e9, "3.0 GB"],
    [1e12 - 1, "1000.0 GB"],
    [1e12, "1.0 TB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatVantorBytes(n)).toBe(text);
  });
});

describe("the phase texts", () => {
  it.each([
    ["off", "Off", "Off."],
    ["standby", "Off · Ready to start", "Off · Ready to start."],
    ["downloading", "Downloading", "Downloading AI models"],
    ["verifying", "Verifying files", "Verifying AI files"],
    ["installing", "Installing", "Installing AI files"],
    ["loading", "Getting ready", "Loading local AI"],
    ["checking", "Checking speed", "Checking performance"],
    ["ready", "On", "Ready for offline dictation."],
    ["failed", "Needs attention", "Setup didn’t finish."],
    ["mystery", "Off", "Off."],
    ["constructor", "Off", "Off."],
  ])("%s", (phase, label, summary) => {
    expect(vantorPhaseLabel(phase)).toBe(label);
    expect(vantorSummary(status({ phase }))).toBe(summary);
  });
});

describe("vantorSetupProgress", () => {
  const steps = ["Download & verify", "Install", "Loading AI models", "Speed check", "Ready"];

  it.each([
    [
      "downloading, nothing known yet",
      status({ phase: "downloading" }),
      null,
      "Downloading AI models",
      "Connecting to the download server…",
      0,
    ],
    [
      "downloading 1.5 MB of 3 GB",
      status({ phase: "downloading", downloadedBytes: 1_500_000, downloadBytes: 3e9 }),
      0,
      "Downloading AI models",
      "2 MB of 3.0 GB",
      0,
    ],
    [
      "downloading half",
      status({ phase: "downloading", downloadedBytes: 1.5e9, downloadBytes: 3e9 }),
      50,
      "Downloading AI models",
      "1.5 GB of 3.0 GB",
      0,
    ],
    [
      "downloaded past the total",
      status({ phase: "downloading", downloadedBytes: 4e9, downloadBytes: 3e9 }),
      100,
      "Downloading AI models",
      "4.0 GB of 3.0 GB",
      0,
    ],
    [
      "verifying with a total",
      status({ phase: "verifying", downloadedBytes: 2.97e9, downloadBytes: 3e9 }),
      99,
      "Verifying AI files",
      "Checking file integrity before continuing.",
      0,
    ],
    [
      "verifying without a total",
      status({ phase: "verifying" }),
      null,
      "Verifying AI files",
      "Checking file integrity before continuing.",
      0,
    ],
    [
      "installing ignores bytes",
      status({ phase: "installing", downloadedBytes: 1, downloadBytes: 2 }),
      null,
      "Installing AI files",
      "Unpacking the downloaded files.",
      1,
    ],
    [
      "loading",
      status({ phase: "loading" }),
      null,
      "Loading local AI",
      "Getting your on-device models ready.",
      2,
    ],
    [
      "checking",
      status({ phase: "checking" }),
      null,
      "Checking performance",
      "Warming up and running a real dictation speed check.",
      3,
    ],
    [
      "ready",
      status({ phase: "ready" }),
      null,
      "Ready for offline dictation",
      "All checks passed. Ready for offline dictation.",
      4,
    ],
    [
      "failed",
      status({ phase: "failed", downloadedBytes: 1, downloadBytes: 2 }),
      null,
      "Setup didn’t finish",
      "Retry to continue setup, or remove the downloaded files.",
      -1,
    ],
    ["off", status({ phase: "off" }), null, "Preparing Vantor", "", -1],
    ["an unknown phase", status({ phase: "rebooting" }), null, "Preparing Vantor", "", -1],
  ])("%s", (_name, s, percent, label, detail, currentStep) => {
    expect(vantorSetupProgress(s)).toEqual({ percent, label, detail, steps, currentStep });
  });
});
