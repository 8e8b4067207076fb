// Importing audio files and web links as meetings.
import { call, on } from "./connection";
import type { MeetingMode } from "./meetingModel";

export interface ImportProgress {
  meetingId: string;
  phase: "preparing" | "downloading" | "uploading" | "cloud" | "transcribing";
  doneSeconds: number;
  durationSeconds: number | null;
  paused: boolean;
}

export interface ImportFinished {
  meetingId: string;
  outcome: "done" | "failed" | "account" | "cancelled" | "stopped";
}

export const importAudioStart = (path: string, mode: MeetingMode) =>
  call<string>("import_audio_start", { path, mode });
export const importLinkStart = (url: string, mode: MeetingMode) =>
  call<string>("import_link_start", { url, mode });
export const importAudioCancel = (meetingId: string) =>
  call<null>("import_audio_cancel", { meetingId });

export const onImportProgress = (handler: (event: ImportProgress) => void) =>
  on("import-progress", handler);
export const onImportFinished = (handler: (event: ImportFinished) => void) =>
  on("import-finished", handler);
