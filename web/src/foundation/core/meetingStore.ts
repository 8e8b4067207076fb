// The meeting store.
import { call, coreBridge, on } from "./connection";
import type { MeetingDetail, MeetingListItem } from "./meetingModel";

export const meetingsList = () => call<MeetingListItem[]>("meetings_list");
export const meetingGet = (id: string) => call<MeetingDetail>("meeting_get", { id });
export const meetingSetTitle = (id: string, title: string) =>
  call<null>("meeting_set_title", { id, title });
export const meetingSetTags = (id: string, tags: string[]) =>
  call<null>("meeting_set_tags", { id, tags });
export const meetingSetSpeakerName = (id: string, speakerId: string, name: string) =>
  call<null>("meeting_set_speaker_name", { id, speakerId, name });
export const meetingDismissSpeakerGuess = (id: string, speakerId: string) =>
  call<null>("meeting_dismiss_speaker_guess", { id, speakerId });
export const meetingSetActionDone = (id: string, index: number, done: boolean) =>
  call<null>("meeting_set_action_done", { id, index, done });
export const meetingClearChat = (id: string) => call<null>("meeting_clear_chat", { id });
export const meetingTagTurns = (id: string, turnIndexes: number[], name: string) =>
  call<null>("meeting_tag_turns", { id, turnIndexes, name });
export const meetingDelete = (id: string) => call<null>("meeting_delete", { id });
export const meetingDeleteAudio = (id: string) => call<null>("meeting_delete_audio", { id });
export const meetingWaveform = (id: string) => call<number[]>("meeting_waveform", { id });
export const meetingSaveAudio = (id: string) => call<boolean>("meeting_save_audio", { id });
export const meetingsApplyAudioRetention = () => call<null>("meetings_apply_audio_retention");

// The file travels as the raw body; its kind and suggested name go in the headers.
export function meetingSaveFile(bytes: Uint8Array, type: "pdf" | "txt", name: string) {
  return coreBridge().invoke<boolean>("meeting_save_file", bytes, {
    headers: { "x-file-type": type, "x-file-name": encodeURIComponent(name) },
  });
}

export const onMeetingUpdated = (handler: (event: { id: string }) => void) =>
  on("meeting-updated", handler);
