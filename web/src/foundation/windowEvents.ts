// Events the windows send each other; the core ignores them (all but "setting-changed").
import { coreBridge, on } from "./core/connection";

export interface WindowEventPayloads {
  "setting-changed": { key: string; value: unknown };
  "account-session-changed": { signedIn: boolean };
  "open-settings": { section: string } | null;
  "open-vantor-settings": null;
  "open-meeting": { id: string };
  "dictionary-remember": { requestId: string; word: string; spokenAs: string };
  "dictionary-remembered": { requestId: string; ok: boolean; listening: boolean };
  "glide-snapshot-updated": null;
  "glide-snapshot-refresh": null;
}

export type WindowEventName = keyof WindowEventPayloads;

// Who sends each event to whom: to every window, or to the windows of one label.
export const windowEventTargets: Record<WindowEventName, "all" | string> = {
  "setting-changed": "all",
  "account-session-changed": "all",
  "open-settings": "main",
  "open-vantor-settings": "main",
  "open-meeting": "main",
  "dictionary-remember": "main",
  "dictionary-remembered": "tray-popover",
  "glide-snapshot-updated": "tray-popover",
  "glide-snapshot-refresh": "main",
};

// How long the tray popover waits for "dictionary-remembered".
export const DICTIONARY_REMEMBER_TIMEOUT_MS = 3000;

export function sendWindowEvent<K extends WindowEventName>(
  event: K,
  payload: WindowEventPayloads[K],
): Promise<void> {
  const target = windowEventTargets[event];
  return target === "all"
    ? coreBridge().emit(event, payload)
    : coreBridge().emitTo(target, event, payload);
}

export function onWindowEvent<K extends WindowEventName>(
  event: K,
  handler: (payload: WindowEventPayloads[K]) => void,
) {
  return on(event, handler);
}
