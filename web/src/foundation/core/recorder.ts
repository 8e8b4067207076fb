// The meeting recorder.
import { call, on } from "./connection";
import type * as core from "./coreTypes.generated";
import type { MeetingMode } from "./meetingModel";

export type RecordStartReply = core.RecordStartReply;
export type RecorderActive = core.RecorderActive;
export type RecorderStatus = core.RecorderStatus;

export interface LiveSpeaker {
  speakerId: string | null;
  name: string | null;
  kind: "you" | "others" | "named" | "seen";
  lastSpoke: number | null;
}

export interface LiveTurn {
  speakerId: string | null;
  name: string | null;
  kind: LiveSpeaker["kind"];
  text: string;
  end: number;
}

export interface LivePeople {
  people: LiveSpeaker[];
  caption: LiveTurn | null;
}

export interface RecorderLayout {
  docked: boolean;
  canDock: boolean;
  notchWidth: number;
  barHeight: number;
}

export const meetingRecordStart = (systemAudio: boolean, mode: MeetingMode, microphone: boolean) =>
  call("meeting_record_start", { systemAudio, mode, microphone });
export const meetingRecordPause = (paused: boolean) =>
  call<null>("meeting_record_pause", { paused });
export const meetingRecordStop = () => call<null>("meeting_record_stop");
export const meetingLivePeople = () => call<LivePeople>("meeting_live_people");
export const meetingNameLatestOthers = (name: string) =>
  call<null>("meeting_name_latest_others", { name });
export const meetingRecorderActive = () => call("meeting_recorder_active");
export const meetingRecorderResize = (width: number, height: number) =>
  call<null>("meeting_recorder_resize", { width, height });
export const meetingRecorderLayout = () => call<RecorderLayout>("meeting_recorder_layout");
export const meetingRecorderDock = (docked: boolean) =>
  call<null>("meeting_recorder_dock", { docked });
export const meetingRecorderPopOut = (screenX: number, screenY: number) =>
  call<null>("meeting_recorder_pop_out", { screenX, screenY });
export const meetingRequestSystemAudio = () => call<string>("meeting_request_system_audio");
export const meetingScreenHintsSet = (enabled: boolean) =>
  call<null>("meeting_screen_hints_set", { enabled });

export const onMeetingRecorder = (handler: (status: RecorderStatus) => void) =>
  on("meeting-recorder", handler);
export const onMeetingRecorderPaused = (handler: (payload: unknown) => void) =>
  on("meeting-recorder-paused", handler);
export const onMeetingLivePartial = (
  handler: (event: { meetingId: string; text: string }) => void,
) => on("meeting-live-partial", handler);
