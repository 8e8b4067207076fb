// The realtime speech client's events (the offline engine sends the same transcripts).
import { on } from "./connection";
import type * as core from "./coreTypes.generated";

export type TranscriptEvent = core.TranscriptEvent;

export const onStreamReady = (handler: (event: { session_id: number }) => void) =>
  on("stream-ready", handler);
export const onStreamReset = (handler: (event: { session_id: number }) => void) =>
  on("stream-reset", handler);
export const onAsrTranscript = (handler: (event: TranscriptEvent) => void) =>
  on("asr-transcript", handler);
