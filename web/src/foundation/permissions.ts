// What the permission rows say and how they look: pure rules over the core's status rows.
import type { PermissionStatus } from "./core/shell";

export type PermissionTone = "ok" | "bad" | "off";
export type PermissionGlyph = "check" | "circle" | "warning";

export const CHECKING_TEXT = "Checking what Sondrel can access…";
export const ALL_SET_TEXT = "Sondrel has everything it needs.";
export const WAITING_TEXT = "Waiting…";
export const OPEN_SETTINGS_TEXT = "Open Settings";

export const isMissing = (row: PermissionStatus) =>
  row.status !== "granted" && row.status !== "unavailable";
export const someMissing = (rows: readonly PermissionStatus[] | null) =>
  (rows ?? []).some(isMissing);
export const requiredMissing = (rows: readonly PermissionStatus[] | null) =>
  (rows ?? []).some((row) => row.required && isMissing(row));

interface RowText {
  title: string;
  purpose: string;
  windowsPath?: string;
}

const ROW_TEXTS: Record<string, RowText> = {
  microphone: {
    title: "Microphone",
    purpose: "Hears you while you hold your shortcut. Sondrel never listens otherwise.",
    windowsPath: "Privacy & security › Microphone",
  },
  globalShortcuts: {
    title: "Global shortcuts",
    purpose: "Your shortcut works while you’re in other apps.",
  },
  inputInjection: {
    title: "Text insertion",
    purpose: "Types your words into the app you’re using.",
  },
  mediaControl: {
    title: "Media control",
    purpose: "Pauses whatever is playing while you dictate and resumes it after.",
  },
};

// Linux has no settings path to point at; its sound settings hold the microphone.
export function settingsApp(platform: string): string {
  return platform === "linux" ? "Sound settings" : "Windows Settings";
}

export function rowTexts(row: PermissionStatus, platform: string) {
  const known = ROW_TEXTS[row.id];
  if (!known) return { title: row.id, purpose: row.detail ?? "", path: null };
  return {
    title: known.title,
    purpose: known.purpose,
    path: platform === "linux" ? null : (known.windowsPath ?? null),
  };
}

export function rowTone(row: PermissionStatus): PermissionTone {
  if (row.status === "granted") return "ok";
  if (row.required && row.status !== "unavailable") return "bad";
  return "off";
}

export function rowGlyph(row: PermissionStatus): PermissionGlyph {
  if (row.status === "granted") return "check";
  if (row.status === "unavailable" || !row.required) return "circle";
  return "warning";
}

export function rowGuidance(row: PermissionStatus, platform: string): string | null {
  if (row.detail) return row.detail;
  if (row.status !== "denied") return null;
  const app = settingsApp(platform);
  const { path } = rowTexts(row, platform);
  return path ? `Turn on Sondrel in ${app} under ${path}.` : `Turn this on in ${app}.`;
}

export function statusText(status: string): string {
  if (status === "granted") return "Allowed";
  if (status === "unavailable") return "Unavailable";
  if (status === "denied") return "Off";
  return "Not allowed";
}

export function permissionsSubtitle(rows: readonly PermissionStatus[] | null): string {
  if (rows === null) return CHECKING_TEXT;
  const missing = rows.filter((row) => row.required && isMissing(row)).length;
  if (missing === 1) return "Dictation needs one more permission.";
  if (missing > 1) return `Dictation needs ${missing} more permissions.`;
  return ALL_SET_TEXT;
}
