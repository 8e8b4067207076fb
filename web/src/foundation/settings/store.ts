// The web UI's side of "settings.json": one lazily opened handle per window, reads that apply
// the key table, and the write sequences that keep the other windows and the core in step.
import type { Store } from "../bridge";
import { coreBridge } from "../core/connection";
import { pageGuess } from "../platform";
import {
  type ReadContext,
  type ReadingWindow,
  type SettingKey,
  type WriteCode,
  keyInfo,
} from "./keys";
import * as n from "./normalize";

export const SETTINGS_FILE = "settings.json";
export const SETTING_CHANGED = "setting-changed";
export const LOCAL_SETTING_CHANGED = "sondrel-local-setting-changed";

let handle: { bridge: unknown; store: Store } | undefined;

// The window's handle; the shell loads the file on the first operation.
export function settingsStore(): Store {
  const bridge = coreBridge();
  if (!handle || handle.bridge !== bridge) handle = { bridge, store: bridge.store(SETTINGS_FILE) };
  return handle.store;
}

export function defaultReadContext(window: ReadingWindow): ReadContext {
  return {
    window,
    languageTag: typeof navigator === "undefined" ? "" : navigator.language,
    platform: pageGuess(),
    related: {},
  };
}

// The key's value as the table reads it: defaults for absent keys, fallbacks for wrong types.
export async function readSetting(
  key: SettingKey,
  context: ReadContext,
  store: Store = settingsStore(),
): Promise<unknown> {
  const info = keyInfo(key);
  const related = { ...context.related };
  for (const other of info.needs ?? []) related[other] = await store.get(other);
  return info.read(await store.get(key), { ...context, related });
}

export function announceSetting(key: string, value: unknown): Promise<void> {
  return coreBridge().emit(SETTING_CHANGED, { key, value });
}

// Main window only: tells the account layer about a user's edit of a key.
export function announceLocalSetting(key: string, target: EventTarget = window) {
  target.dispatchEvent(new CustomEvent(LOCAL_SETTING_CHANGED, { detail: { key } }));
}

export interface WriteOptions {
  store?: Store;
  localTarget?: EventTarget;
  // Runs after the save and before any announcement ("recent_clear" after "off").
  afterSave?: () => Promise<unknown>;
}

// One write in the order its code gives. A failed set or save rejects before anything is
// announced, so nobody hears of a value that was not kept. Lists and objects go whole.
export async function writeSetting(
  key: SettingKey,
  value: unknown,
  code: Exclude<WriteCode, "K">,
  options: WriteOptions = {},
): Promise<void> {
  const store = options.store ?? settingsStore();
  await store.set(key, value);
  await store.save();
  await options.afterSave?.();
  if (code === "A" || code === "B") await announceSetting(key, value);
  if (code === "A" || code === "D") announceLocalSetting(key, options.localTarget);
}

// Several keys set one after the other and saved once (the dictionary with its remembered
// ids), then announced in the same order.
export async function writeSettings(
  entries: [SettingKey, unknown][],
  code: Exclude<WriteCode, "K">,
  options: WriteOptions = {},
): Promise<void> {
  const store = options.store ?? settingsStore();
  for (const [key, value] of entries) await store.set(key, value);
  await store.save();
  for (const [key, value] of entries) {
    if (code === "A" || code === "B") await announceSetting(key, value);
    if (code === "A" || code === "D") announceLocalSetting(key, options.localTarget);
  }
}

const ALLOWED_ASR = n.ASR_FINALIZE_TIMEOUTS_MS as readonly number[];
const ALLOWED_CLEANUP = n.FINAL_CLEANUP_TIMEOUTS_MS as readonly number[];

// The main window's one pass at start: values that are absent or not allowed are written back
// as they read, each with sequence C, in this order.
export async function normalizeAtMainStart(
  languageTag: string,
  store: Store = settingsStore(),
): Promise<void> {
  const fix = async (key: SettingKey, value: unknown) => {
    await store.set(key, value);
    await store.save();
  };
  const measurement = await store.get("measurementSystem");
  if (!n.isMeasurementSystem(measurement)) {
    await fix("measurementSystem", n.measurementSystemForLocale(languageTag));
  }
  const model = await store.get("dictationCleanupModel");
  if (model === undefined || n.readDictationCleanupModel(model) !== model) {
    await fix("dictationCleanupModel", n.readDictationCleanupModel(model));
  }
  const asr = await store.get("asrFinalizeTimeoutMs");
  if (typeof asr !== "number" || !ALLOWED_ASR.includes(asr)) {
    await fix("asrFinalizeTimeoutMs", n.readAsrFinalizeTimeoutMs(asr));
  }
  const cleanup = await store.get("finalCleanupTimeoutMs");
  if (typeof cleanup !== "number" || !ALLOWED_CLEANUP.includes(cleanup)) {
    await fix("finalCleanupTimeoutMs", n.readFinalCleanupTimeoutMs(cleanup));
  }
  // The providers are written back only when something unusable is stored.
  const search = await store.get("commandWebSearchProvider");
  if (search !== undefined && !providerAllowed(search, n.readWebSearchProvider, true)) {
    await fix("commandWebSearchProvider", n.readWebSearchProvider(search));
  }
  const finance = await store.get("commandFinanceProvider");
  if (finance !== undefined && !providerAllowed(finance, n.readFinanceProvider, false)) {
    await fix("commandFinanceProvider", n.readFinanceProvider(finance));
  }
  await loadActiveVisualizerStyle(store);
}

function providerAllowed(raw: unknown, read: (raw: unknown) => string, anyCase: boolean) {
  if (typeof raw !== "string") return false;
  const cleaned = anyCase ? raw.trim().toLowerCase() : raw.trim();
  return read(raw) === cleaned;
}

// The overlay style, with its one-time default: whichever window reads first writes it.
export async function loadActiveVisualizerStyle(store: Store = settingsStore()) {
  if (await store.get("glideVisualizerDefaultApplied")) {
    return n.readVisualizerStyle(await store.get("activeVisualizerStyle"));
  }
  await store.set("activeVisualizerStyle", "glide");
  await store.set("glideVisualizerDefaultApplied", true);
  await store.save();
  return "glide";
}

// The keys each window follows on "setting-changed", with the check a value must pass; a value
// that fails is ignored.
type Check = (value: unknown) => boolean;
const isBoolean: Check = (v) => typeof v === "boolean";
const isString: Check = (v) => typeof v === "string";
const isArray: Check = (v) => Array.isArray(v);
const always: Check = () => true;

const profileCheck: Check = (v) =>
  n.isRecord(v) && Object.values(v).every((field) => field === undefined || isString(field));

const THEME_KEYS_BUT_BUBBLE_OPACITY = [
  "themeIdleBg",
  "themeIdleBorderColor",
  "themeIdleBorderWidth",
  "themeIdleOpacity",
  "themeActiveBg",
  "themeActiveBorderColor",
  "themeActiveBorderWidth",
  "themeActiveOpacity",
  "themeBarColorLow",
  "themeBarColorMid",
  "themeBarColorHigh",
  "themeBubbleBg",
  "themeBubbleBorderWidth",
  "themeBubbleBorderColor",
  "themeBubbleTextColor",
] as const;

export const FOLLOWED_KEYS: Record<ReadingWindow, Partial<Record<SettingKey, Check>>> = {
  main: {
    showGlideBar: isBoolean,
    showLiveTranscriptBubble: isBoolean,
    showInDock: isBoolean,
    soundEffects: isBoolean,
    muteMusic: isBoolean,
    autoFormatting: isBoolean,
    spokenCommands: isBoolean,
    dictationPromotesWithSelection: isBoolean,
    userProfile: profileCheck,
    language: isString,
    translationTargetLanguage: isString,
    measurementSystem: n.isMeasurementSystem,
    personalDictionary: isArray,
    spokenSnippets: isArray,
    localNotes: isArray,
    dictationStylePreferences: always,
    commandWebSearchProvider: isString,
    commandFinanceProvider: isString,
    dictationCleanupModel: isString,
    elevenLabsNoVerbatim: isBoolean,
    asrFinalizeTimeoutMs: (v) => typeof v === "number",
    finalCleanupTimeoutMs: (v) => typeof v === "number",
  },
  "tray-popover": {
    recentRetention: always,
    showGlideBar: isBoolean,
    showLiveTranscriptBubble: isBoolean,
    soundEffects: isBoolean,
    muteMusic: isBoolean,
    spokenCommands: isBoolean,
    showInDock: isBoolean,
    inputDevice: (v) => v === null || isString(v),
  },
  visualizer: {
    showGlideBar: isBoolean,
    showLiveTranscriptBubble: always,
    measurementSystem: n.isMeasurementSystem,
    commandHotkey: always,
    activeVisualizerStyle: always,
    ...Object.fromEntries(THEME_KEYS_BUT_BUBBLE_OPACITY.map((key) => [key, always])),
  },
};

// Whether `window` takes this change; the value is then normalised as at start by the reader.
export function followsSettingChange(window: ReadingWindow, key: string, value: unknown) {
  const check = FOLLOWED_KEYS[window][key as SettingKey];
  return check !== undefined && check(value);
}
