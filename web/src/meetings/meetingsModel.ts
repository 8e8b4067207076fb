// What the meetings page derives from the list, the selected meeting and the core's live reports:
// the groups and rows of the library, the busy rule, the document's facts line and speaker blocks,
// the player's meter and the texts the page copies. Kept free of React so each rule can be tried
// on a fixed clock.
import { type Range, defaultRangeExtractor } from "@tanstack/react-virtual";

import type {
  MeetingDetail,
  MeetingListItem,
  Speaker,
  Turn,
} from "../foundation/core/meetingModel";
import type { ImportProgress } from "../foundation/core/importing";
import type { RecorderStatus } from "../foundation/core/recorder";
import type { TagCount } from "../foundation/textUtils";
import { plainMarkup } from "./markup";
import { formatClock, speakerName } from "./meetingText";

export const UNTITLED_MEETING = "Untitled meeting";
export const SPEAKER_PALETTE = [
  "#78b9ff",
  "#7fd6a8",
  "#f6a15b",
  "#f28bb3",
  "#b89cf5",
  "#f4d35e",
] as const;
export const FLASH_MS = 1800;
export const COPIED_MS = 1400;
export const FOLLOW_SCROLL_PX = 80;
export const APP_POLL_MS = 10_000;
export const TITLE_LIMIT = 200;
export const SPEAKER_NAME_LIMIT = 60;
export const METER_BARS = 14;
export const BUCKETS_PER_SECOND = 10;
export const ASK_OPEN_KEY = "meetings.askOpen";
export const VANTOR_OFF = "vantor-off";
export const VANTOR_OFF_TEXT =
  "Local AI isn’t running. Start the meeting again to set it up, or check it in Vantor.";

export const isLive = (status: string | undefined) =>
  status === "recording" || status === "transcribing";

// --- The library ------------------------------------------------------------------------------

export interface Busy {
  importId: string | null;
  recordingId: string | null;
  busy: boolean;
}

// One meeting at a time: a running import (reported or only listed as transcribing) or a recording.
export function busyOf(list: readonly MeetingListItem[], progress: ImportProgress | null): Busy {
  const importId =
    progress?.meetingId ?? list.find((meeting) => meeting.status === "transcribing")?.id ?? null;
  const recordingId = list.find((meeting) => meeting.status === "recording")?.id ?? null;
  return { importId, recordingId, busy: importId !== null || recordingId !== null };
}

export function startTooltip(busy: Busy): string {
  if (busy.recordingId) return "A meeting is already live";
  if (busy.busy) return "One meeting at a time";
  return "Start a meeting";
}

export function importTooltip(busy: Busy): string {
  if (busy.recordingId) return "A meeting is already live";
  if (busy.busy) return "One meeting at a time";
  return "Import a file or link, or transcribe computer audio";
}

// Every tag of every listed meeting, most used first, then by name.
export function tagsInUse(list: readonly MeetingListItem[]): TagCount[] {
  const counts = new Map<string, number>();
  for (const meeting of list) {
    for (const tag of meeting.tags ?? []) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  }
  return [...counts]
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
}

// Whole local days between today's midnight and the day of `ms`, rounded so that a day of 23 or
// 25 hours still counts as one.
export function daysBefore(ms: number, now: Date): number {
  return Math.round((startOfDay(now) - startOfDay(new Date(ms))) / 86_400_000);
}

// The local midnight that begins `date`'s day: all that the day groups and short dates read of
// the clock.
export const startOfDay = (date: Date) =>
  new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

// Building a date format is what costs in toLocale…String, so one is kept per locale and
// options. They are dropped when the offset from UTC changes, as after a move to another zone.
const formats = new Map<string, Intl.DateTimeFormat>();
let formatsOffset: number | null = null;

export function dateFormat(
  locale: string | undefined,
  options: Intl.DateTimeFormatOptions,
): Intl.DateTimeFormat {
  const offset = new Date().getTimezoneOffset();
  if (offset !== formatsOffset) {
    formats.clear();
    formatsOffset = offset;
  }
  const key = `${locale ?? ""}|${JSON.stringify(options)}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    formats.set(key, format);
  }
  return format;
}

const MONTH_YEAR: Intl.DateTimeFormatOptions = { month: "long", year: "numeric" };
const CLOCK: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };
const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: "short" };
const MONTH_DAY: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };

export function groupLabel(ms: number, now: Date, locale?: string): string {
  const days = daysBefore(ms, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return "Previous 7 days";
  if (days < 30) return "Previous 30 days";
  return dateFormat(locale, MONTH_YEAR).format(ms);
}

export interface MeetingGroup {
  label: string;
  meetings: MeetingListItem[];
}

// In list order; a group takes the place where its label first occurs.
export function groupMeetings(
  list: readonly MeetingListItem[],
  now: Date,
  locale?: string,
): MeetingGroup[] {
  const groups = new Map<string, MeetingListItem[]>();
  for (const meeting of list) {
    const label = groupLabel(meeting.createdAtMs, now, locale);
    const members = groups.get(label);
    if (members) members.push(meeting);
    else groups.set(label, [meeting]);
  }
  return [...groups].map(([label, meetings]) => ({ label, meetings }));
}

// A listed meeting is never changed in place (a new list replaces it), so its searchable text
// is worked out once and not again at every key typed.
const haystacks = new WeakMap<MeetingListItem, string>();

function haystackOf(meeting: MeetingListItem): string {
  let haystack = haystacks.get(meeting);
  if (haystack === undefined) {
    haystack = [
      meeting.title ?? "",
      meeting.preview ?? "",
      (meeting.tags ?? []).join(" "),
      (meeting.people ?? []).join(" "),
    ]
      .join(" ")
      .toLowerCase();
    haystacks.set(meeting, haystack);
  }
  return haystack;
}

export function filterMeetings(
  list: readonly MeetingListItem[],
  search: string,
  tag: string | null,
): MeetingListItem[] {
  const query = search.trim().toLowerCase();
  return list.filter((meeting) => {
    if (tag !== null && !(meeting.tags ?? []).includes(tag)) return false;
    if (query === "") return true;
    return haystackOf(meeting).includes(query);
  });
}

export function shortDate(ms: number, now: Date, locale?: string): string {
  const days = daysBefore(ms, now);
  if (days >= 7) return dateFormat(locale, MONTH_DAY).format(ms);
  const time = dateFormat(locale, CLOCK).format(ms);
  if (days <= 0) return time;
  return `${dateFormat(locale, WEEKDAY).format(ms)} ${time}`;
}

// The text for an import's progress, for the rows and the document bar.
export function importProgressText(progress: ImportProgress | null | undefined): string {
  if (!progress) return "Transcribing…";
  const { phase, doneSeconds, durationSeconds, paused } = progress;
  if (phase === "downloading" && doneSeconds > 0) return `Downloading · ${doneSeconds}%`;
  if (phase === "downloading") return "Opening the link…";
  if (phase === "preparing") return "Preparing audio…";
  if (phase === "uploading") {
    const percent = durationSeconds ? Math.floor((doneSeconds / durationSeconds) * 100) : 0;
    return `Uploading · ${percent}%`;
  }
  if (phase === "cloud") return "Transcribing in the cloud…";
  if (paused) return "Paused while you dictate";
  if (doneSeconds === 0) return "Preparing…";
  const minutes = Math.floor(doneSeconds / 60);
  if (durationSeconds) {
    return `Transcribing · ${minutes} of ${Math.max(1, Math.round(durationSeconds / 60))} min`;
  }
  return `Transcribing · ${minutes} min done`;
}

// The part of a transcribing row's bar that is filled, or null for an indeterminate bar.
export function rowBarFraction(progress: ImportProgress | null | undefined): number | null {
  if (!progress || !progress.durationSeconds) return null;
  if (progress.phase === "cloud") return null;
  if (progress.phase === "downloading" && progress.doneSeconds === 0) return null;
  return Math.min(1, progress.doneSeconds / progress.durationSeconds);
}

export type RowMeta =
  | { kind: "live"; paused: boolean; elapsed: string | null }
  | { kind: "importing"; text: string; bar: number | null }
  | { kind: "done"; tags: string[]; date: string; text: string };

export function rowMeta(
  meeting: MeetingListItem,
  recorder: RecorderStatus | null,
  progress: ImportProgress | null,
  now: Date,
  locale?: string,
): RowMeta {
  if (meeting.status === "recording") {
    const own = recorder?.meetingId === meeting.id ? recorder : null;
    return {
      kind: "live",
      paused: own?.paused === true,
      elapsed: own ? formatClock(own.elapsedSeconds) : null,
    };
  }
  if (meeting.status === "transcribing") {
    const own = progress?.meetingId === meeting.id ? progress : null;
    return { kind: "importing", text: importProgressText(own), bar: rowBarFraction(own) };
  }
  const text =
    meeting.preview ||
    (meeting.status === "failed" ? "Couldn’t transcribe" : "No speech found");
  return {
    kind: "done",
    tags: (meeting.tags ?? []).slice(0, 4),
    date: shortDate(meeting.createdAtMs, now, locale),
    text,
  };
}

export const meetingTitle = (title: string | null | undefined) => title?.trim() || UNTITLED_MEETING;

// --- Selection --------------------------------------------------------------------------------

// The meeting to select when nothing is: the first listed one whose document did not fail to open.
export function autoSelection(
  list: readonly MeetingListItem[],
  failed: ReadonlySet<string>,
): string | null {
  return list.find((meeting) => !failed.has(meeting.id))?.id ?? null;
}

// --- The document -----------------------------------------------------------------------------

export function speakerColor(speakers: readonly Speaker[] | undefined, id: string): string {
  const index = Math.max(0, speakers?.findIndex((speaker) => speaker.id === id) ?? 0);
  return SPEAKER_PALETTE[index % SPEAKER_PALETTE.length];
}

// The characters `\s` matches.
const isSpace = (code: number) =>
  code === 32 ||
  (code >= 9 && code <= 13) ||
  code === 0xa0 ||
  code === 0x1680 ||
  (code >= 0x2000 && code <= 0x200a) ||
  code === 0x2028 ||
  code === 0x2029 ||
  code === 0x202f ||
  code === 0x205f ||
  code === 0x3000 ||
  code === 0xfeff;

// A document's turns are replaced, never changed in place, and three places of the page count
// them on every drawing, so a count is kept for each list of turns.
const wordCounts = new WeakMap<readonly Turn[], number>();

export function wordCount(turns: readonly Turn[] | undefined): number {
  if (!turns) return 0;
  const known = wordCounts.get(turns);
  if (known !== undefined) return known;
  // Runs of non-spaces, counted in place rather than split into arrays: a three-hour meeting
  // has some 20,000 turns.
  let words = 0;
  for (const turn of turns) {
    const text = turn.text;
    if (!text) continue;
    let inWord = false;
    for (let i = 0; i < text.length; i++) {
      const space = isSpace(text.charCodeAt(i));
      if (!space && !inWord) words++;
      inWord = !space;
    }
  }
  wordCounts.set(turns, words);
  return words;
}

export const isPlayable = (detail: MeetingDetail | null) =>
  Boolean(detail?.audioPath) && !isLive(detail?.status);

export function isSingleVoice(speakers: readonly Speaker[]): boolean {
  return speakers.length <= 1 && !speakers.some((speaker) => speaker.name?.trim());
}

export interface SpeakerBlock {
  speakerId: string;
  // Positions of the block's turns in the meeting's turns.
  indexes: number[];
}

export function speakerBlocks(turns: readonly Turn[]): SpeakerBlock[] {
  const blocks: SpeakerBlock[] = [];
  turns.forEach((turn, index) => {
    const last = blocks[blocks.length - 1];
    if (last && last.speakerId === turn.speakerId) last.indexes.push(index);
    else blocks.push({ speakerId: turn.speakerId, indexes: [index] });
  });
  return blocks;
}

function sizeText(bytes: number): string {
  if (bytes < 1_000_000) return `${Math.round(bytes / 1000)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

// The host a source link names, without its "www."; "the web" when it does not parse.
export function sourceHost(url: string): string {
  try {
    const host = new URL(url).hostname;
    return host.replace(/^www\./, "") || "the web";
  } catch {
    return "the web";
  }
}

export function factItems(detail: MeetingDetail, locale?: string): string[] {
  const items: string[] = [];
  const duration = detail.durationSeconds ?? 0;
  if (duration > 0) {
    items.push(duration < 60 ? `${Math.round(duration)} sec` : `${Math.round(duration / 60)} min`);
  }
  const words = wordCount(detail.turns);
  if (words > 0) items.push(`${words.toLocaleString(locale)} words`);
  if (detail.speakers.length > 1) items.push(`${detail.speakers.length} speakers`);
  if (detail.status === "recording") items.push("Live transcript");
  else if (detail.engine === "local") {
    items.push(`Transcribed on ${detail.audioElsewhere ?? "this computer"}`);
  } else items.push("Transcribed in the cloud");
  if (detail.engine === "local") {
    items.push((detail.summaryEngine ?? "local") === "cloud" ? "Hybrid" : "Fully local");
  }
  if (detail.audioBytes) items.push(`Audio ${sizeText(detail.audioBytes)}`);
  else if (detail.audioElsewhere) items.push(`Audio on ${detail.audioElsewhere}`);
  else items.push("Audio deleted");
  return items;
}

// Why the tags can't be suggested, or null when they can.
export function autoTagUnavailable(detail: MeetingDetail): string | null {
  if ((detail.summaryEngine ?? detail.engine) === "local") {
    return "Fully Local meetings stay on this computer";
  }
  if (wordCount(detail.turns) === 0) return "Available once there’s a transcript";
  return null;
}

export function autoTagText(detail: MeetingDetail): string {
  if (detail.summary) return `${detail.summary.title}\n${detail.summary.overview}`;
  return detail.turns.map((turn) => turn.text ?? "").join(" ");
}

// Typed or pasted line breaks become spaces; the field holds at most 200 characters.
export const cleanTitleInput = (text: string) =>
  text.replace(/\r\n|\r|\n/g, " ").slice(0, TITLE_LIMIT);

// The title to store on leaving the field, or null when the field goes back to the title.
export function titleToCommit(typed: string, current: string): string | null {
  const trimmed = cleanTitleInput(typed).trim();
  return trimmed !== "" && trimmed !== current ? trimmed : null;
}

// The chip input's first text: empty while recording for the placeholder names.
export function chipPrefill(name: string, recording: boolean): string {
  if (recording && (name === "Others" || name.startsWith("Speaker "))) return "";
  return name;
}

export type ChipCommit =
  | { command: "meeting_tag_turns"; args: { id: string; turnIndexes: number[]; name: string } }
  | {
      command: "meeting_set_speaker_name";
      args: { id: string; speakerId: string; name: string };
    };

export function chipCommit(
  meetingId: string,
  block: SpeakerBlock,
  shownName: string,
  typed: string,
  recording: boolean,
): ChipCommit | null {
  const name = typed.trim();
  if (name === "" || name === shownName) return null;
  if (recording) {
    return {
      command: "meeting_tag_turns",
      args: { id: meetingId, turnIndexes: [...block.indexes], name },
    };
  }
  return {
    command: "meeting_set_speaker_name",
    args: { id: meetingId, speakerId: block.speakerId, name },
  };
}

// Heights in the meter's 0..1 scale: the last bar is the current tenth of a second.
export function meterLevels(waveform: readonly number[] | null, time: number, playing: boolean) {
  const levels = new Array<number>(METER_BARS).fill(0);
  if (!playing || !waveform) return levels;
  const at = Math.floor(time * BUCKETS_PER_SECOND);
  for (let i = 0; i < METER_BARS; i++) {
    const value = waveform[at - (METER_BARS - 1 - i)];
    levels[i] = value === undefined ? 0 : value / 255;
  }
  return levels;
}

export const meterBarHeight = (level: number) => Math.max(2, level * 18);

export function timeTooltip(playable: boolean, elsewhere: string | null): string | undefined {
  if (playable) return "Play from here";
  if (elsewhere) return `The audio is on ${elsewhere}`;
  return undefined;
}

export function emptyTranscriptText(status: string, live: RecorderStatus | null): string {
  if (status === "recording") {
    if (live && !live.microphone) {
      return "Listening to this computer. The transcript appears as people speak.";
    }
    if (live?.systemAudio) {
      return "Listening to you and the call. The transcript appears as people speak.";
    }
    return "Listening. The transcript appears as people speak.";
  }
  if (status === "transcribing") return "The transcript appears here as each part finishes.";
  return "No speech was found in this recording.";
}

// Whether the area's bottom is close enough to the view's bottom to keep following.
export const nearBottom = (scrollTop: number, clientHeight: number, scrollHeight: number) =>
  scrollHeight - (scrollTop + clientHeight) <= FOLLOW_SCROLL_PX;

// --- The delete dialog ------------------------------------------------------------------------

export interface DeleteDialog {
  title: string;
  body: string;
  actions: { label: string; tone: "secondary" | "danger"; command: "audio" | "meeting" }[];
}

export function deleteDialog(
  target: { id: string; title: string },
  detail: MeetingDetail | null,
): DeleteDialog {
  const title = `Delete “${meetingTitle(target.title)}”?`;
  if (detail?.id === target.id && detail.audioBytes) {
    return {
      title,
      body: "This removes the transcript, AI summary, and audio from this computer. To free space but keep the transcript and summary, delete only the audio.",
      actions: [
        { label: "Delete audio only", tone: "secondary", command: "audio" },
        { label: "Delete meeting", tone: "danger", command: "meeting" },
      ],
    };
  }
  return {
    title,
    body: "This removes the transcript, AI summary, and any audio from this computer. This can’t be undone.",
    actions: [{ label: "Delete meeting", tone: "danger", command: "meeting" }],
  };
}

// --- Copies -----------------------------------------------------------------------------------

export function markdownSummary(detail: MeetingDetail): string {
  const summary = detail.summary;
  if (!summary) return "";
  const plain = (text: string) => plainMarkup(text, detail.speakers);
  const blocks: string[] = [`# ${detail.title}`, plain(summary.overview)];
  const list = (heading: string, lines: string[]) => {
    if (lines.length > 0) blocks.push(`## ${heading}\n${lines.join("\n")}`);
  };
  list(
    "Highlights",
    summary.highlights.map((point) => `- ${plain(point.text)}`),
  );
  list(
    "Decisions",
    summary.decisions.map((point) => `- ${plain(point.text)}`),
  );
  list(
    "Action items",
    summary.actionItems.map((item) => {
      const owner = plain(item.owner);
      return (
        `- [${item.done ? "x" : " "}] ${plain(item.task)}` +
        (owner ? ` — ${owner}` : "") +
        (item.due ? ` (${item.due})` : "")
      );
    }),
  );
  for (const topic of summary.topics) {
    list(
      plain(topic.title),
      topic.points.map((point) => `- ${plain(point)}`),
    );
  }
  list(
    "Open questions",
    summary.openQuestions.map((point) => `- ${plain(point.text)}`),
  );
  return blocks.filter((block) => block.trim() !== "").join("\n\n");
}

const MISSING_TURN = "_Couldn't transcribe this part._";

export function markdownTranscript(detail: MeetingDetail): string {
  const text = (turn: Turn) => turn.text ?? MISSING_TURN;
  if (isSingleVoice(detail.speakers)) {
    return detail.turns.map((turn) => `**${formatClock(turn.start)}** ${text(turn)}`).join("\n\n");
  }
  return speakerBlocks(detail.turns)
    .map((block) => {
      const first = detail.turns[block.indexes[0]];
      const head = `**${speakerName(detail.speakers, block.speakerId)}** · ${formatClock(first.start)}`;
      return [head, ...block.indexes.map((index) => text(detail.turns[index]))].join("\n\n");
    })
    .join("\n\n");
}

export function copyText(detail: MeetingDetail, view: "notes" | "transcript"): string {
  return view === "notes" && detail.summary ? markdownSummary(detail) : markdownTranscript(detail);
}

export const copyLabel = (detail: MeetingDetail, view: "notes" | "transcript") =>
  view === "notes" && detail.summary ? "Copy summary" : "Copy transcript";

// "1" is open; anything else, or a storage that fails, reads as closed.
export function readAskOpen(storage: Pick<Storage, "getItem"> | undefined): boolean {
  try {
    return storage?.getItem(ASK_OPEN_KEY) === "1";
  } catch {
    return false;
  }
}

// The rows a virtualised list draws: those in `range` and the `kept` ones (selected, focused,
// playing; -1 for none), so that a kept row out of view keeps its focus and its place.
export function rowsDrawn(range: Range, kept: readonly number[]): number[] {
  const drawn = new Set(defaultRangeExtractor(range));
  for (const index of kept) if (index >= 0) drawn.add(index);
  return [...drawn].sort((a, b) => a - b);
}
