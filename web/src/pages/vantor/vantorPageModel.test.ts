import { describe, expect, it } from "vitest";

import {
  type OfflineStatus,
  type PackStatus,
  formatVantorBytes,
  initialOfflineStatus,
  vantorPackCatalog,
} from "./vantorModel";
import {
  confirmation,
  fitIndicator,
  goControl,
  knobStretch,
  packOnDisk,
  setupPanel,
  shownPack,
  sliderFraction,
  stopAfterKey,
  stopAt,
} from "./vantorPageModel";

const IDS = vantorPackCatalog.map((p) => p.id);
const [QUICK, CLEAR, NATURAL, POLISHED] = IDS;

const packStatus = (id: string, patch: Partial<PackStatus> = {}): PackStatus => ({
  id,
  downloadBytes: 3e9,
  downloaded: false,
  cachedBytes: 0,
  removableBytes: 0,
  eligible: true,
  reason: "",
  ...patch,
});

const status = (patch: Partial<OfflineStatus>): OfflineStatus => ({
  ...initialOfflineStatus,
  ...patch,
});

// Pack statuses from one eligibility flag per catalog entry.
const eligibility = (...flags: boolean[]) =>
  flags.map((eligible, at) => packStatus(IDS[at], { eligible }));

describe("the shown pack", () => {
  it.each([
    ["nothing known", null, status({}), CLEAR],
    ["the user's choice wins", NATURAL, status({ pack: POLISHED, installed: QUICK }), NATURAL],
    ["then the engine's pack", null, status({ pack: POLISHED, installed: QUICK }), POLISHED],
    ["then the installed one", null, status({ installed: QUICK }), QUICK],
    ["all eligible", null, status({ packs: eligibility(true, true, true, true) }), CLEAR],
    [
      "Clear eligible, Quick not",
      null,
      status({ packs: eligibility(false, true, true, true) }),
      CLEAR,
    ],
    [
      "Clear ineligible: the first eligible",
      null,
      status({ packs: eligibility(false, false, true, true) }),
      NATURAL,
    ],
    [
      "Clear ineligible, Quick eligible",
      null,
      status({ packs: eligibility(true, false, false, false) }),
      QUICK,
    ],
    [
      "none eligible: still Clear",
      null,
      status({ packs: eligibility(false, false, false, false) }),
      CLEAR,
    ],
    [
      "the fallback does not beat the installed pack",
      null,
      status({ installed: POLISHED, packs: eligibility(true, false, true, true) }),
      POLISHED,
    ],
    ["an unknown choice shows Clear", "essential-gone", status({}), CLEAR],
    ["an unknown engine pack shows Clear", null, status({ pack: "future-pack" }), CLEAR],
  ])("%s", (_name, choice, s, expected) => {
    expect(shownPack(choice, s).id).toBe(expected);
  });
});

describe("the fit indicator", () => {
  it.each([
    [[], true, "Checking what this computer can run…"],
    [
      eligibility(false, false, false, false),
      false,
      "This computer doesn’t have enough power for Vantor",
    ],
    [eligibility(true, false, false, false), false, "This computer can run Quick"],
    [eligibility(true, true, false, false), false, "This computer can run Quick and Clear"],
    [
      eligibility(false, true, true, true),
      false,
      "This computer can run Clear, Natural and Polished",
    ],
    [eligibility(true, false, true, false), false, "This computer can run Quick and Natural"],
    [eligibility(true, true, true, true), true, "This computer can run all four"],
  ])("%#", (packs, fits, text) => {
    expect(fitIndicator(status({ packs }))).toEqual({ fits, text });
  });
});

describe("the go control", () => {
  const clear = vantorPackCatalog[1];
  const on = { phase: "ready", dictation: true } as const;

  it("says it is checking before the pack's status is known", () => {
    expect(goControl(clear, status({}), false)).toEqual({
      kind: "checking",
      label: "Checking your computer…",
    });
  });

  it("explains an ineligible pack with its reason", () => {
    const s = status({ packs: [packStatus(CLEAR, { eligible: false, reason: "Needs 8 GB" })] });
    expect(goControl(clear, s, false)).toEqual({
      kind: "ineligible",
      text: "Your computer doesn’t have enough power for Clear. Pick a smaller one to use Vantor.",
      tooltip: "Needs 8 GB",
    });
  });

  it("says the running pack is on instead of offering it", () => {
    const s = status({ ...on, pack: CLEAR, packs: [packStatus(CLEAR, { downloaded: true })] });
    expect(goControl(clear, s, false)).toEqual({
      kind: "on",
      text: "Clear is on. Turn it off with the Vantor switch in the sidebar.",
    });
  });

  const ready = "It’s already on your computer, so no internet is needed.";
  const fresh = "About 3 minutes, one time";
  it.each([
    ["off, downloaded", {}, { downloaded: true }, "Turn on Clear", ready, false],
    ["off, installed", { installed: CLEAR }, {}, "Turn on Clear", ready, false],
    ["off, partial", {}, { cachedBytes: 5 }, "Finish downloading Clear", fresh, true],
    ["off, neither", {}, {}, "Get Clear and turn on", fresh, true],
    [
      "on with another, downloaded",
      { ...on, pack: QUICK },
      { downloaded: true },
      "Switch to Clear",
      ready,
      false,
    ],
    [
      "on with another, partial",
      { ...on, pack: QUICK },
      { cachedBytes: 5 },
      "Finish downloading Clear",
      fresh,
      true,
    ],
    ["on with another, neither", { ...on, pack: QUICK }, {}, "Get Clear and turn on", fresh, true],
    [
      "ready for meetings, downloaded",
      { phase: "ready", pack: CLEAR },
      { downloaded: true },
      "Turn on Clear",
      ready,
      false,
    ],
  ] as const)("%s", (_name, patch, pack, label, hint, download) => {
    for (const busy of [false, true]) {
      const s = status({ ...patch, packs: [packStatus(CLEAR, pack)] });
      expect(goControl(clear, s, busy)).toEqual({
        kind: "start",
        label,
        downloaded: !download,
        disabled: busy,
        hint,
        args: { pack: CLEAR, download },
      });
    }
  });
});

describe("the pack's files on disk", () => {
  const clear = vantorPackCatalog[1];
  const shared = "Another downloaded choice uses the same files. Remove that one first.";
  it.each([
    ["no status", status({}), false, null],
    ["nothing on disk", status({ packs: [packStatus(CLEAR)] }), false, null],
    [
      "installed, nothing cached",
      status({ installed: CLEAR, packs: [packStatus(CLEAR)] }),
      false,
      { onDisk: true, remove: null },
    ],
    [
      "partial download",
      status({ packs: [packStatus(CLEAR, { cachedBytes: 9, removableBytes: 9 })] }),
      false,
      { onDisk: false, disabled: false },
    ],
    [
      "downloaded",
      status({
        packs: [packStatus(CLEAR, { downloaded: true, cachedBytes: 9, removableBytes: 9 })],
      }),
      false,
      { onDisk: true, disabled: false },
    ],
    [
      "while busy",
      status({ packs: [packStatus(CLEAR, { cachedBytes: 9, removableBytes: 9 })] }),
      true,
      { onDisk: false, disabled: true },
    ],
    [
      "while in progress",
      status({
        phase: "loading",
        packs: [packStatus(CLEAR, { cachedBytes: 9, removableBytes: 9 })],
      }),
      false,
      { onDisk: false, disabled: true },
    ],
    [
      "all files shared",
      status({ packs: [packStatus(CLEAR, { downloaded: true, cachedBytes: 9 })] }),
      false,
      { onDisk: true, disabled: true, tooltip: shared },
    ],
  ])("%s", (_name, s, busy, expected) => {
    const shown = packOnDisk(clear, s, busy);
    if (expected === null || !("disabled" in expected)) {
      expect(shown).toEqual(expected);
      return;
    }
    expect(shown?.onDisk).toBe(expected.onDisk);
    expect(shown?.remove?.disabled).toBe(expected.disabled);
    expect(shown?.remove?.tooltip).toBe("tooltip" in expected ? expected.tooltip : undefined);
  });
});

describe("the setup panel", () => {
  it.each([
    [
      "downloading, size unknown",
      status({ phase: "downloading" }),
      "Step 1 of 4",
      "AI models download",
      true,
      100,
      "Pause",
    ],
    [
      "downloading 1.5 MB of 3 GB",
      status({ phase: "downloading", downloadedBytes: 1_500_000, downloadBytes: 3e9 }),
      "0% downloaded",
      "AI models download",
      false,
      0,
      "Pause",
    ],
    [
      "verifying",
      status({ phase: "verifying", downloadedBytes: 3e9, downloadBytes: 3e9 }),
      "100% downloaded",
      "Vantor setup",
      false,
      100,
      "Cancel",
    ],
    [
      "installing",
      status({ phase: "installing" }),
      "Step 2 of 4",
      "Vantor setup",
      true,
      100,
      "Cancel",
    ],
    ["loading", status({ phase: "loading" }), "Step 3 of 4", "Vantor setup", true, 100, "Cancel"],
    ["checking", status({ phase: "checking" }), "Step 4 of 4", "Vantor setup", true, 100, "Cancel"],
    ["failed", status({ phase: "failed" }), "Needs attention", "Vantor setup", false, 100, null],
  ])("%s", (_name, s, headRight, barLabel, indeterminate, fillPercent, stopLabel) => {
    expect(setupPanel(s)).toMatchObject({
      headRight,
      barLabel,
      indeterminate,
      fillPercent,
      stopLabel,
    });
  });

  it("reads the size and the percent while downloading", () => {
    const panel = setupPanel(
      status({ phase: "downloading", downloadedBytes: 1_500_000, downloadBytes: 3e9 }),
    );
    expect([panel.percent, panel.valueText, panel.detail]).toEqual([
      0,
      "Downloading AI models. 2 MB of 3.0 GB",
      "2 MB of 3.0 GB",
    ]);
    expect(setupPanel(status({ phase: "downloading" })).detail).toBe(
      "Connecting to the download server…",
    );
  });

  it.each([
    ["the core's error", "Disk full", "Disk full"],
    ["the detail without one", null, "Retry to continue setup, or remove the downloaded files."],
  ])("a failure shows %s", (_name, error, alert) => {
    const panel = setupPanel(status({ phase: "failed", error }));
    expect([panel.offLine, panel.alert, panel.detail]).toEqual([
      "Vantor is off. Regular online dictation is available.",
      alert,
      null,
    ]);
  });

  it.each([
    ["no pack: no retry", {}, null],
    [
      "nothing on disk: downloads",
      { pack: CLEAR, packs: [packStatus(CLEAR)] },
      { pack: CLEAR, download: true },
    ],
    ["no pack status: downloads", { pack: CLEAR }, { pack: CLEAR, download: true }],
    [
      "downloaded: no download",
      { pack: CLEAR, packs: [packStatus(CLEAR, { downloaded: true })] },
      { pack: CLEAR, download: false },
    ],
    ["installed: no download", { pack: CLEAR, installed: CLEAR }, { pack: CLEAR, download: false }],
    [
      "another installed: downloads",
      { pack: CLEAR, installed: QUICK },
      { pack: CLEAR, download: true },
    ],
  ])("retry: %s", (_name, patch, retry) => {
    expect(setupPanel(status({ phase: "failed", ...patch })).retry).toEqual(retry);
  });
});

describe("the confirmations", () => {
  it("removing all turns everything off", () => {
    expect(confirmation({ kind: "remove-all" }, status({}), formatVantorBytes)).toEqual({
      title: "Remove all Vantor AI?",
      text: "This turns Vantor off and removes every downloaded AI from your computer, including unfinished downloads. Your notes, dictionary, and settings stay.",
      note: null,
      action: "Turn off and remove all",
      command: { name: "offline_remove" },
    });
  });

  it.each([
    ["off", { phase: "off", pack: NATURAL }, false],
    ["failed", { phase: "failed", pack: NATURAL }, false],
    ["ready with it", { phase: "ready", pack: NATURAL }, true],
    ["loading it", { phase: "loading", pack: NATURAL }, true],
    ["ready with another", { phase: "ready", pack: QUICK }, false],
  ])("removing one while %s", (_name, patch, using) => {
    const natural = packStatus(NATURAL, { removableBytes: 2_500_000_000 });
    const model = confirmation(
      { kind: "remove-one", packStatus: natural },
      status(patch),
      formatVantorBytes,
    );
    expect(model).toEqual({
      title: "Remove Natural from this computer?",
      text: "This frees 2.5 GB. Anything another downloaded choice also uses stays. You can download Natural again anytime.",
      note: using ? "Natural is in use, so Vantor turns off first." : null,
      action: using ? "Turn off and remove" : "Remove",
      command: { name: "offline_remove_pack", args: { pack: NATURAL } },
    });
  });

  it("a missing size reads as nothing freed", () => {
    const partial = { ...packStatus(CLEAR), removableBytes: undefined as unknown as number };
    const model = confirmation(
      { kind: "remove-one", packStatus: partial },
      status({}),
      formatVantorBytes,
    );
    expect(model.text).toMatch(/^This frees 0 MB\./);
  });
});

describe("the slider's arithmetic", () => {
  // A 400 px slider at x 100: the first and last stops' centres are at 150 and 450.
  it.each([
    [100, 0, 0],
    [150, 0, 0],
    [199, 49 / 300, 0],
    [201, 51 / 300, 1],
    [300, 0.5, 2],
    [449, 299 / 300, 3],
    [450, 1, 3],
    [600, 1, 3],
  ])("x %d maps to %f, stop %d", (x, fraction, stop) => {
    expect(sliderFraction(x, 100, 400)).toBeCloseTo(fraction, 6);
    expect(stopAt(sliderFraction(x, 100, 400))).toBe(stop);
  });

  it("a slider with no width maps everything to the first stop", () => {
    expect(sliderFraction(300, 100, 0)).toBe(0);
  });

  it.each([
    [1, 10, 0.018],
    [-10, 10, 0.18],
    [1, 7, 0.026],
    [19, 10, 0.342],
    [20, 10, 0.35],
    [500, 1, 0.35],
    [5, 0, 0.35],
    [0, 0, 0],
  ])("a move of %d px in %d ms stretches the knob by %f", (dx, dt, stretch) => {
    expect(knobStretch(dx, dt)).toBe(stretch);
  });

  it.each([
    [0, "ArrowLeft", 0],
    [0, "ArrowDown", 0],
    [0, "ArrowRight", 1],
    [2, "ArrowUp", 3],
    [3, "ArrowRight", 3],
    [3, "ArrowUp", 3],
    [3, "ArrowLeft", 2],
    [1, "Enter", null],
    [1, "Home", null],
  ])("from stop %d, %s goes to %s", (index, key, next) => {
    expect(stopAfterKey(index, key)).toBe(next);
  });
});
