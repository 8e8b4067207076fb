// What the settings rows show that is worked out rather than stored: the microphone choices and
// the profile form.
import type { InputDevices } from "../../../foundation/core/dictation";
import { isRecord } from "../../../foundation/settings/normalize";

export interface MicrophoneChoices {
  description: string;
  options: { value: string; label: string }[];
  // The select's value: "" for the system default.
  value: string;
}

export const UNAVAILABLE_SUFFIX = " (Unavailable)";

export function microphoneChoices(
  saved: string | null,
  list: InputDevices,
  failed = false,
): MicrophoneChoices {
  const defaultLabel = list.defaultDevice
    ? `System Default (${list.defaultDevice})`
    : "System Default (auto)";
  const unavailable = saved !== null && saved !== "" && !list.devices.includes(saved);
  const description = unavailable ? `${saved}${UNAVAILABLE_SUFFIX}` : saved || defaultLabel;
  const options = [{ value: "", label: defaultLabel }];
  // A failing list offers only the default.
  if (failed) return { description, options, value: "" };
  if (unavailable) options.push({ value: saved, label: `${saved}${UNAVAILABLE_SUFFIX}` });
  for (const device of list.devices) options.push({ value: device, label: device });
  return { description, options, value: saved ?? "" };
}

export const PROFILE_FIELDS = ["firstName", "lastName", "email", "phone", "address"] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];
export type Profile = Partial<Record<ProfileField, string>>;

export function isValidProfile(raw: unknown): raw is Profile & { fullName?: string } {
  if (!isRecord(raw)) return false;
  return [...PROFILE_FIELDS, "fullName"].every(
    (field) => raw[field] === undefined || typeof raw[field] === "string",
  );
}

// Trimmed, an older full name split into first and last, empty fields and the full name dropped.
export function normalizeProfile(raw: Profile & { fullName?: string }): Profile {
  const trimmed: Record<string, string> = {};
  for (const field of PROFILE_FIELDS) trimmed[field] = (raw[field] ?? "").trim();
  const fullName = (raw.fullName ?? "").trim();
  if (trimmed.firstName === "" && trimmed.lastName === "" && fullName !== "") {
    const [first, ...rest] = fullName.split(/\s+/);
    trimmed.firstName = first;
    trimmed.lastName = rest.join(" ");
  }
  const profile: Profile = {};
  for (const field of PROFILE_FIELDS) if (trimmed[field] !== "") profile[field] = trimmed[field];
  return profile;
}

export const profileFromStored = (raw: unknown): Profile =>
  isValidProfile(raw) ? normalizeProfile(raw) : {};

export const sameProfile = (a: Profile, b: Profile) =>
  JSON.stringify(normalizeProfile(a)) === JSON.stringify(normalizeProfile(b));
