// The developer log the main window keeps for the Logs tab: one line per "dev-log", started
// afresh by every dictation.
export const SESSION_STARTED_TEXT = "── Session started ──";
export const DEV_LOG_SCROLL_DELAY_MS = 50;

const two = (value: number) => String(value).padStart(2, "0");

// "[HH:MM:SS.mmm] " in local time.
export function logTimePrefix(at: Date): string {
  const ms = String(at.getMilliseconds()).padStart(3, "0");
  return `[${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.${ms}] `;
}

export interface DevLog {
  lines: string[];
  copied: boolean;
}

export const EMPTY_DEV_LOG: DevLog = { lines: [], copied: false };

export function appendDevLog(log: DevLog, text: string, at: Date): DevLog {
  return { lines: [...log.lines, logTimePrefix(at) + text], copied: false };
}

export function startDevLogSession(at: Date): DevLog {
  return { lines: [logTimePrefix(at) + SESSION_STARTED_TEXT], copied: false };
}
