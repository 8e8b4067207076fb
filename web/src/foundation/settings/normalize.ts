// How stored values are read: wrong types and values outside the allowed sets fall back to the
// defaults, so nothing invalid reaches the screen.
import type { PersonalDictionaryEntry, SpokenSnippetEntry } from "../core/finishing";
import { cleanTagColors } from "../textUtils";

export type MeasurementSystem = "metric" | "imperial";
export type RecentRetention = "off" | "1h" | "24h" | "7d";
export type VisualizerPosition = "bottom" | "notch";
export type MeetingModeSetting = "local" | "hybrid" | "cloud";
export type MeetingAudioRetention = "keep" | "30d" | "none";

export const ASR_FINALIZE_TIMEOUTS_MS = [0, 250, 500, 1000, 2000, 3000, 5000, 8000] as const;
export const ASR_FINALIZE_TIMEOUT_DEFAULT_MS = 3000;
export const FINAL_CLEANUP_TIMEOUTS_MS = [1000, 2000, 4000, 8000, 12000] as const;
export const FINAL_CLEANUP_TIMEOUT_DEFAULT_MS = 4000;

export const DICTATION_CLEANUP_MODELS = [
  "",
  "groq:qwen/qwen3.8-27b",
  "openrouter:google/gemini-3-flash-preview",
  "cerebras:gpt-oss-120b",
  "cerebras:qwen-3.8-27b",
] as const;

export const WEB_SEARCH_PROVIDERS = ["brave", "firecrawl"] as const;
export const FINANCE_PROVIDERS = ["multiProvider", "yfinance"] as const;

export const PILL_STYLE_IDS = [
  "original",
  "glide",
  "cat",
  "afterglow",
  "pebble",
  "mini",
  "calm",
  "winamp-tribute-1",
  "winamp-tribute-2",
] as const;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const readBoolean = (raw: unknown, fallback: boolean) =>
  typeof raw === "boolean" ? raw : fallback;

export const readString = (raw: unknown, fallback: string) =>
  typeof raw === "string" ? raw : fallback;

function oneOf<T extends string>(allowed: readonly T[], raw: unknown, fallback: T): T {
  return typeof raw === "string" && (allowed as readonly string[]).includes(raw)
    ? (raw as T)
    : fallback;
}

// The nearest allowed value; of two equally near, the smaller. Anything but a finite number
// counts as the default.
export function snapToAllowed(raw: unknown, allowed: readonly number[], fallback: number): number {
  const value = typeof raw === "number" && Number.isFinite(raw) ? raw : fallback;
  let best = allowed[0];
  for (const candidate of allowed) {
    if (Math.abs(candidate - value) < Math.abs(best - value)) best = candidate;
  }
  return best;
}

export const readAsrFinalizeTimeoutMs = (raw: unknown) =>
  snapToAllowed(raw, ASR_FINALIZE_TIMEOUTS_MS, ASR_FINALIZE_TIMEOUT_DEFAULT_MS);
export const readFinalCleanupTimeoutMs = (raw: unknown) =>
  snapToAllowed(raw, FINAL_CLEANUP_TIMEOUTS_MS, FINAL_CLEANUP_TIMEOUT_DEFAULT_MS);

export const readDictationCleanupModel = (raw: unknown) => oneOf(DICTATION_CLEANUP_MODELS, raw, "");

export function readWebSearchProvider(raw: unknown): (typeof WEB_SEARCH_PROVIDERS)[number] {
  return oneOf(
    WEB_SEARCH_PROVIDERS,
    typeof raw === "string" ? raw.trim().toLowerCase() : raw,
    "brave",
  );
}

export function readFinanceProvider(raw: unknown): (typeof FINANCE_PROVIDERS)[number] {
  return oneOf(FINANCE_PROVIDERS, typeof raw === "string" ? raw.trim() : raw, "yfinance");
}

// The region of the browser's language tag decides; only a few countries measure in miles.
export function measurementSystemForLocale(languageTag: string): MeasurementSystem {
  const separator = languageTag.search(/[-_]/);
  if (separator < 0) return "metric";
  const region = languageTag.slice(separator + 1).toUpperCase();
  return region === "US" || region === "LR" || region === "MM" ? "imperial" : "metric";
}

export const isMeasurementSystem = (raw: unknown): raw is MeasurementSystem =>
  raw === "metric" || raw === "imperial";

export const readMeasurementSystem = (raw: unknown, languageTag: string): MeasurementSystem =>
  isMeasurementSystem(raw) ? raw : measurementSystemForLocale(languageTag);

export const readRecentRetention = (raw: unknown) =>
  oneOf<RecentRetention>(["off", "1h", "24h", "7d"], raw, "24h");

export const readVisualizerPosition = (raw: unknown): VisualizerPosition =>
  raw === "bottom" ? "bottom" : "notch";

// Absent and null both mean automatic: in the main window and the tray popover the bubble
// shows exactly when the overlay sits at the bottom; the overlay itself keeps null.
export function readLiveTranscriptBubble(
  raw: unknown,
  position: unknown,
  window: "main" | "tray-popover" | "visualizer",
): boolean | null {
  if (typeof raw === "boolean") return raw;
  if (window === "visualizer") return null;
  return readVisualizerPosition(position) === "bottom";
}

// A device name, or null for the system default; an empty name is the default too.
export const readInputDevice = (raw: unknown): string | null =>
  typeof raw === "string" && raw !== "" ? raw : null;

export interface UserProfile {
  firstName?: string;
  lastName?: string;
  phone?: string;
  email?: string;
  address?: string;
}

const PROFILE_FIELDS = ["firstName", "lastName", "phone", "email", "address"] as const;

export function readUserProfile(raw: unknown): UserProfile {
  if (!isRecord(raw)) return {};
  const profile: UserProfile = {};
  for (const field of PROFILE_FIELDS) {
    if (typeof raw[field] === "string") profile[field] = raw[field] as string;
  }
  // An older profile kept one full name: the first word is the first name.
  if (typeof raw.fullName === "string" && profile.firstName === undefined) {
    const words = raw.fullName.trim().split(/\s+/).filter(Boolean);
    if (words.length > 0) profile.firstName = words[0];
    if (words.length > 1 && profile.lastName === undefined) {
      profile.lastName = words.slice(1).join(" ");
    }
  }
  return profile;
}

export interface StylePreferences {
  version: 1;
  personal: string;
  work: string;
  email: string;
  other: string;
  autoCleanup: string;
}

const DICTATION_STYLES = ["formal", "casual", "veryCasual", "excited"] as const;
const CLEANUP_LEVELS = ["none", "light", "medium", "high"] as const;

export const DEFAULT_STYLE_PREFERENCES: StylePreferences = {
  version: 1,
  personal: "formal",
  work: "casual",
  email: "casual",
  other: "formal",
  autoCleanup: "light",
};

export function readStylePreferences(raw: unknown): StylePreferences {
  const d = DEFAULT_STYLE_PREFERENCES;
  if (!isRecord(raw)) return { ...d };
  return {
    version: 1,
    personal: oneOf(DICTATION_STYLES, raw.personal, d.personal as "formal"),
    work: oneOf(DICTATION_STYLES, raw.work, d.work as "casual"),
    email: oneOf(DICTATION_STYLES, raw.email, d.email as "casual"),
    other: oneOf(DICTATION_STYLES, raw.other, d.other as "formal"),
    autoCleanup: oneOf(CLEANUP_LEVELS, raw.autoCleanup, d.autoCleanup as "light"),
  };
}

const text = (value: unknown): value is string => typeof value === "string";
const newestFirst = <T extends { updatedAt?: unknown }>(items: T[]) =>
  [...items].sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));

export function readPersonalDictionary(raw: unknown): PersonalDictionaryEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (entry): entry is PersonalDictionaryEntry =>
      isRecord(entry) && text(entry.id) && text(entry.word),
  );
}

export function readSpokenSnippets(raw: unknown): SpokenSnippetEntry[] {
  if (!Array.isArray(raw)) return [];
  return newestFirst(
    raw.filter(
      (entry): entry is SpokenSnippetEntry =>
        isRecord(entry) &&
        text(entry.id) &&
        text(entry.trigger) &&
        entry.trigger.trim() !== "" &&
        text(entry.expansion),
    ),
  );
}

export interface LocalNote {
  id: string;
  title: string;
  body: string;
  updatedAt: string;
  category?: string;
  color?: string;
}

export function readLocalNotes(raw: unknown): LocalNote[] {
  if (!Array.isArray(raw)) return [];
  return newestFirst(
    raw
      .filter(
        (note): note is LocalNote =>
          isRecord(note) && text(note.id) && text(note.body) && text(note.updatedAt),
      )
      .map((note) => ({ ...note, title: text(note.title) ? note.title : "" })),
  );
}

export const readStringList = (raw: unknown): string[] =>
  Array.isArray(raw) ? raw.filter(text) : [];

export const readTagColors = cleanTagColors;

// The older `meetingEngine` decides while no mode is stored.
export function readMeetingMode(raw: unknown, olderEngine: unknown): MeetingModeSetting {
  return oneOf<MeetingModeSetting>(
    ["local", "hybrid", "cloud"],
    raw,
    olderEngine === "local" ? "local" : "cloud",
  );
}

export const readMeetingAudioRetention = (raw: unknown) =>
  oneOf<MeetingAudioRetention>(["keep", "30d", "none"], raw, "keep");

export const readMeetingScreenHints = (raw: unknown) => raw === true;

export const readVisualizerStyle = (raw: unknown) => oneOf(PILL_STYLE_IDS, raw, "glide");
