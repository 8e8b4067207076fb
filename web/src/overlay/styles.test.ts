import { describe, expect, it } from "vitest";

import { FakeCore } from "../foundation/testing/fakeCore";
import {
  bubblePresets,
  customPresetId,
  loadActiveStyle,
  loadTheme,
  normalizeStyle,
  parseColor,
  pillPresets,
  presetList,
  themeDefaults,
  themesEqual,
  withAlpha,
} from "./styles";

const storeOf = (core: FakeCore) => core.window("visualizer").store("settings.json");

describe("loadActiveStyle", () => {
  it("a fresh store gets glide and the flag once; later starts keep what is stored", async () => {
    const core = new FakeCore().seed({ activeVisualizerStyle: "cat" });
    expect(await loadActiveStyle(storeOf(core))).toBe("glide");
    expect(core.steps()).toEqual([
      "set activeVisualizerStyle",
      "set glideVisualizerDefaultApplied",
      "save",
    ]);
    expect(core.saved).toMatchObject({
      activeVisualizerStyle: "glide",
      glideVisualizerDefaultApplied: true,
    });
    core.stored.set("activeVisualizerStyle", "cat");
    expect(await loadActiveStyle(storeOf(core))).toBe("cat");
    expect(core.steps()).toHaveLength(3);
  });

  it.each([
    ["ion", "glide"],
    [undefined, "glide"],
    [42, "glide"],
    ["winamp-tribute-2", "winamp-tribute-2"],
    ["original", "original"],
  ])("normalizeStyle(%o) is %s", (value, style) => {
    expect(normalizeStyle(value)).toBe(style);
  });
});

describe("theme", () => {
  it("reads stored values over the defaults, null counting as absent", async () => {
    const core = new FakeCore().seed({ themeBarColorLow: "#123456", themeActiveBg: null });
    const theme = await loadTheme(storeOf(core));
    expect(theme).toEqual({ ...themeDefaults, barColorLow: "#123456" });
  });

  it("the modern presets equal the defaults", () => {
    const modern = { ...pillPresets[0].theme, ...bubblePresets[0].theme };
    expect(themesEqual(modern, themeDefaults)).toBe(true);
    expect(pillPresets).toHaveLength(11);
    expect(bubblePresets).toHaveLength(11);
  });

  it("presetList drops broken and repeated entries and never comes back empty", () => {
    const list = presetList(
      [
        { id: "a", name: "A", theme: {} },
        { id: "a", name: "Again", theme: {} },
        { id: "", name: "No id", theme: {} },
        { id: "b", name: "B" },
      ],
      "pill",
    );
    expect(list.map((p) => p.name)).toEqual(["A"]);
    const fallback = presetList([], "bubble");
    expect(fallback).toEqual([
      {
        id: "default-bubble",
        name: "Default",
        theme: expect.objectContaining({ bubbleBg: "#ffffff" }),
      },
    ]);
  });

  it.each([
    ["  My Theme!! ", "custom-my-theme-1000"],
    ["!!!", "custom-theme-1000"],
    ["Ünïcode  Ok", "custom-n-code-ok-1000"],
  ])("customPresetId(%o)", (name, id) => {
    expect(customPresetId(name, 1000)).toBe(id);
  });

  it.each([
    ["rgba(94,94,94,1)", { colour: "#5e5e5e", alpha: 1 }],
    ["rgb(0, 0, 0)", { colour: "#000000", alpha: 1 }],
    ["rgba(255,255,255,0.25)", { colour: "#ffffff", alpha: 0.25 }],
    ["rgba(1,2,3,7)", { colour: "#010203", alpha: 1 }],
    ["#ABC", { colour: "#ABC", alpha: 1 }],
    ["rebeccapurple", { colour: "#111111", alpha: 1 }],
    ["rgb(1,2)", { colour: "#111111", alpha: 1 }],
  ])("parseColor(%o)", (text, parsed) => {
    expect(parseColor(text, "#111111")).toEqual(parsed);
  });

  it.each([
    ["#abc", 0.5, "rgba(170,187,204,0.5)"],
    ["#abc", 1, "#abc"],
    ["#abc", undefined, "#abc"],
    ["#102030", -1, "rgba(16,32,48,0)"],
    ["#zz2030", 0.5, "rgba(0,32,48,0.5)"],
  ] as const)("withAlpha(%s, %o)", (hex, alpha, text) => {
    expect(withAlpha(hex, alpha)).toBe(text);
  });
});
