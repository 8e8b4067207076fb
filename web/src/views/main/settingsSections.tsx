// The settings dialog's sections: the rail, the account menu and the search all read this table.
import type { ReactNode } from "react";

export type SettingsSectionId =
  "details" | "general" | "shortcuts" | "appearance" | "privacy" | "system" | "developer" | "about";

export interface SettingsSection {
  id: SettingsSectionId;
  label: string;
  description: string;
  keywords: string;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  {
    id: "details",
    label: "My Details",
    description:
      "Context for signatures, local weather and nearby answers. Saved as you type and synced to your phone.",
    keywords: "profile name email phone address account sign out",
  },
  {
    id: "general",
    label: "General",
    description: "Language, translation and the microphone Sondrel listens to.",
    keywords:
      "language translate translation units metric imperial microphone input speakers meeting names",
  },
  {
    id: "shortcuts",
    label: "Shortcuts",
    description: "The keys for dictating, the Assistant and translating.",
    keywords: "hotkey keyboard keys dictate dictation assistant command translate selected text",
  },
  {
    id: "appearance",
    label: "Appearance",
    description: "How the Sondrel window and your dictation pill look. Changes preview live.",
    keywords:
      "theme tint color colour accent contrast opacity visualizer pill bubble waveform style",
  },
  {
    id: "privacy",
    label: "Privacy & Data",
    description: "What Sondrel keeps, where it lives, and for how long.",
    keywords:
      "privacy history recent dictations meeting audio retention delete clear vantor offline",
  },
  {
    id: "system",
    label: "Permissions & System",
    description: "How Sondrel behaves on this computer, and what it can access.",
    keywords:
      "permissions accessibility microphone screen login startup dock taskbar sound music spoken commands glide bar",
  },
  {
    id: "developer",
    label: "Developer",
    description: "Inspect transcription, commands, and logs.",
    keywords: "developer logs pipeline cleanup model timeout commands",
  },
  {
    id: "about",
    label: "About Sondrel",
    description: "Version, platform and the people behind Sondrel.",
    keywords: "about version support contact",
  },
];

// In rail order; "about" sits apart at the foot.
export const SETTINGS_GROUPS: readonly {
  id: string;
  label: string;
  sections: SettingsSectionId[];
}[] = [
  { id: "account", label: "Account", sections: ["details"] },
  { id: "app", label: "App", sections: ["general", "shortcuts", "appearance"] },
  { id: "system", label: "System", sections: ["privacy", "system"] },
  { id: "advanced", label: "Advanced", sections: ["developer"] },
];

export function settingsSection(id: SettingsSectionId): SettingsSection {
  return SETTINGS_SECTIONS.find((section) => section.id === id) as SettingsSection;
}

export function isSettingsSectionId(value: unknown): value is SettingsSectionId {
  return SETTINGS_SECTIONS.some((section) => section.id === value);
}

// The groups a given account sees: "developer" only for developer accounts.
export function visibleSettingsGroups(developer: boolean) {
  return SETTINGS_GROUPS.map((group) => ({
    ...group,
    sections: group.sections.filter((id) => developer || id !== "developer"),
  })).filter((group) => group.sections.length > 0);
}

const DRAWINGS: Record<SettingsSectionId, ReactNode> = {
  details: (
    <>
      <circle cx="12" cy="8.5" r="3.5" />
      <path d="M5 19.5c1.2-3.3 3.8-5 7-5s5.8 1.7 7 5" />
    </>
  ),
  general: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 3.5v2.2M12 18.3v2.2M3.5 12h2.2M18.3 12h2.2M6 6l1.6 1.6M16.4 16.4 18 18M6 18l1.6-1.6M16.4 7.6 18 6" />
    </>
  ),
  shortcuts: (
    <>
      <rect x="3" y="6.5" width="18" height="11" rx="2.5" />
      <path d="M7 10h.01M10.5 10h.01M14 10h.01M17 10h.01M8 14h8" />
    </>
  ),
  appearance: (
    <>
      <path d="M12 3.5a8.5 8.5 0 1 0 0 17c1.1 0 1.7-.8 1.7-1.6 0-1.3-1.2-1.6-1.2-2.8 0-.9.7-1.6 1.6-1.6h2.1a4.3 4.3 0 0 0 4.3-4.3c0-3.7-3.8-6.7-8.5-6.7z" />
      <path d="M7.5 11.5h.01M10 7.8h.01M14.5 7.8h.01" />
    </>
  ),
  privacy: <path d="M12 3.5 5 6.2v5.3c0 4.2 2.9 7.6 7 9 4.1-1.4 7-4.8 7-9V6.2zM9.2 12l2 2 3.8-4" />,
  system: (
    <>
      <rect x="3.5" y="4.5" width="17" height="11.5" rx="2" />
      <path d="M9 20h6M12 16v4" />
    </>
  ),
  developer: <path d="M9 7.5 4.5 12 9 16.5M15 7.5l4.5 4.5-4.5 4.5M13.2 5.5l-2.4 13" />,
  about: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 11v5.5M12 7.6v.1" />
    </>
  ),
};

export function SectionIcon({ id, size = 18 }: { id: SettingsSectionId; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {DRAWINGS[id]}
    </svg>
  );
}
