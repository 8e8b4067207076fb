// Pill styles and the sixteen theme values: the style list, its first-run default, presets and
// the colour helpers of the theme editor.
import type { Store } from "../foundation/bridge";

export const pillStyles = [
  { id: "original", name: "Original", description: "Classic waveform", detail: "Supports themes" },
  {
    id: "glide",
    name: "Sondrel Glide",
    description: "Color in motion",
    detail: "Signature preset",
  },
  {
    id: "cat",
    name: "Typing Cat",
    description: "A tropical typing companion",
    detail: "Double-size pill · 200 × 60",
  },
  {
    id: "afterglow",
    name: "Afterglow",
    description: "Light that lingers",
    detail: "Signature preset",
  },
  {
    id: "pebble",
    name: "Pebble",
    description: "Soft, expressive shapes",
    detail: "Signature preset",
  },
  {
    id: "mini",
    name: "Afterglow Mini",
    description: "Floating points of light",
    detail: "Signature preset",
  },
  {
    id: "calm",
    name: "Sondrel Calm",
    description: "A measured rhythm",
    detail: "Signature preset",
  },
  {
    id: "winamp-tribute-1",
    name: "Winamp Tribute 1",
    description: "Old-school spectrum bars",
    detail: "Retro tribute",
  },
  {
    id: "winamp-tribute-2",
    name: "Winamp Tribute 2",
    description: "Retro spectrum histogram",
    detail: "Retro tribute",
  },
] as const;

export type PillStyleId = (typeof pillStyles)[number]["id"];

export const studyStyles = [
  { id: "afterglow", name: "Afterglow", description: "Dot matrix · suspended, falling peaks" },
  { id: "pebble", name: "Pebble", description: "Soft shapes stretch into syllables" },
  {
    id: "mini",
    name: "Afterglow Mini",
    description: "Larger dots · quick body · slow-floating peaks",
  },
  { id: "ion", name: "Ion", description: "Suspended lights · soft motion trails · gentle descent" },
  {
    id: "calm",
    name: "Sondrel Calm",
    description: "Eight rounded bars · slow leftward drift · softened response",
  },
] as const;

export type StudyId = (typeof studyStyles)[number]["id"];

export const DEFAULT_STYLE: PillStyleId = "glide";
export const STYLE_KEY = "activeVisualizerStyle";
export const STYLE_DEFAULT_APPLIED_KEY = "glideVisualizerDefaultApplied";

export function pillSize(style: PillStyleId): { width: number; height: number } {
  return style === "cat" ? { width: 200, height: 60 } : { width: 100, height: 30 };
}

export function normalizeStyle(value: unknown): PillStyleId {
  const found = pillStyles.find((style) => style.id === value);
  return found ? found.id : DEFAULT_STYLE;
}

// The first reader of a fresh store (overlay or main window) makes "glide" the user's style once;
// afterwards whatever is stored stays.
export async function loadActiveStyle(store: Store): Promise<PillStyleId> {
  if (await store.get(STYLE_DEFAULT_APPLIED_KEY)) return normalizeStyle(await store.get(STYLE_KEY));
  await store.set(STYLE_KEY, DEFAULT_STYLE);
  await store.set(STYLE_DEFAULT_APPLIED_KEY, true);
  await store.save();
  return DEFAULT_STYLE;
}

export const themeKeys = {
  idleBg: "themeIdleBg",
  idleBorderColor: "themeIdleBorderColor",
  idleBorderWidth: "themeIdleBorderWidth",
  idleOpacity: "themeIdleOpacity",
  activeBg: "themeActiveBg",
  activeBorderColor: "themeActiveBorderColor",
  activeBorderWidth: "themeActiveBorderWidth",
  activeOpacity: "themeActiveOpacity",
  barColorLow: "themeBarColorLow",
  barColorMid: "themeBarColorMid",
  barColorHigh: "themeBarColorHigh",
  bubbleBg: "themeBubbleBg",
  bubbleOpacity: "themeBubbleOpacity",
  bubbleBorderWidth: "themeBubbleBorderWidth",
  bubbleBorderColor: "themeBubbleBorderColor",
  bubbleTextColor: "themeBubbleTextColor",
} as const;

export type ThemeName = keyof typeof themeKeys;
export type ThemeValue = string | number;
export type ThemeValues = Record<ThemeName, ThemeValue>;
export type PartialTheme = Partial<Record<ThemeName, ThemeValue>>;

export const pillThemeNames = [
  "idleBg",
  "idleBorderColor",
  "idleBorderWidth",
  "idleOpacity",
  "activeBg",
  "activeBorderColor",
  "activeBorderWidth",
  "activeOpacity",
  "barColorLow",
  "barColorMid",
  "barColorHigh",
] as const satisfies readonly ThemeName[];
export const bubbleThemeNames = [
  "bubbleBg",
  "bubbleOpacity",
  "bubbleBorderWidth",
  "bubbleBorderColor",
  "bubbleTextColor",
] as const satisfies readonly ThemeName[];

export const themeDefaults: ThemeValues = {
  idleBg: "rgba(255,255,255,0.25)",
  idleBorderColor: "#979797",
  idleBorderWidth: 0.25,
  idleOpacity: 1,
  activeBg: "#ffffff",
  activeBorderColor: "rgba(167,167,167,0.7)",
  activeBorderWidth: 0.25,
  activeOpacity: 1,
  barColorLow: "#000000",
  barColorMid: "#000000",
  barColorHigh: "#000000",
  bubbleBg: "#ffffff",
  bubbleOpacity: 1,
  bubbleBorderWidth: 0.25,
  bubbleBorderColor: "#b7b7b7",
  bubbleTextColor: "#000000",
};

export function themeNameOfKey(key: string): ThemeName | undefined {
  return (Object.keys(themeKeys) as ThemeName[]).find((name) => themeKeys[name] === key);
}

export interface ThemePreset {
  id: string;
  name: string;
  theme: PartialTheme;
}

type PillRow = [string, string, ...ThemeValue[]];
// prettier-ignore
const pillRows: PillRow[] = [
  ["sondrel-modern", "Sondrel Modern", "rgba(255,255,255,0.25)", "#979797", 0.25, 1, "#ffffff", "rgba(167,167,167,0.7)", 0.25, 1, "#000000", "#000000", "#000000"],
  ["sondrel-classic", "Sondrel Classic", "rgba(0,0,0,0.7)", "rgba(94,94,94,1)", 0.5, 1, "rgba(0,0,0,1.0)", "rgba(94,94,94,1)", 1.5, 1, "#3B82F6", "#A855F7", "#EC4899"],
  ["northern-glow", "Northern Glow", "#0F172A", "#334155", 0.75, 0.95, "#111827", "#22D3EE", 1.5, 1, "#22D3EE", "#818CF8", "#F472B6"],
  ["ember-signal", "Ember Signal", "#1C1917", "#78716C", 0.75, 0.94, "#292524", "#FB923C", 1.5, 1, "#F59E0B", "#F97316", "#EF4444"],
  ["paper-note", "Paper Note", "#FFF7ED", "#FED7AA", 0.75, 0.96, "#FFEDD5", "#FDBA74", 1.5, 1, "#FDBA74", "#FB923C", "#EA580C"],
  ["midnight-glass", "Midnight Glass", "#111827", "#374151", 0.75, 0.9, "#1F2937", "#4B5563", 1.5, 1, "#6B7280", "#9CA3AF", "#F3F4F6"],
  ["cyber-neon", "Cyber Neon", "#0A0A0A", "#16A34A", 0.75, 0.95, "#000000", "#22C55E", 1.5, 1, "#22C55E", "#06B6D4", "#D946EF"],
  ["forest-whisper", "Forest Whisper", "#064E3B", "#047857", 0.75, 0.9, "#022C22", "#10B981", 1.5, 1, "#34D399", "#A7F3D0", "#FDE047"],
  ["sunset-mirage", "Sunset Mirage", "#4C1D95", "#7C3AED", 0.75, 0.95, "#2E1065", "#8B5CF6", 1.5, 1, "#C084FC", "#F472B6", "#FBBF24"],
  ["miami-vice", "Miami Vice", "#134E4A", "#0D9488", 0.75, 0.95, "#042F2E", "#14B8A6", 1.5, 1, "#2DD4BF", "#F472B6", "#FDE047"],
  ["flamingo-beach", "Flamingo Beach", "#FEF3C7", "#FDE68A", 0.75, 0.95, "#FFFBEB", "#FCD34D", 1.5, 1, "#38BDF8", "#F472B6", "#E879F9"],
];
type BubbleRow = [string, string, ...ThemeValue[]];
// prettier-ignore
const bubbleRows: BubbleRow[] = [
  ["sondrel-modern-bubble", "Sondrel Modern", "#ffffff", 1, 0.25, "#b7b7b7", "#000000"],
  ["sondrel-classic-bubble", "Sondrel Classic", "#1A1A1A", 0.8, 1, "rgba(255,255,255,0.1)", "#ffffff"],
  ["paper-note", "Paper Note", "#FFF7ED", 0.96, 1, "#FED7AA", "#7C2D12"],
  ["midnight-glass", "Midnight Glass", "#111827", 0.9, 1.25, "#374151", "#F9FAFB"],
  ["northern-glow", "Northern Glow", "#0F172A", 0.95, 1, "#334155", "#E0F2FE"],
  ["ember-signal", "Ember Signal", "#1C1917", 0.94, 1, "#78716C", "#FFEDD5"],
  ["cyber-neon", "Cyber Neon", "#0A0A0A", 0.95, 1, "#16A34A", "#A7F3D0"],
  ["forest-whisper", "Forest Whisper", "#064E3B", 0.9, 1, "#047857", "#D1FAE5"],
  ["sunset-mirage", "Sunset Mirage", "#4C1D95", 0.95, 1, "#7C3AED", "#EDE9FE"],
  ["miami-vice", "Miami Vice", "#134E4A", 0.95, 1, "#0D9488", "#CCFBF1"],
  ["flamingo-beach", "Flamingo Beach", "#FEF3C7", 0.95, 1, "#FDE68A", "#92400E"],
];

function rowsToPresets(rows: [string, string, ...ThemeValue[]][], names: readonly ThemeName[]) {
  return rows.map(([id, name, ...values]) => ({
    id,
    name,
    theme: Object.fromEntries(names.map((key, i) => [key, values[i]])) as PartialTheme,
  }));
}

// Drops entries without an id, a name or a theme and repeated ids; never leaves the list empty.
export function presetList(
  entries: readonly Partial<ThemePreset>[],
  kind: "pill" | "bubble",
): ThemePreset[] {
  const seen = new Set<string>();
  const kept: ThemePreset[] = [];
  for (const entry of entries) {
    if (!entry.id || !entry.name || !entry.theme || seen.has(entry.id)) continue;
    seen.add(entry.id);
    kept.push({ id: entry.id, name: entry.name, theme: entry.theme });
  }
  if (kept.length > 0) return kept;
  const names = kind === "pill" ? pillThemeNames : bubbleThemeNames;
  return [
    {
      id: kind === "pill" ? "default-pill" : "default-bubble",
      name: "Default",
      theme: Object.fromEntries(names.map((key) => [key, themeDefaults[key]])),
    },
  ];
}

export const pillPresets = presetList(rowsToPresets(pillRows, pillThemeNames), "pill");
export const bubblePresets = presetList(rowsToPresets(bubbleRows, bubbleThemeNames), "bubble");

export function findPreset(list: readonly ThemePreset[], id: string): ThemePreset | undefined {
  return id ? list.find((preset) => preset.id === id) : undefined;
}

export const findBuiltinPreset = (kind: "pill" | "bubble", id: string) =>
  findPreset(kind === "pill" ? pillPresets : bubblePresets, id);

export function cleanPresetName(name: string): string {
  return name.trim().replace(/\s+/g, " ");
}

export function customPresetId(name: string, nowMs: number = Date.now()): string {
  const slug = name
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `custom-${slug || "theme"}-${nowMs}`;
}

export async function loadTheme(store: Store): Promise<ThemeValues> {
  const values = { ...themeDefaults };
  for (const name of Object.keys(themeKeys) as ThemeName[]) {
    const stored = await store.get<ThemeValue | null>(themeKeys[name]);
    if (stored !== undefined && stored !== null) values[name] = stored;
  }
  return values;
}

export async function saveTheme(
  store: Store,
  values: PartialTheme,
  announce?: (key: string, value: unknown) => Promise<unknown>,
): Promise<void> {
  for (const [name, value] of Object.entries(values) as [ThemeName, ThemeValue][]) {
    await store.set(themeKeys[name], value);
    await announce?.(themeKeys[name], value);
  }
  await store.save();
}

export function themesEqual(a: PartialTheme, b: PartialTheme): boolean {
  const left = Object.entries(a);
  if (left.length !== Object.keys(b).length) return false;
  return left.every(([key, value]) => b[key as ThemeName] === value);
}

function pick(values: PartialTheme, names: readonly ThemeName[]): PartialTheme {
  return Object.fromEntries(names.filter((n) => n in values).map((n) => [n, values[n]]));
}
export const pillThemeOf = (values: PartialTheme) => pick(values, pillThemeNames);
export const bubbleThemeOf = (values: PartialTheme) => pick(values, bubbleThemeNames);
export const mergeThemes = (a: PartialTheme, b: PartialTheme): PartialTheme => ({ ...a, ...b });

const hex2 = (n: number) =>
  Math.max(0, Math.min(255, Math.round(n)))
    .toString(16)
    .padStart(2, "0");
const clamp01 = (n: number) => Math.min(1, Math.max(0, n));

export function parseColor(text: string, fallback: string): { colour: string; alpha: number } {
  const trimmed = text.trim();
  if (trimmed.startsWith("#")) return { colour: trimmed, alpha: 1 };
  const match = /^rgba?\(([^)]*)\)$/i.exec(trimmed);
  if (!match) return { colour: fallback, alpha: 1 };
  const parts = match[1].split(",").map((part) => Number.parseFloat(part.trim()));
  if (parts.length < 3 || parts.slice(0, 3).some((n) => !Number.isFinite(n))) {
    return { colour: fallback, alpha: 1 };
  }
  const alpha = parts.length > 3 && Number.isFinite(parts[3]) ? clamp01(parts[3]) : 1;
  return { colour: `#${hex2(parts[0])}${hex2(parts[1])}${hex2(parts[2])}`, alpha };
}

export function withAlpha(hex: string, alpha?: number): string {
  if (alpha === undefined || alpha >= 0.999) return hex;
  let digits = hex.replace(/^#/, "");
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join("");
  const channel = (i: number) => {
    const value = Number.parseInt(digits.slice(i * 2, i * 2 + 2), 16);
    return Number.isFinite(value) ? value : 0;
  };
  return `rgba(${channel(0)},${channel(1)},${channel(2)},${clamp01(alpha)})`;
}
