// Meeting screen hints.
import { call, on } from "./connection";

export type MeetingApp = "Zoom" | "Google Meet" | "Teams" | "Webex";

export interface MeetingHints {
  meetingId: string;
  state: "looking" | "learning" | "learned";
  app: MeetingApp | null;
}

export const meetingScreenHintsApp = () => call<MeetingApp | null>("meeting_screen_hints_app");
export const onMeetingHints = (handler: (event: MeetingHints) => void) =>
  on("meeting-hints", handler);
