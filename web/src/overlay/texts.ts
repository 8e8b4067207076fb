export const NO_AUDIO_TEXT =
  "Sondrel hasn't heard anything yet. If you're speaking, check that your microphone is connected and not muted, or pick another one in Settings.";

// The same meaning as the Windows build's text, without naming Windows.
export const PASTE_FAILURE_TEXT =
  "This app blocked automatic paste. The result is copied—press Ctrl+V to paste it manually.";

export const SHOW_ANSWER = "Show the answer";
