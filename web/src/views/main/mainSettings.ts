// The settings the main window shows: loaded and repaired once at start, kept current by
// "setting-changed", and written through one operation per kind of setting.
import type { Store } from "../../foundation/bridge";
import { recentClear } from "../../foundation/core/finishing";
import { meetingsApplyAudioRetention } from "../../foundation/core/meetingStore";
import { meetingScreenHintsSet } from "../../foundation/core/recorder";
import type { PlatformInfo } from "../../foundation/core/shell";
import { type ReadContext, SETTINGS_KEYS, type SettingKey } from "../../foundation/settings/keys";
import * as n from "../../foundation/settings/normalize";
import {
  followsSettingChange,
  normalizeAtMainStart,
  readSetting,
  settingsStore,
  writeSetting,
} from "../../foundation/settings/store";

// In the order of the start-up load.
export const MAIN_SETTING_KEYS = [
  "launchAtLogin",
  "showGlideBar",
  "devVisualizerPosition",
  "showLiveTranscriptBubble",
  "showInDock",
  "soundEffects",
  "muteMusic",
  "autoFormatting",
  "spokenCommands",
  "dictationPromotesWithSelection",
  "language",
  "recentRetention",
  "meetingAudioRetention",
  "meetingScreenHints",
  "meetingMode",
  "tagColors",
  "inputDevice",
  "hotkey",
  "commandHotkey",
  "translateHotkey",
  "translationTargetLanguage",
  "measurementSystem",
  "spokenSnippets",
  "localNotes",
  "personalDictionary",
  "rememberedDictionaryIds",
  "userProfile",
  "dictationStylePreferences",
  "dictationCleanupModel",
  "elevenLabsNoVerbatim",
  "asrFinalizeTimeoutMs",
  "finalCleanupTimeoutMs",
  "commandWebSearchProvider",
  "commandFinanceProvider",
  "activeVisualizerStyle",
  "themePresetSelectedPill",
  "themePresetSelectedBubble",
  "themeCustomPillPresets",
  "themeCustomBubblePresets",
] as const satisfies readonly SettingKey[];

export type MainSettingKey = (typeof MAIN_SETTING_KEYS)[number];
export type MainSettings = {
  [K in MainSettingKey]: ReturnType<(typeof SETTINGS_KEYS)[K]["read"]>;
};

export function mainReadContext(languageTag: string, platform: PlatformInfo): ReadContext {
  return { window: "main", languageTag, platform, related: {} };
}

// What the window shows before the store has answered: every key's default.
export function defaultMainSettings(context: ReadContext): MainSettings {
  const values: Record<string, unknown> = {};
  for (const key of MAIN_SETTING_KEYS) values[key] = SETTINGS_KEYS[key].read(undefined, context);
  return values as MainSettings;
}

// Repairs what the table says to write back (set and save, never announced), then reads every
// key as the table reads it.
export async function loadMainSettings(
  context: ReadContext,
  store: Store = settingsStore(),
): Promise<MainSettings> {
  await normalizeAtMainStart(context.languageTag, store);
  const values: Record<string, unknown> = {};
  for (const key of MAIN_SETTING_KEYS) values[key] = await readSetting(key, context, store);
  return values as MainSettings;
}

// The shown value a "setting-changed" from another window leads to, or null when the main window
// does not follow the key or the value has another type.
export function settingChangeUpdate(
  key: string,
  value: unknown,
  context: ReadContext,
): { key: MainSettingKey; value: unknown } | null {
  if (!followsSettingChange("main", key, value)) return null;
  if (!(MAIN_SETTING_KEYS as readonly string[]).includes(key)) return null;
  const mainKey = key as MainSettingKey;
  return { key: mainKey, value: SETTINGS_KEYS[mainKey].read(value, context) };
}

export type SwitchKey =
  | "launchAtLogin"
  | "showInDock"
  | "soundEffects"
  | "muteMusic"
  | "spokenCommands"
  | "showGlideBar"
  | "showLiveTranscriptBubble"
  | "dictationPromotesWithSelection"
  | "autoFormatting";

export type DeveloperKey =
  | "dictationCleanupModel"
  | "elevenLabsNoVerbatim"
  | "asrFinalizeTimeoutMs"
  | "finalCleanupTimeoutMs"
  | "commandWebSearchProvider"
  | "commandFinanceProvider"
  | "activeVisualizerStyle";

export interface SettingsWriteOptions {
  // Shows the new value at once, before anything is stored.
  show: <K extends MainSettingKey>(key: K, value: MainSettings[K]) => void;
  // The values shown now; a failed write shows its key's value from here again.
  current?: () => MainSettings | undefined;
  store?: Store;
  localTarget?: EventTarget;
}

const ignoreFailure = (running: Promise<unknown>) =>
  running.then(
    () => {},
    () => {},
  );

// One write operation per kind of setting; the settings dialog, the pages and the style page
// call these. Each shows first, then stores and saves, then announces as its kind requires.
export function settingsWrites({ show, current, store, localTarget }: SettingsWriteOptions) {
  const target = () => store ?? settingsStore();
  const write = async <K extends MainSettingKey>(
    key: K,
    value: MainSettings[K],
    code: "A" | "B" | "C" | "D",
    afterSave?: () => Promise<unknown>,
  ) => {
    const kept = current?.()?.[key];
    show(key, value);
    try {
      await writeSetting(key, value, code, { store: target(), localTarget, afterSave });
    } catch (failure) {
      // Only what was kept stays on screen.
      if (current) show(key, kept as MainSettings[K]);
      throw failure;
    }
  };
  return {
    toggle: (key: SwitchKey, value: boolean) => write(key, value, "A"),
    language: (language: string) => write("language", language, "A"),
    units: (system: n.MeasurementSystem) => write("measurementSystem", system, "A"),
    translationTarget: (language: string) => write("translationTargetLanguage", language, "D"),
    microphone: (device: string | null) => write("inputDevice", device, "B"),
    recentRetention: (retention: n.RecentRetention) =>
      write(
        "recentRetention",
        retention,
        "B",
        retention === "off" ? () => ignoreFailure(recentClear()) : undefined,
      ),
    meetingAudio: async (retention: n.MeetingAudioRetention) => {
      await write("meetingAudioRetention", retention, "C");
      await ignoreFailure(meetingsApplyAudioRetention());
    },
    meetingMode: (mode: n.MeetingModeSetting) => write("meetingMode", mode, "C"),
    // The core stores this key itself.
    screenHints: async (enabled: boolean) => {
      show("meetingScreenHints", enabled);
      await ignoreFailure(meetingScreenHintsSet(enabled));
    },
    visualizerPosition: (position: n.VisualizerPosition) =>
      write("devVisualizerPosition", position, "B", async () => {
        const stored = await target().get("showLiveTranscriptBubble");
        show(
          "showLiveTranscriptBubble",
          n.readLiveTranscriptBubble(stored, position, "main") as boolean,
        );
      }),
    hotkey: (key: "hotkey" | "commandHotkey" | "translateHotkey", value: string) =>
      write(key, value, "B"),
    pageData: <K extends "userProfile" | "personalDictionary" | "spokenSnippets" | "localNotes">(
      key: K,
      value: MainSettings[K],
    ) => write(key, value, "A"),
    // Stored and saved only: the pages recolour their own items.
    tagColors: (colors: MainSettings["tagColors"]) => write("tagColors", colors, "C"),
    stylePreferences: (preferences: n.StylePreferences) =>
      write("dictationStylePreferences", preferences, "B"),
    developer: <K extends DeveloperKey>(key: K, value: MainSettings[K]) => write(key, value, "B"),
    // The look is shown by the appearance layer, which reloads on the announcement.
    appearance: (key: SettingKey, value: unknown) =>
      writeSetting(key, value, "B", { store: target(), localTarget }),
  };
}

export type SettingsWrites = ReturnType<typeof settingsWrites>;
