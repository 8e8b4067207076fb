// @vitest-environment happy-dom
import { colord } from "colord";
import { describe, expect, it } from "vitest";

import {
  type Appearance,
  appearanceDefaults,
  appearanceFromStored,
  applyAppearance,
  editAppearance,
  hslToHex,
  loadAppearance,
  placeColorPanel,
  saveAppearance,
} from "./appearance";
import { FakeCore } from "./testing/fakeCore";
import { useFakeCore } from "./testing/useFakeCore";

describe("hslToHex", () => {
  it.each([
    [0, 100, 50, "#ff0000"],
    [120, 100, 25, "#008000"],
    [-120, 100, 50, "#0000ff"],
    [480, 100, 50, "#00ff00"],
    [200, 150, -5, "#000000"],
    [33, 0, 50, "#808080"],
  ])("hslToHex(%d, %d, %d) is %s", (h, s, l, hex) => {
    expect(hslToHex(h, s, l)).toBe(hex);
  });

  it("agrees with colord across the wheel", () => {
    for (let h = 0; h < 360; h += 7) {
      for (const [s, l] of [
        [72, 48],
        [30, 80],
        [100, 10],
      ]) {
        expect(hslToHex(h, s, l), `${h} ${s} ${l}`).toBe(colord({ h, s, l }).toHex());
      }
    }
  });
});

describe("loadAppearance", () => {
  it.each<[string, Record<string, unknown>, Partial<Appearance>]>([
    ["an empty store gives the defaults", {}, appearanceDefaults],
    [
      "an older hue stands in for the tint and the accent",
      { appearanceTintHue: 200 },
      { tintColor: hslToHex(200, 72, 48), accentColor: hslToHex(200, 72, 48) },
    ],
    [
      "a hue beyond the wheel is clamped",
      { appearanceTintHue: 400 },
      { tintColor: hslToHex(360, 72, 48) },
    ],
    [
      "a valid tint wins over the hue, lower-cased",
      { appearanceTintColor: "#ABCDEF", appearanceTintHue: 10 },
      { tintColor: "#abcdef" },
    ],
    [
      "an invalid tint without hue is the default",
      { appearanceTintColor: "#abc" },
      { tintColor: "#6550ff" },
    ],
    ["opacity above 100 is clamped", { appearanceTintOpacity: 140 }, { tintOpacity: 100 }],
    ["opacity is not rounded", { appearanceTintOpacity: 33.5 }, { tintOpacity: 33.5 }],
    [
      "a text opacity falls to the older intensity",
      { appearanceTintOpacity: "40", appearanceTintIntensity: 60 },
      { tintOpacity: 60 },
    ],
    [
      "a text opacity without intensity is 25",
      { appearanceTintOpacity: "40" },
      { tintOpacity: 25 },
    ],
    [
      "a NaN intensity does not count",
      { appearanceTintIntensity: Number.NaN },
      { tintOpacity: 25 },
    ],
    ["light reads as dark", { appearanceChromeTheme: "light" }, { chromeTheme: "dark" }],
    [
      "high contrast stays",
      { appearanceChromeTheme: "highContrast" },
      { chromeTheme: "highContrast" },
    ],
    [
      "an unlinked accent of its own",
      { appearanceAccentColor: "#00FF00", appearanceAccentLinked: false },
      { accentColor: "#00ff00", accentLinked: false },
    ],
    [
      "a linked flag that is no boolean is true",
      { appearanceAccentLinked: "no" },
      { accentLinked: true },
    ],
  ])("%s", async (_name, stored, expected) => {
    const core = new FakeCore().seed(stored);
    expect(await loadAppearance(core.window("main").store("settings.json"))).toMatchObject(
      expected,
    );
    expect(appearanceFromStored(stored)).toMatchObject(expected);
  });
});

describe("saving and applying", () => {
  const fake = useFakeCore();

  it("saves only the given fields, normalised", async () => {
    await saveAppearance({ tintColor: "#ABCDEF", tintOpacity: 140.4, accentColor: "nope" });
    expect(fake.core.saved).toEqual({
      appearanceTintColor: "#abcdef",
      appearanceTintOpacity: 100,
      appearanceAccentColor: "#6550ff",
    });
  });

  it("writes the document state", () => {
    const root = document.createElement("html");
    applyAppearance(
      {
        chromeTheme: "highContrast",
        tintColor: "#102030",
        tintOpacity: 150,
        accentColor: "#ffffff",
        accentLinked: true,
      },
      { chromeTintLayer: false },
      root,
    );
    const v = (name: string) => root.style.getPropertyValue(name);
    expect(root.getAttribute("data-chrome-theme")).toBe("highContrast");
    expect(root.getAttribute("data-chrome-tint")).toBe("off");
    expect([
      v("--window-chrome-tint-r"),
      v("--window-chrome-tint-g"),
      v("--window-chrome-tint-b"),
    ]).toEqual(["16", "32", "48"]);
    expect([
      v("--windows-glass-tint-r"),
      v("--windows-glass-tint-g"),
      v("--windows-glass-tint-b"),
    ]).toEqual(["11", "22", "34"]);
    // Linked: the accent is the tint, not the stored accent.
    expect([v("--accent-r"), v("--accent-g"), v("--accent-b")]).toEqual(["16", "32", "48"]);
    expect(v("--window-chrome-tint-opacity")).toBe("1");
    expect(v("--window-chrome-transparency")).toBe("1");

    applyAppearance(
      { ...appearanceDefaults, tintColor: "bad", accentLinked: false, accentColor: "#000000" },
      {},
      root,
    );
    expect(root.hasAttribute("data-chrome-tint")).toBe(false);
    expect(v("--window-chrome-tint-r")).toBe("101");
    expect(v("--accent-r")).toBe("0");
  });

  it.each([
    [
      "tint while linked writes both colours and announces the tint",
      { control: "tint", color: "#112233" },
      ["set appearanceTintColor", "set appearanceAccentColor", "save", "emit setting-changed"],
      { key: "appearanceTintColor", value: "#112233" },
    ],
    [
      "accent unlinks",
      { control: "accent", color: "#445566" },
      ["set appearanceAccentColor", "set appearanceAccentLinked", "save", "emit setting-changed"],
      { key: "appearanceAccentColor", value: "#445566" },
    ],
    [
      "match tint on takes the tint as accent",
      { control: "matchTint", on: true },
      ["set appearanceAccentColor", "set appearanceAccentLinked", "save", "emit setting-changed"],
      { key: "appearanceAccentLinked", value: true },
    ],
    [
      "theme also tells the native frame",
      { control: "theme", chromeTheme: "highContrast" },
      [
        "set appearanceChromeTheme",
        "save",
        "emit setting-changed",
        "invoke sync_native_window_chrome",
      ],
      { key: "appearanceChromeTheme", value: "highContrast" },
    ],
  ] as const)("%s", async (_name, edit, steps, announced) => {
    let shown: Appearance | undefined;
    const current = { ...appearanceDefaults, accentLinked: edit.control !== "matchTint" };
    fake.core.note("edit");
    const next = await editAppearance(current, edit, (a) => {
      shown = a;
      fake.core.note("shown");
    });
    await Promise.resolve();
    expect(fake.core.steps()).toEqual(["edit", "shown", ...steps]);
    expect(shown).toEqual(next);
    expect(fake.core.recorded.find((r) => r.kind === "emit")).toMatchObject({ payload: announced });
  });

  it("a failed save puts the screen back and announces nothing", async () => {
    fake.core.failStore("save");
    const shown: number[] = [];
    await expect(
      editAppearance(appearanceDefaults, { control: "opacity", tintOpacity: 70 }, (a) =>
        shown.push(a.tintOpacity),
      ),
    ).rejects.toBe("store failed");
    expect(shown).toEqual([70, 25]);
    expect(fake.core.steps()).toEqual(["set appearanceTintOpacity"]);
  });
});

describe("placeColorPanel", () => {
  const button = (left: number, top: number) => ({ left, top, right: left + 24, bottom: top + 24 });
  it.each([
    ["below when it fits", button(100, 20), 800, 600, { left: 10, top: 54 }],
    ["above near the bottom", button(400, 500), 800, 600, { left: 290, top: 302 }],
    ["clamped to the right edge", button(780, 20), 800, 600, { left: 546, top: 54 }],
    [
      "a short window clamps inside, below when roomier",
      button(100, 100),
      800,
      300,
      { left: 10, top: 102 },
    ],
    [
      "a short window clamps inside, above when roomier",
      button(100, 170),
      800,
      300,
      { left: 10, top: 10 },
    ],
  ])("%s", (_name, box, width, height, expected) => {
    expect(placeColorPanel(box, width, height)).toEqual(expected);
  });
});
