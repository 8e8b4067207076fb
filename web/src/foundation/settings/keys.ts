// Every key of "settings.json" the web UI reads or writes: its value, how it is read (with its
// default), who writes it with which sequence, and what the core does with it.
import * as n from "./normalize";
import type { PlatformInfo } from "../core/shell";

// A: set, save, "setting-changed", local event.  B: set, save, "setting-changed".
// C: set, save.  D: set, save, local event.  K: a core command writes the key.
export type WriteCode = "A" | "B" | "C" | "D" | "K";
export type CoreUse = "applies" | "reads" | "writes";
export type ReadingWindow = "main" | "tray-popover" | "visualizer";

export interface ReadContext {
  window: ReadingWindow;
  languageTag: string;
  platform: PlatformInfo;
  // The stored values of the keys named in `needs`.
  related: Record<string, unknown>;
}

export interface SettingKeyInfo {
  value: string;
  read: (raw: unknown, context: ReadContext) => unknown;
  needs?: string[];
  writers: { by: string; code: WriteCode }[];
  core: CoreUse[];
}

const bool = (fallback: boolean) => (raw: unknown) => n.readBoolean(raw, fallback);
const text = (fallback: string) => (raw: unknown) => n.readString(raw, fallback);
const number = (fallback: number) => (raw: unknown) =>
  typeof raw === "number" && Number.isFinite(raw) ? raw : fallback;
const list = (raw: unknown) => (Array.isArray(raw) ? raw : []);
const opaque = (raw: unknown) => raw;
const w = (by: string, code: WriteCode) => ({ by, code });

const dialogA = w("settings dialog", "A");
const trayB = w("tray popover", "B");
const accountB = w("account", "B");
const developerB = w("developer settings", "B");
const developerC = w("developer settings", "C");
const mainStartC = w("main-window start", "C");
const appearanceB = w("appearance, Window tab", "B");

const hotkey = (role: "dictation" | "command" | "translate"): SettingKeyInfo => ({
  value: "hotkey text",
  read: (raw, { platform }) => (typeof raw === "string" ? raw : platform.defaultHotkeys[role]),
  writers: [w("shortcut settings", "B")],
  core: ["applies"],
});

const themeColour = (fallback: string): SettingKeyInfo => ({
  value: "colour text",
  read: text(fallback),
  writers: [developerB],
  core: [],
});
const themeNumber = (fallback: number): SettingKeyInfo => ({
  value: "number",
  read: number(fallback),
  writers: [developerB],
  core: [],
});

export const SETTINGS_KEYS = {
  launchAtLogin: { value: "boolean", read: bool(false), writers: [dialogA], core: ["applies"] },
  showGlideBar: { value: "boolean", read: bool(true), writers: [dialogA, trayB], core: [] },
  showLiveTranscriptBubble: {
    value: "boolean, or null for automatic",
    read: (raw, { related, window }) =>
      n.readLiveTranscriptBubble(raw, related.devVisualizerPosition, window),
    needs: ["devVisualizerPosition"],
    writers: [dialogA, trayB],
    core: [],
  },
  devVisualizerPosition: {
    value: '"bottom" or "notch"',
    read: n.readVisualizerPosition,
    writers: [developerB],
    core: ["applies"],
  },
  showInDock: { value: "boolean", read: bool(true), writers: [dialogA, trayB], core: ["applies"] },
  soundEffects: {
    value: "boolean",
    read: bool(true),
    writers: [dialogA, trayB],
    core: ["applies"],
  },
  muteMusic: { value: "boolean", read: bool(false), writers: [dialogA, trayB], core: ["applies"] },
  spokenCommands: {
    value: "boolean",
    read: bool(true),
    writers: [dialogA, trayB],
    core: ["applies", "reads"],
  },
  autoFormatting: {
    value: "boolean",
    read: bool(true),
    writers: [w("style page", "A")],
    core: ["reads"],
  },
  dictationPromotesWithSelection: {
    value: "boolean",
    read: bool(false),
    writers: [w("shortcut settings", "A")],
    core: ["applies"],
  },
  language: {
    value: "language code",
    read: text("en"),
    writers: [dialogA, accountB],
    core: ["applies", "reads"],
  },
  translationTargetLanguage: {
    value: "language code",
    read: text("es"),
    writers: [w("settings dialog", "D"), accountB],
    core: ["reads"],
  },
  measurementSystem: {
    value: '"metric" or "imperial"',
    read: (raw, { languageTag }) => n.readMeasurementSystem(raw, languageTag),
    writers: [dialogA, accountB, mainStartC],
    core: ["reads"],
  },
  userProfile: {
    value: "{firstName, lastName, phone, email, address}, each an optional string",
    read: n.readUserProfile,
    writers: [dialogA, accountB],
    core: ["reads"],
  },
  recentRetention: {
    value: '"off", "1h", "24h" or "7d"',
    read: n.readRecentRetention,
    writers: [w("settings dialog", "B")],
    core: ["reads"],
  },
  inputDevice: {
    value: "device name, or null for the system default",
    read: n.readInputDevice,
    writers: [w("settings dialog", "B"), trayB],
    core: ["applies", "reads"],
  },
  hotkey: hotkey("dictation"),
  commandHotkey: hotkey("command"),
  translateHotkey: hotkey("translate"),
  dictationStylePreferences: {
    value: "{version 1, personal, work, email, other, autoCleanup}",
    read: n.readStylePreferences,
    writers: [w("style page", "B")],
    core: ["reads"],
  },
  personalDictionary: {
    value: "list of {id, word, spokenAs?, replacement?, updatedAt, addedAt?}",
    read: n.readPersonalDictionary,
    writers: [w("dictionary page", "A"), accountB],
    core: ["reads"],
  },
  rememberedDictionaryIds: {
    value: "list of entry ids",
    read: n.readStringList,
    writers: [w("dictionary page", "A")],
    core: ["reads"],
  },
  spokenSnippets: {
    value: "list of {id, trigger, expansion, updatedAt}",
    read: n.readSpokenSnippets,
    writers: [w("cues page", "A"), accountB],
    core: ["reads"],
  },
  localNotes: {
    value: "list of {id, title, body, updatedAt, category?, color?}",
    read: n.readLocalNotes,
    writers: [w("notes page", "A"), accountB],
    core: [],
  },
  tagColors: {
    value: "object: lower-cased tag to palette colour id",
    read: n.readTagColors,
    writers: [w("notes page", "C"), w("meetings page", "C")],
    core: [],
  },
  meetingMode: {
    value: '"local", "hybrid" or "cloud"',
    read: (raw, { related }) => n.readMeetingMode(raw, related.meetingEngine),
    needs: ["meetingEngine"],
    writers: [w("meetings page", "C")],
    core: [],
  },
  meetingEngine: { value: "older meeting mode, only read", read: opaque, writers: [], core: [] },
  meetingAudioRetention: {
    value: '"keep", "30d" or "none"',
    read: n.readMeetingAudioRetention,
    writers: [w("settings dialog", "C")],
    core: ["reads"],
  },
  meetingScreenHints: {
    value: "boolean",
    read: n.readMeetingScreenHints,
    writers: [w("meetings page", "K"), w("settings dialog", "K")],
    core: ["reads", "writes"],
  },
  activeVisualizerStyle: {
    value: "overlay style id",
    read: n.readVisualizerStyle,
    writers: [developerB],
    core: [],
  },
  glideVisualizerDefaultApplied: {
    value: "boolean",
    read: bool(false),
    writers: [w("first reader", "C")],
    core: [],
  },
  themeIdleBg: themeColour("rgba(255,255,255,0.25)"),
  themeIdleBorderColor: themeColour("#979797"),
  themeIdleBorderWidth: themeNumber(0.25),
  themeIdleOpacity: themeNumber(1),
  themeActiveBg: themeColour("#ffffff"),
  themeActiveBorderColor: themeColour("rgba(167,167,167,0.7)"),
  themeActiveBorderWidth: themeNumber(0.25),
  themeActiveOpacity: themeNumber(1),
  themeBarColorLow: themeColour("#000000"),
  themeBarColorMid: themeColour("#000000"),
  themeBarColorHigh: themeColour("#000000"),
  themeBubbleBg: themeColour("#ffffff"),
  themeBubbleOpacity: themeNumber(1),
  themeBubbleBorderWidth: themeNumber(0.25),
  themeBubbleBorderColor: themeColour("#b7b7b7"),
  themeBubbleTextColor: themeColour("#000000"),
  themePresetSelectedPill: {
    value: 'preset id, or "custom"',
    read: text("sondrel-modern"),
    writers: [developerC],
    core: [],
  },
  themePresetSelectedBubble: {
    value: 'preset id, or "custom"',
    read: text("sondrel-modern-bubble"),
    writers: [developerC],
    core: [],
  },
  themeCustomPillPresets: {
    value: "list of {id, name, theme, createdAt, updatedAt}",
    read: list,
    writers: [developerC],
    core: [],
  },
  themeCustomBubblePresets: {
    value: "list of {id, name, theme, createdAt, updatedAt}",
    read: list,
    writers: [developerC],
    core: [],
  },
  // The appearance keys are read together, with their migrations, by loadAppearance.
  appearanceChromeTheme: {
    value: '"dark" or "highContrast"',
    read: opaque,
    writers: [appearanceB],
    core: ["reads"],
  },
  appearanceTintColor: { value: "hex colour", read: opaque, writers: [appearanceB], core: [] },
  appearanceTintOpacity: { value: "number 0..100", read: opaque, writers: [appearanceB], core: [] },
  appearanceAccentColor: { value: "hex colour", read: opaque, writers: [appearanceB], core: [] },
  appearanceAccentLinked: { value: "boolean", read: opaque, writers: [appearanceB], core: [] },
  appearanceTintHue: { value: "older tint hue, only read", read: opaque, writers: [], core: [] },
  appearanceTintIntensity: {
    value: "older tint intensity, only read",
    read: opaque,
    writers: [],
    core: [],
  },
  appearanceTransparency: { value: "never read or written", read: opaque, writers: [], core: [] },
  dictationCleanupModel: {
    value: "an empty text or one of the allowed model ids",
    read: n.readDictationCleanupModel,
    writers: [developerB, mainStartC],
    core: ["reads"],
  },
  elevenLabsNoVerbatim: {
    value: "boolean",
    read: bool(false),
    writers: [developerB],
    core: ["reads"],
  },
  asrFinalizeTimeoutMs: {
    value: "one of 0, 250, 500, 1000, 2000, 3000, 5000, 8000",
    read: n.readAsrFinalizeTimeoutMs,
    writers: [developerB, mainStartC],
    core: ["reads"],
  },
  finalCleanupTimeoutMs: {
    value: "one of 1000, 2000, 4000, 8000, 12000",
    read: n.readFinalCleanupTimeoutMs,
    writers: [developerB, mainStartC],
    core: ["reads"],
  },
  commandWebSearchProvider: {
    value: '"brave" or "firecrawl"',
    read: n.readWebSearchProvider,
    writers: [developerB, mainStartC],
    core: [],
  },
  commandFinanceProvider: {
    value: '"multiProvider" or "yfinance"',
    read: n.readFinanceProvider,
    writers: [developerB, mainStartC],
    core: ["reads"],
  },
  accountUserProfileOwnerUserId: {
    value: "user id",
    read: opaque,
    writers: [w("account", "C")],
    core: ["reads"],
  },
  accountDictionaryOwnerUserId: {
    value: "user id",
    read: opaque,
    writers: [w("account", "C")],
    core: [],
  },
  accountSnippetsOwnerUserId: {
    value: "user id",
    read: opaque,
    writers: [w("account", "C")],
    core: [],
  },
  accountNotesOwnerUserId: {
    value: "user id",
    read: opaque,
    writers: [w("account", "C")],
    core: [],
  },
  accountStateCache: {
    value: "{version 1, userId, state}",
    read: opaque,
    writers: [w("account", "C")],
    core: [],
  },
  vantorKeepReady: {
    value: "boolean",
    read: bool(false),
    writers: [w("offline page", "K")],
    core: ["writes"],
  },
  meetingDeviceId: {
    value: "device id of meeting sync",
    read: opaque,
    writers: [],
    core: ["writes"],
  },
} satisfies Record<string, SettingKeyInfo>;

export type SettingKey = keyof typeof SETTINGS_KEYS;

// Per user, in the form "{prefix}:{userId}".
export const ACCOUNT_SNAPSHOT_KEY_PREFIXES = [
  "accountDictionarySyncSnapshot",
  "accountSnippetsSyncSnapshot",
  "accountNotesSyncSnapshot",
] as const;

export const accountSnapshotKey = (
  prefix: (typeof ACCOUNT_SNAPSHOT_KEY_PREFIXES)[number],
  userId: string,
) => `${prefix}:${userId}`;

export function keyInfo(key: SettingKey): SettingKeyInfo {
  return SETTINGS_KEYS[key];
}

// The appearance keys: any change to one of them makes the other windows reload the look.
export const APPEARANCE_SETTING_KEYS = [
  "appearanceChromeTheme",
  "appearanceTintColor",
  "appearanceTintOpacity",
  "appearanceAccentColor",
  "appearanceAccentLinked",
  "appearanceTintHue",
  "appearanceTintIntensity",
  "appearanceTransparency",
] as const satisfies readonly SettingKey[];

// Texts the tray popover shows as tooltips for its switches.
export const SETTING_DESCRIPTIONS: Partial<Record<SettingKey, string>> = {
  showGlideBar: "Keep Sondrel in view when you’re not dictating, so you know it’s ready.",
  showLiveTranscriptBubble: "Show your words as you speak. It doesn’t change what gets pasted.",
  soundEffects:
    "Play short audio cues for important dictation state changes like ready, start, and completion.",
  spokenCommands: "Convert spoken punctuation and spacing commands into formatting instructions.",
};
