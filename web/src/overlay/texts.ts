export const NO_AUDIO_TEXT =
  "Sondrel hasn't heard anything yet. If you're speaking, check that your microphone is connected and not muted, or pick another one in Settings.";

// Only Windows is named on Windows; elsewhere the same meaning without it.
export function pasteFailureText(platform: string): string {
  return platform === "windows"
    ? "Windows blocked automatic paste into this app. The result is copied—press Ctrl+V to paste it manually."
    : "This app blocked automatic paste. The result is copied—press Ctrl+V to paste it manually.";
}

export const SHOW_ANSWER = "Show the answer";
