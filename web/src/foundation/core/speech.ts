// The realtime speech client's events (the offline engine sends the same transcripts).
import { on } from "./connection";

export interface TranscriptEvent {
  session_id: number;
  utterance_id: number;
  text: string;
  is_final: boolean;
}

export const onStreamReady = (handler: (event: { session_id: number }) => void) =>
  on("stream-ready", handler);
export const onStreamReset = (handler: (event: { session_id: number }) => void) =>
  on("stream-reset", handler);
export const onAsrTranscript = (handler: (event: TranscriptEvent) => void) =>
  on("asr-transcript", handler);
