// The legacy pill and bubble theme editor as plain operations: each takes the editor's state of
// one group and returns the next state with the store steps to run, in order.
import {
  type PartialTheme,
  type ThemeName,
  type ThemePreset,
  bubblePresets,
  bubbleThemeNames,
  bubbleThemeOf,
  cleanPresetName,
  customPresetId,
  findPreset,
  pillPresets,
  pillThemeNames,
  pillThemeOf,
  themeKeys,
  themesEqual,
} from "../../../overlay/styles";

export type EditorKind = "pill" | "bubble";

export interface CustomPreset extends ThemePreset {
  createdAt: number;
  updatedAt: number;
}

export interface EditorGroup {
  // A built-in id, a custom id, or "custom".
  selected: string;
  custom: CustomPreset[];
  // The selected preset's theme as last saved, for the unsaved-changes dot.
  saved: PartialTheme;
  // The group's current values.
  values: PartialTheme;
  nameInput: string;
}

export type StoreStep =
  { write: string; value: unknown } | { save: true } | { announce: string; value: unknown };

export interface EditorResult {
  group: EditorGroup;
  steps: StoreStep[];
}

export const CUSTOM_SELECTION = "custom";

export const editorKeys = {
  pill: {
    selected: "themePresetSelectedPill",
    custom: "themeCustomPillPresets",
    builtins: pillPresets,
    names: pillThemeNames,
    of: pillThemeOf,
  },
  bubble: {
    selected: "themePresetSelectedBubble",
    custom: "themeCustomBubblePresets",
    builtins: bubblePresets,
    names: bubbleThemeNames,
    of: bubbleThemeOf,
  },
} as const;

export const isBuiltin = (kind: EditorKind, id: string) =>
  findPreset(editorKeys[kind].builtins, id) !== undefined;
export const isCustom = (group: EditorGroup, id: string) =>
  group.custom.some((preset) => preset.id === id);

// The stored list as the editor uses it: entries without an id, a name or a theme are dropped.
export function readCustomPresets(raw: unknown): CustomPreset[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(
      (entry): entry is CustomPreset =>
        typeof entry === "object" &&
        entry !== null &&
        typeof entry.id === "string" &&
        entry.id !== "" &&
        typeof entry.name === "string" &&
        typeof entry.theme === "object" &&
        entry.theme !== null,
    )
    .map((entry) => ({
      id: entry.id,
      name: entry.name,
      theme: entry.theme,
      createdAt: Number(entry.createdAt) || 0,
      updatedAt: Number(entry.updatedAt) || 0,
    }));
}

// The theme a selection stands for: built-in first, then custom; "custom" (or an unknown id)
// keeps the current values.
export function presetTheme(kind: EditorKind, group: EditorGroup, id: string): PartialTheme {
  const preset = findPreset(editorKeys[kind].builtins, id) ?? findPreset(group.custom, id);
  return editorKeys[kind].of(preset ? preset.theme : group.values);
}

export function initialGroup(
  kind: EditorKind,
  selected: string,
  custom: CustomPreset[],
  values: PartialTheme,
): EditorGroup {
  const group = { selected, custom, values: editorKeys[kind].of(values), nameInput: "", saved: {} };
  return { ...group, saved: presetTheme(kind, group, selected) };
}

export const hasUnsavedChanges = (group: EditorGroup) => !themesEqual(group.values, group.saved);

const themeSteps = (values: PartialTheme): StoreStep[] => [
  ...(Object.entries(values) as [ThemeName, unknown][]).flatMap(([name, value]) => [
    { write: themeKeys[name], value },
    { announce: themeKeys[name], value },
  ]),
  { save: true },
];

export function changeValue(
  kind: EditorKind,
  group: EditorGroup,
  name: ThemeName,
  value: string | number,
): EditorResult {
  const next = { ...group, values: { ...group.values, [name]: value } };
  const steps: StoreStep[] = [
    { write: themeKeys[name], value },
    { save: true },
    { announce: themeKeys[name], value },
  ];
  if (isBuiltin(kind, group.selected)) {
    next.selected = CUSTOM_SELECTION;
    steps.push({ write: editorKeys[kind].selected, value: CUSTOM_SELECTION }, { save: true });
  }
  return { group: next, steps };
}

export function choosePreset(kind: EditorKind, group: EditorGroup, id: string): EditorResult {
  const theme = presetTheme(kind, group, id);
  return {
    group: { ...group, selected: id, saved: theme, values: { ...theme } },
    steps: [{ write: editorKeys[kind].selected, value: id }, ...themeSteps(theme)],
  };
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

const listSteps = (kind: EditorKind, custom: CustomPreset[], selected?: string): StoreStep[] => [
  { write: editorKeys[kind].custom, value: custom },
  ...(selected === undefined ? [] : [{ write: editorKeys[kind].selected, value: selected }]),
  { save: true },
];

export function savePreset(kind: EditorKind, group: EditorGroup, nowMs: number): EditorResult {
  const typed = cleanPresetName(group.nameInput);
  const theme = editorKeys[kind].of(group.values);
  const selectedCustom = findPreset(group.custom, group.selected);
  if (selectedCustom) {
    const renamed =
      typed !== "" &&
      !group.custom.some((p) => p.id !== selectedCustom.id && sameName(p.name, typed));
    const custom = group.custom.map((p) =>
      p.id === selectedCustom.id
        ? { ...p, name: renamed ? typed : p.name, theme, updatedAt: nowMs }
        : p,
    );
    return {
      group: { ...group, custom, saved: theme, nameInput: "" },
      steps: listSteps(kind, custom, selectedCustom.id),
    };
  }
  const name = typed || "Custom";
  const existing = group.custom.find((p) => sameName(p.name, name));
  let custom: CustomPreset[];
  let id: string;
  if (existing) {
    id = existing.id;
    custom = group.custom.map((p) => (p.id === id ? { ...p, theme, updatedAt: nowMs } : p));
  } else {
    id = customPresetId(name, nowMs);
    custom = [...group.custom, { id, name, theme, createdAt: nowMs, updatedAt: nowMs }];
  }
  return {
    group: { ...group, custom, selected: id, saved: theme, nameInput: "" },
    steps: listSteps(kind, custom, id),
  };
}

// Renames without the uniqueness check; does nothing without a custom selection or a name.
export function renamePreset(kind: EditorKind, group: EditorGroup, nowMs: number): EditorResult {
  const name = cleanPresetName(group.nameInput);
  if (!isCustom(group, group.selected) || name === "") return { group, steps: [] };
  const custom = group.custom.map((p) =>
    p.id === group.selected ? { ...p, name, updatedAt: nowMs } : p,
  );
  return { group: { ...group, custom, nameInput: "" }, steps: listSteps(kind, custom) };
}

export function deletePreset(kind: EditorKind, group: EditorGroup): EditorResult {
  if (!isCustom(group, group.selected)) return { group, steps: [] };
  const custom = group.custom.filter((p) => p.id !== group.selected);
  const chosen = choosePreset(
    kind,
    { ...group, custom, nameInput: "" },
    editorKeys[kind].builtins[0].id,
  );
  return { group: chosen.group, steps: [...listSteps(kind, custom), ...chosen.steps] };
}

export function resetPreset(kind: EditorKind, group: EditorGroup): EditorResult {
  const theme = presetTheme(kind, group, group.selected);
  return { group: { ...group, values: { ...theme } }, steps: themeSteps(theme) };
}

// The preset select's options: built-ins, custom presets, then "Custom".
export function presetOptions(kind: EditorKind, group: EditorGroup): [string, string][] {
  return [
    ...editorKeys[kind].builtins.map((p): [string, string] => [p.id, `${p.name} · Built-in`]),
    ...group.custom.map((p): [string, string] => [p.id, `${p.name} · Custom`]),
    [CUSTOM_SELECTION, "Custom"],
  ];
}
