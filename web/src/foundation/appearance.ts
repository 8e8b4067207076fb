// The windows' look: one small record in the settings store, turned into document attributes and
// CSS custom properties by every window.
import type { Store } from "./bridge";
import type { ChromeTheme } from "./core/shell";
import { syncNativeWindowChrome } from "./core/shell";
import { fireAndForget } from "./errors";
import { announceSetting, settingsStore } from "./settings/store";

export interface Appearance {
  chromeTheme: ChromeTheme;
  tintColor: string;
  tintOpacity: number;
  accentColor: string;
  accentLinked: boolean;
}

export const DEFAULT_TINT = "#6550ff";

export const appearanceDefaults: Appearance = {
  chromeTheme: "dark",
  tintColor: DEFAULT_TINT,
  tintOpacity: 25,
  accentColor: DEFAULT_TINT,
  accentLinked: true,
};

export const appearanceKeys = {
  chromeTheme: "appearanceChromeTheme",
  tintColor: "appearanceTintColor",
  tintOpacity: "appearanceTintOpacity",
  accentColor: "appearanceAccentColor",
  accentLinked: "appearanceAccentLinked",
  tintHue: "appearanceTintHue",
  tintIntensity: "appearanceTintIntensity",
  transparency: "appearanceTransparency",
} as const;

export const isHexColor = (value: unknown): value is string =>
  typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const isNumber = (value: unknown): value is number =>
  typeof value === "number" && !Number.isNaN(value);

export function hslToHex(hue: number, saturation: number, lightness: number): string {
  const h = (((hue % 360) + 360) % 360) / 360;
  const s = clamp(saturation, 0, 100) / 100;
  const l = clamp(lightness, 0, 100) / 100;
  const channel = (offset: number) => {
    const k = (offset + h * 12) % 12;
    const a = s * Math.min(l, 1 - l);
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return (
    "#" +
    [channel(0), channel(8), channel(4)]
      .map((v) =>
        Math.round(v * 255)
          .toString(16)
          .padStart(2, "0"),
      )
      .join("")
  );
}

export function hexChannels(color: unknown): [number, number, number] {
  const hex = isHexColor(color) ? color : DEFAULT_TINT;
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];
}

// Reads the record with its migrations: the older hue and intensity stand in for a missing
// tint colour and opacity.
export function appearanceFromStored(stored: Record<string, unknown>): Appearance {
  const hue = stored[appearanceKeys.tintHue];
  const intensity = stored[appearanceKeys.tintIntensity];
  const hueCounts = isNumber(hue);
  const intensityCounts = isNumber(intensity);

  const tint = stored[appearanceKeys.tintColor];
  const tintColor = isHexColor(tint)
    ? tint.toLowerCase()
    : hueCounts
      ? hslToHex(clamp(hue, 0, 360), 72, 48)
      : DEFAULT_TINT;

  const theme = stored[appearanceKeys.chromeTheme];
  const chromeTheme: ChromeTheme = theme === "highContrast" ? "highContrast" : "dark";

  const opacity = stored[appearanceKeys.tintOpacity];
  const tintOpacity = clamp(
    isNumber(opacity) ? opacity : intensityCounts ? clamp(intensity, 0, 100) : 25,
    0,
    100,
  );

  const accent = stored[appearanceKeys.accentColor];
  const linked = stored[appearanceKeys.accentLinked];
  return {
    chromeTheme,
    tintColor,
    tintOpacity,
    accentColor: isHexColor(accent) ? accent.toLowerCase() : tintColor,
    accentLinked: typeof linked === "boolean" ? linked : true,
  };
}

export async function loadAppearance(store: Store = settingsStore()): Promise<Appearance> {
  const stored: Record<string, unknown> = {};
  for (const key of Object.values(appearanceKeys)) {
    if (key === appearanceKeys.transparency) continue;
    stored[key] = await store.get(key);
  }
  return appearanceFromStored(stored);
}

// Writes only the given fields, normalised, and saves; announcing is the caller's.
export async function saveAppearance(
  fields: Partial<Appearance>,
  store: Store = settingsStore(),
): Promise<void> {
  const hex = (value: string) => (isHexColor(value) ? value.toLowerCase() : DEFAULT_TINT);
  if (fields.chromeTheme !== undefined) {
    await store.set(appearanceKeys.chromeTheme, fields.chromeTheme);
  }
  if (fields.tintColor !== undefined)
    await store.set(appearanceKeys.tintColor, hex(fields.tintColor));
  if (fields.tintOpacity !== undefined) {
    await store.set(appearanceKeys.tintOpacity, Math.round(clamp(fields.tintOpacity, 0, 100)));
  }
  if (fields.accentColor !== undefined) {
    await store.set(appearanceKeys.accentColor, hex(fields.accentColor));
  }
  if (fields.accentLinked !== undefined) {
    await store.set(appearanceKeys.accentLinked, fields.accentLinked);
  }
  await store.save();
}

export const effectiveAccent = (appearance: Appearance) =>
  appearance.accentLinked ? appearance.tintColor : appearance.accentColor;

export function applyAppearance(
  appearance: Appearance,
  options: { chromeTintLayer?: boolean } = {},
  root: HTMLElement = document.documentElement,
) {
  root.setAttribute("data-chrome-theme", appearance.chromeTheme);
  if (options.chromeTintLayer === false) root.setAttribute("data-chrome-tint", "off");
  else root.removeAttribute("data-chrome-tint");
  const style = root.style;
  style.setProperty("--window-chrome-transparency", "1");
  const tint = hexChannels(appearance.tintColor);
  const accent = hexChannels(effectiveAccent(appearance));
  ["r", "g", "b"].forEach((channel, i) => {
    style.setProperty(`--window-chrome-tint-${channel}`, String(tint[i]));
    style.setProperty(`--windows-glass-tint-${channel}`, String(Math.round(tint[i] * 0.7)));
    style.setProperty(`--accent-${channel}`, String(accent[i]));
  });
  const opacity = isNumber(appearance.tintOpacity) ? clamp(appearance.tintOpacity, 0, 100) : 25;
  style.setProperty("--window-chrome-tint-opacity", String(opacity / 100));
}

export type AppearanceEdit =
  | { control: "theme"; chromeTheme: ChromeTheme }
  | { control: "tint"; color: string }
  | { control: "accent"; color: string }
  | { control: "matchTint"; on: boolean }
  | { control: "opacity"; tintOpacity: number };

// What an edit changes, and which key announces it.
export function appearanceChange(
  current: Appearance,
  edit: AppearanceEdit,
): { fields: Partial<Appearance>; announced: string } {
  switch (edit.control) {
    case "theme":
      return { fields: { chromeTheme: edit.chromeTheme }, announced: appearanceKeys.chromeTheme };
    case "tint":
      return {
        fields: current.accentLinked
          ? { tintColor: edit.color, accentColor: edit.color }
          : { tintColor: edit.color },
        announced: appearanceKeys.tintColor,
      };
    case "accent":
      return {
        fields: { accentColor: edit.color, accentLinked: false },
        announced: appearanceKeys.accentColor,
      };
    case "matchTint":
      return {
        fields: edit.on
          ? { accentLinked: true, accentColor: current.tintColor }
          : { accentLinked: false },
        announced: appearanceKeys.accentLinked,
      };
    case "opacity":
      return { fields: { tintOpacity: edit.tintOpacity }, announced: appearanceKeys.tintOpacity };
  }
}

const FIELD_OF_KEY: Record<string, keyof Appearance> = {
  [appearanceKeys.chromeTheme]: "chromeTheme",
  [appearanceKeys.tintColor]: "tintColor",
  [appearanceKeys.tintOpacity]: "tintOpacity",
  [appearanceKeys.accentColor]: "accentColor",
  [appearanceKeys.accentLinked]: "accentLinked",
};

// One edit of the main window: screen first (`show`), then the changed fields saved, the look
// applied, the one key announced, and for a theme the native frame told. When the save fails
// the screen goes back to `current` and the failure rejects before any announcement, so the
// window never shows a look that was not kept.
export async function editAppearance(
  current: Appearance,
  edit: AppearanceEdit,
  show: (next: Appearance) => void,
  store: Store = settingsStore(),
): Promise<Appearance> {
  const { fields, announced } = appearanceChange(current, edit);
  const next = { ...current, ...fields };
  show(next);
  try {
    await saveAppearance(fields, store);
  } catch (failure) {
    show(current);
    throw failure;
  }
  applyAppearance(next);
  await announceSetting(announced, next[FIELD_OF_KEY[announced]]);
  if (edit.control === "theme") fireAndForget(syncNativeWindowChrome(next.chromeTheme));
  return next;
}

export const isAppearanceKey = (key: string) =>
  (Object.values(appearanceKeys) as string[]).includes(key);

export const PANEL_WIDTH = 244;
export const PANEL_HEIGHT = 188;
const EDGE = 10;
const GAP = 10;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Where the swatch panel opens: below the button when it fits, else above, else clamped into
// the window on the roomier side.
export function placeColorPanel(button: Box, windowWidth: number, windowHeight: number) {
  const centre = (button.left + button.right) / 2;
  const left = clamp(centre - PANEL_WIDTH / 2, EDGE, windowWidth - PANEL_WIDTH - EDGE);
  const below = windowHeight - button.bottom - EDGE;
  const above = button.top - EDGE;
  const lowest = windowHeight - PANEL_HEIGHT - EDGE;
  let top: number;
  if (below >= PANEL_HEIGHT) top = button.bottom + GAP;
  else if (above >= PANEL_HEIGHT) top = button.top - PANEL_HEIGHT - GAP;
  else if (below >= above) top = clamp(button.bottom + GAP, EDGE, lowest);
  else top = clamp(button.top - PANEL_HEIGHT - GAP, EDGE, lowest);
  return { left, top };
}
