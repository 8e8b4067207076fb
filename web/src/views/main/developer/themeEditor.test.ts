import { describe, expect, it } from "vitest";

import {
  bubblePresets,
  customPresetId,
  cleanPresetName,
  pillPresets,
  pillThemeOf,
  themeKeys,
} from "../../../overlay/styles";
import {
  type CustomPreset,
  type EditorGroup,
  type EditorKind,
  type EditorResult,
  changeValue,
  choosePreset,
  deletePreset,
  hasUnsavedChanges,
  initialGroup,
  presetOptions,
  renamePreset,
  resetPreset,
  savePreset,
} from "./themeEditor";

const NOW = 1_700_000_000_000;
const modern = pillThemeOf(pillPresets[0].theme);
const classic = pillThemeOf(pillPresets[1].theme);
const mine: CustomPreset = {
  id: "custom-mine-1",
  name: "Mine",
  theme: { ...modern, idleBg: "#123456" },
  createdAt: 1,
  updatedAt: 1,
};
const other: CustomPreset = { ...mine, id: "custom-other-2", name: "Other", theme: classic };

const start = (selected: string, custom: CustomPreset[] = [], values = modern, nameInput = "") => ({
  ...initialGroup("pill", selected, custom, values),
  nameInput,
});

const pillKeys = Object.keys(modern).map((name) => themeKeys[name as keyof typeof themeKeys]);
const written = (result: EditorResult) =>
  result.steps.flatMap((s) => ("write" in s ? [s.write] : []));
const saves = (result: EditorResult) => result.steps.filter((s) => "save" in s).length;
const announced = (result: EditorResult) =>
  result.steps.flatMap((s) => ("announce" in s ? [s.announce] : []));

interface Case {
  name: string;
  group: EditorGroup;
  act: (g: EditorGroup) => EditorResult;
  selected: string | RegExp;
  custom: string[];
  writes: string[];
  saves: number;
  announces: string[];
  dot: boolean;
}

const cases: Case[] = [
  {
    name: "an edit under a built-in preset selects custom and shows the dot",
    group: start("sondrel-modern"),
    act: (g) => changeValue("pill", g, "idleBg", "#ff0000"),
    selected: "custom",
    custom: [],
    writes: ["themeIdleBg", "themePresetSelectedPill"],
    saves: 2,
    announces: ["themeIdleBg"],
    dot: true,
  },
  {
    name: "an edit under a custom preset keeps it selected",
    group: start(mine.id, [mine], mine.theme),
    act: (g) => changeValue("pill", g, "idleOpacity", 0.5),
    selected: mine.id,
    custom: ["Mine"],
    writes: ["themeIdleOpacity"],
    saves: 1,
    announces: ["themeIdleOpacity"],
    dot: true,
  },
  {
    name: "choosing a built-in writes the selection, then every key, then saves once",
    group: start("custom", [], { ...modern, idleBg: "#ff0000" }),
    act: (g) => choosePreset("pill", g, "sondrel-classic"),
    selected: "sondrel-classic",
    custom: [],
    writes: ["themePresetSelectedPill", ...pillKeys],
    saves: 1,
    announces: pillKeys,
    dot: false,
  },
  {
    name: "choosing a custom preset applies its theme",
    group: start("sondrel-modern", [mine]),
    act: (g) => choosePreset("pill", g, mine.id),
    selected: mine.id,
    custom: ["Mine"],
    writes: ["themePresetSelectedPill", ...pillKeys],
    saves: 1,
    announces: pillKeys,
    dot: false,
  },
  {
    name: "Save with an empty name and no custom selection adds the preset Custom",
    group: start("custom", [], { ...modern, idleBg: "#ff0000" }),
    act: (g) => savePreset("pill", g, NOW),
    selected: `custom-custom-${NOW}`,
    custom: ["Custom"],
    writes: ["themeCustomPillPresets", "themePresetSelectedPill"],
    saves: 1,
    announces: [],
    dot: false,
  },
  {
    name: "Save with an empty name overwrites an existing Custom in any case",
    group: start("sondrel-modern", [{ ...mine, id: "custom-custom-5", name: "cUSTOM" }]),
    act: (g) => savePreset("pill", g, NOW),
    selected: "custom-custom-5",
    custom: ["cUSTOM"],
    writes: ["themeCustomPillPresets", "themePresetSelectedPill"],
    saves: 1,
    announces: [],
    dot: false,
  },
  {
    name: "Save under a built-in with a messy name adds a cleaned, slugged preset",
    group: start("sondrel-classic", [mine], classic, "  Late   Night!! "),
    act: (g) => savePreset("pill", g, NOW),
    selected: `custom-late-night-${NOW}`,
    custom: ["Mine", "Late Night!!"],
    writes: ["themeCustomPillPresets", "themePresetSelectedPill"],
    saves: 1,
    announces: [],
    dot: false,
  },
  {
    name: "Save with a custom selection renames it to a free name",
    group: start(mine.id, [mine, other], mine.theme, " Brand  new "),
    act: (g) => savePreset("pill", g, NOW),
    selected: mine.id,
    custom: ["Brand new", "Other"],
    writes: ["themeCustomPillPresets", "themePresetSelectedPill"],
    saves: 1,
    announces: [],
    dot: false,
  },
  {
    name: "Save with a custom selection keeps its name when another preset has it",
    group: start(mine.id, [mine, other], mine.theme, "OTHER"),
    act: (g) => savePreset("pill", g, NOW),
    selected: mine.id,
    custom: ["Mine", "Other"],
    writes: ["themeCustomPillPresets", "themePresetSelectedPill"],
    saves: 1,
    announces: [],
    dot: false,
  },
  {
    name: "Rename does not check uniqueness",
    group: start(mine.id, [mine, other], mine.theme, "other"),
    act: (g) => renamePreset("pill", g, NOW),
    selected: mine.id,
    custom: ["other", "Other"],
    writes: ["themeCustomPillPresets"],
    saves: 1,
    announces: [],
    dot: false,
  },
  {
    name: "Rename with an empty name does nothing",
    group: start(mine.id, [mine], mine.theme, "   "),
    act: (g) => renamePreset("pill", g, NOW),
    selected: mine.id,
    custom: ["Mine"],
    writes: [],
    saves: 0,
    announces: [],
    dot: false,
  },
  {
    name: "Delete removes the preset, writes the list, then chooses the first built-in",
    group: start(mine.id, [mine, other], mine.theme),
    act: (g) => deletePreset("pill", g),
    selected: "sondrel-modern",
    custom: ["Other"],
    writes: ["themeCustomPillPresets", "themePresetSelectedPill", ...pillKeys],
    saves: 2,
    announces: pillKeys,
    dot: false,
  },
  {
    name: "Delete under a built-in does nothing",
    group: start("sondrel-modern", [mine]),
    act: (g) => deletePreset("pill", g),
    selected: "sondrel-modern",
    custom: ["Mine"],
    writes: [],
    saves: 0,
    announces: [],
    dot: false,
  },
  {
    name: "Reset goes back to the selected preset's saved theme",
    group: changeValue("pill", start(mine.id, [mine], mine.theme), "barColorLow", "#fff").group,
    act: (g) => resetPreset("pill", g),
    selected: mine.id,
    custom: ["Mine"],
    writes: pillKeys,
    saves: 1,
    announces: pillKeys,
    dot: false,
  },
  {
    name: "Reset under custom keeps the current values",
    group: start("custom", [], { ...modern, idleBg: "#abcdef" }),
    act: (g) => resetPreset("pill", g),
    selected: "custom",
    custom: [],
    writes: pillKeys,
    saves: 1,
    announces: pillKeys,
    dot: false,
  },
];

describe("the theme editor's operations", () => {
  it.each(cases)("$name", (c) => {
    const result = c.act(c.group);
    expect(result.group.selected).toEqual(c.selected);
    expect(result.group.custom.map((p) => p.name)).toEqual(c.custom);
    expect(written(result)).toEqual(c.writes);
    expect(saves(result)).toBe(c.saves);
    expect(announced(result)).toEqual(c.announces);
    expect(hasUnsavedChanges(result.group)).toBe(c.dot);
    if (result.steps.length > 0) expect(result.group.nameInput).toBe("");
  });

  it("stores what it shows: the written list, selection and values", () => {
    const result = savePreset("pill", start("custom", [], { ...modern, idleBg: "#ff0000" }), NOW);
    const list = result.steps.find((s) => "write" in s && s.write === "themeCustomPillPresets");
    expect(list).toEqual({
      write: "themeCustomPillPresets",
      value: [
        {
          id: `custom-custom-${NOW}`,
          name: "Custom",
          theme: { ...modern, idleBg: "#ff0000" },
          createdAt: NOW,
          updatedAt: NOW,
        },
      ],
    });
    const chosen = choosePreset("pill", start("custom"), "sondrel-classic");
    const idle = chosen.steps.find((s) => "write" in s && s.write === "themeIdleBg");
    expect(idle).toEqual({ write: "themeIdleBg", value: "rgba(0,0,0,0.7)" });
  });

  it("a saved rename takes the current values and the time", () => {
    const edited = changeValue("pill", start(mine.id, [mine], mine.theme), "idleBg", "#000111");
    const saved = savePreset("pill", { ...edited.group, nameInput: "x" }, NOW).group.custom[0];
    expect(saved).toMatchObject({ name: "x", createdAt: 1, updatedAt: NOW });
    expect(saved.theme.idleBg).toBe("#000111");
  });

  it.each<[EditorKind, string[]]>([
    ["pill", ["Sondrel Modern · Built-in", "Mine · Custom", "Custom"]],
    ["bubble", ["Sondrel Modern · Built-in", "Mine · Custom", "Custom"]],
  ])("the %s preset select lists built-ins, custom presets and Custom", (kind, expected) => {
    const group = initialGroup(kind, "custom", [mine], {});
    const labels = presetOptions(kind, group).map(([, label]) => label);
    const builtins = kind === "pill" ? pillPresets : bubblePresets;
    expect(labels).toHaveLength(builtins.length + 2);
    expect([labels[0], ...labels.slice(-2)]).toEqual(expected);
  });

  it("the bubble group writes its own keys", () => {
    const group = initialGroup("bubble", "sondrel-modern-bubble", [], bubblePresets[0].theme);
    const result = changeValue("bubble", group, "bubbleBg", "#222222");
    expect(written(result)).toEqual(["themeBubbleBg", "themePresetSelectedBubble"]);
    expect(written(deletePreset("bubble", group))).toEqual([]);
  });
});

describe("preset names and ids", () => {
  it.each([
    ["  My Theme!! ", `custom-my-theme-${NOW}`],
    ["!!!", `custom-theme-${NOW}`],
    ["Late\tNight 2", `custom-late-night-2-${NOW}`],
    ["Élan", `custom-lan-${NOW}`],
  ])("customPresetId(%j)", (name, id) => {
    expect(customPresetId(name, NOW)).toBe(id);
  });

  it.each([
    ["  Late   Night ", "Late Night"],
    ["a\t\nb", "a b"],
    ["   ", ""],
  ])("cleanPresetName(%j)", (name, cleaned) => {
    expect(cleanPresetName(name)).toBe(cleaned);
  });
});
