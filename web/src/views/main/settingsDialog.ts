// When the settings dialog opens, at which section, and what closes it.
import { useCallback, useState } from "react";

import { type SettingsSectionId, isSettingsSectionId } from "./settingsSections";

// Presses in the window's top strip move the window instead of closing the dialog.
export const DIALOG_DRAG_STRIP_PX = 40;

export interface SettingsDialogState {
  section: SettingsSectionId | null;
  last: SettingsSectionId;
}

export const CLOSED_SETTINGS: SettingsDialogState = { section: null, last: "general" };

// Without a section (or with one the dialog does not have) the last section opens.
export function openSettingsAt(state: SettingsDialogState, section?: unknown): SettingsDialogState {
  const target = isSettingsSectionId(section) ? section : state.last;
  return { section: target, last: target };
}

export function closeSettings(state: SettingsDialogState): SettingsDialogState {
  return { ...state, section: null };
}

// Only developer accounts may stay on the developer section.
export function guardDeveloperSection(
  state: SettingsDialogState,
  developer: boolean,
): SettingsDialogState {
  if (state.section !== "developer" || developer) return state;
  return { section: "about", last: "about" };
}

export function useSettingsDialog(developer: boolean) {
  const [state, setState] = useState<SettingsDialogState>(CLOSED_SETTINGS);
  const open = useCallback(
    (section?: unknown) => setState((current) => openSettingsAt(current, section)),
    [],
  );
  const close = useCallback(() => setState(closeSettings), []);
  // Derived rather than stored, so the switch happens in the same render as the change.
  const shown = guardDeveloperSection(state, developer);
  return { section: shown.section, lastSection: shown.last, open, close };
}
