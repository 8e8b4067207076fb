// Meetings as the core's store hands them to the page, for the meetings tests.
import type { MeetingDetail, MeetingListItem } from "../foundation/core/meetingModel";

export function listItem(patch: Partial<MeetingListItem> & { id: string }): MeetingListItem {
  return {
    title: `Meeting ${patch.id}`,
    createdAtMs: Date.UTC(2026, 2, 30, 9),
    durationSeconds: 600,
    status: "ready",
    preview: "We talked about things",
    tags: [],
    people: [],
    ...patch,
  };
}

export function detailOf(patch: Partial<MeetingDetail> & { id: string }): MeetingDetail {
  return {
    title: `Meeting ${patch.id}`,
    createdAtMs: Date.UTC(2026, 2, 30, 9),
    durationSeconds: 600,
    engine: "cloud",
    summaryEngine: "cloud",
    status: "ready",
    statusMessage: null,
    speakers: [
      { id: "s1", name: "Ana" },
      { id: "s2", name: null },
    ],
    turns: [
      { speakerId: "s1", start: 0, end: 4, text: "Hello there." },
      { speakerId: "s1", start: 4, end: 9, text: "Shall we start?" },
      { speakerId: "s2", start: 9, end: 15, text: "Yes, the budget first." },
    ],
    summary: null,
    chat: [],
    tags: [],
    audioPath: "/data/meetings/u/m/audio.m4a",
    audioBytes: 2_400_000,
    summarizing: false,
    summaryError: null,
    audioElsewhere: null,
    ...patch,
  };
}
