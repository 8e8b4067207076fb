// What the overlay shows, derived from its state.
import type { OverlayState } from "./overlayModel";

export const active = (s: OverlayState) => s.recording || s.streamReady;

export const liveWordsOn = (s: OverlayState) =>
  typeof s.liveWordsSetting === "boolean" ? s.liveWordsSetting : !s.layout.notch;

export const captionOn = (s: OverlayState) => s.recordingKind !== null && active(s);

export const bubbleVisible = (s: OverlayState) =>
  s.turns.length > 0 ||
  s.pendingQuestion !== null ||
  (s.pastedResult !== null && s.turns.length === 0);

export const recoveryShown = (s: OverlayState) => s.recoveryNotice !== null;

export const offerShown = (s: OverlayState) => s.updateOffer !== null;

export const interactiveNotice = (s: OverlayState) => recoveryShown(s) || offerShown(s);

export const notice = (s: OverlayState) => s.offlineNotice ?? s.runtimeNotice ?? null;

export const overlayBusy = (s: OverlayState) =>
  active(s) ||
  s.working ||
  s.justPasted ||
  bubbleVisible(s) ||
  interactiveNotice(s) ||
  notice(s) !== null;

export const resting = (s: OverlayState) =>
  s.signedIn && s.showGlideBar && !s.recorderActive && !s.layout.topTaken;

export const interactive = (s: OverlayState) => bubbleVisible(s) || interactiveNotice(s);

export const idlePill = (s: OverlayState) =>
  s.recording ||
  s.working ||
  notice(s) !== null ||
  recoveryShown(s) ||
  (s.signedIn && s.showGlideBar);

export const isSpeedTestTurn = (turn: OverlayState["turns"][number]) =>
  turn.assistant.cards.some((card) => card.type === "speed_test");

export const answerCount = (s: OverlayState) =>
  s.turns.length + (s.pendingQuestion !== null ? 1 : 0);

export const answerCollapsed = (s: OverlayState) =>
  s.collapsed && s.turns.length > 0 && s.pendingQuestion === null;

export interface NotchLabel {
  quiet?: string;
  text: string;
}

export function notchLabel(s: OverlayState): NotchLabel | null {
  const bubble = bubbleVisible(s);
  switch (s.recordingKind) {
    case "command":
      return { text: "Assistant" };
    case "follow-up":
      return { text: bubble ? "Follow-up" : "Assistant" };
    case "translate":
      return { quiet: "To", text: s.translateTarget || "another language" };
  }
  if (!bubble) return null;
  if (active(s)) return { text: "Dictating" };
  const n = answerCount(s);
  if (n > 1) return { text: `${n} questions` };
  if (s.turns.length === 1 && n === 1 && isSpeedTestTurn(s.turns[0])) {
    return { text: "Internet Speed Test" };
  }
  return { text: "Assistant" };
}

export type NotchStatus = "listening" | "no-audio" | "pasted" | "working";

export function notchStatus(s: OverlayState): NotchStatus | null {
  if (active(s)) return s.noAudio ? "no-audio" : "listening";
  if (s.justPasted) return "pasted";
  if (s.working && !bubbleVisible(s)) return "working";
  return null;
}

export type NotchPresence = "busy" | "resting" | "absent";

export function notchPresence(s: OverlayState): NotchPresence {
  if (overlayBusy(s)) return "busy";
  return resting(s) ? "resting" : "absent";
}

export type NotchBody = "answer" | "recovery" | "offer" | "alert" | "live-words" | null;

export function notchBody(s: OverlayState): NotchBody {
  if (bubbleVisible(s) && !answerCollapsed(s)) return "answer";
  if (recoveryShown(s)) return "recovery";
  if (offerShown(s)) return "offer";
  if (s.noAudio || notice(s) !== null) return "alert";
  if (liveWordsOn(s) && active(s) && s.chunks.some((chunk) => chunk.text.trim() !== "")) {
    return "live-words";
  }
  return null;
}

export function wingWidth(s: OverlayState): number {
  if (notchPresence(s) === "resting") return 34;
  const label = notchLabel(s);
  if (label) return label.text === "Internet Speed Test" ? 176 : 124;
  const status = notchStatus(s);
  if (status === "pasted" || status === "no-audio") return 104;
  return 58;
}

export const bodyWidth = (body: NotchBody) => (body === null ? 0 : body === "answer" ? 560 : 440);

// Without the short hold that keeps a closing body's width.
export const tabWidth = (s: OverlayState) => Math.max(95 + wingWidth(s), bodyWidth(notchBody(s)));

export const NOTCH_ROW_HEIGHT = 32;
export const notchRowHeight = (s: OverlayState) => s.layout.barHeight || NOTCH_ROW_HEIGHT;
