process.env.TZ = "Europe/Berlin";

import { describe, expect, it } from "vitest";

import type { ImportProgress } from "../foundation/core/importing";
import type { MeetingDetail, Summary } from "../foundation/core/meetingModel";
import type { RecorderStatus } from "../foundation/core/recorder";
import { detailOf, listItem } from "./meetingFixtures";
import {
  autoSelection,
  autoTagText,
  autoTagUnavailable,
  busyOf,
  chipCommit,
  chipPrefill,
  cleanTitleInput,
  copyLabel,
  copyText,
  deleteDialog,
  emptyTranscriptText,
  factItems,
  filterMeetings,
  groupLabel,
  groupMeetings,
  importProgressText,
  importTooltip,
  isSingleVoice,
  markdownSummary,
  markdownTranscript,
  meterLevels,
  nearBottom,
  rowMeta,
  rowsDrawn,
  shortDate,
  speakerBlocks,
  speakerColor,
  startTooltip,
  tagsInUse,
  timeTooltip,
  titleToCommit,
  wordCount,
} from "./meetingsModel";

// Monday 30 March 2026, 10:00 in Berlin; summer time began on Sunday the 29th at 02:00.
const NOW = new Date(2026, 2, 30, 10, 0);
const at = (y: number, m: number, d: number, h = 12, min = 0) =>
  new Date(y, m - 1, d, h, min).getTime();

const progress = (patch: Partial<ImportProgress>): ImportProgress => ({
  meetingId: "m",
  phase: "transcribing",
  doneSeconds: 0,
  durationSeconds: null,
  paused: false,
  ...patch,
});

describe("grouping by local day", () => {
  it.each<[string, number, string]>([
    ["earlier today", at(2026, 3, 30, 0, 5), "Today"],
    ["a future time", at(2026, 4, 2), "Today"],
    ["yesterday at 23:59, under 24 hours ago", at(2026, 3, 29, 23, 59), "Yesterday"],
    ["the day the clocks went forward", at(2026, 3, 29, 1, 30), "Yesterday"],
    ["two days back across the short day", at(2026, 3, 28, 23, 0), "Previous 7 days"],
    ["6 days ago", at(2026, 3, 24), "Previous 7 days"],
    ["7 days ago", at(2026, 3, 23), "Previous 30 days"],
    ["29 days ago", at(2026, 3, 1), "Previous 30 days"],
    ["30 days ago", at(2026, 2, 28), "February 2026"],
    ["a year ago", at(2025, 3, 30), "March 2025"],
  ])("%s", (_, ms, label) => {
    expect(groupLabel(ms, NOW, "en-US")).toBe(label);
  });

  it("keeps the list order and places each group where its label first occurs", () => {
    const list = [
      listItem({ id: "a", createdAtMs: at(2026, 3, 30, 9) }),
      listItem({ id: "b", createdAtMs: at(2026, 3, 29, 9) }),
      listItem({ id: "c", createdAtMs: at(2026, 3, 30, 8) }),
      listItem({ id: "d", createdAtMs: at(2026, 1, 5) }),
    ];
    const groups = groupMeetings(list, NOW, "en-US").map((group) => [
      group.label,
      group.meetings.map((meeting) => meeting.id),
    ]);
    expect(groups).toEqual([
      ["Today", ["a", "c"]],
      ["Yesterday", ["b"]],
      ["January 2026", ["d"]],
    ]);
  });

  it.each<[string, number, string]>([
    ["today shows the time", at(2026, 3, 30, 9, 5), "9:05 AM"],
    ["this week shows the weekday and time", at(2026, 3, 27, 14, 30), "Fri 2:30 PM"],
    ["older shows month and day", at(2026, 3, 2), "Mar 2"],
  ])("short date: %s", (_, ms, text) => {
    expect(shortDate(ms, NOW, "en-US")).toBe(text);
  });

  it("reads the clock in the zone the computer is in now, after a move to another", () => {
    const ms = at(2026, 3, 30, 9, 5);
    try {
      expect(shortDate(ms, NOW, "en-US")).toBe("9:05 AM");
      process.env.TZ = "Asia/Tokyo";
      expect(shortDate(ms, NOW, "en-US")).toBe("4:05 PM");
    } finally {
      process.env.TZ = "Europe/Berlin";
    }
    expect(shortDate(ms, NOW, "en-US")).toBe("9:05 AM");
  });
});

describe("filtering the library", () => {
  const list = [
    listItem({
      id: "a",
      title: "Budget Review",
      preview: "numbers",
      tags: ["finance"],
      people: ["Ana"],
    }),
    listItem({ id: "b", title: "Standup", preview: "Deploy plan", tags: ["eng", "daily"] }),
    listItem({ id: "c", title: "", preview: "", tags: [], people: ["Björn Ek"] }),
  ];
  it.each<[string, string, string | null, string[]]>([
    ["blank search and no tag", "   ", null, ["a", "b", "c"]],
    ["the title, any case", "bUDGET", null, ["a"]],
    ["the preview", "deploy", null, ["b"]],
    ["a tag", "daily", null, ["b"]],
    ["a person", "björn", null, ["c"]],
    ["trimmed, across fields joined by spaces", "  standup deploy ", null, ["b"]],
    ["the tag filter matches exactly", "", "eng", ["b"]],
    ["a tag filter is not a substring match", "", "en", []],
    ["search and tag together", "budget", "eng", []],
  ])("%s", (_, search, tag, ids) => {
    expect(filterMeetings(list, search, tag).map((meeting) => meeting.id)).toEqual(ids);
  });

  it("counts the tags in use, most used first, then by name", () => {
    expect(
      tagsInUse([
        listItem({ id: "a", tags: ["b", "a"] }),
        listItem({ id: "b", tags: ["c", "b"] }),
        listItem({ id: "c", tags: ["c"] }),
      ]),
    ).toEqual([
      { name: "b", count: 2 },
      { name: "c", count: 2 },
      { name: "a", count: 1 },
    ]);
  });
});

describe("the busy rule", () => {
  it.each<[string, Parameters<typeof busyOf>[0], ImportProgress | null, boolean, string, string]>([
    ["idle", [listItem({ id: "a" })], null, false, "Start a meeting", "Import a file or link, or transcribe computer audio"],
    [
      "a transcribing meeting before any progress",
      [listItem({ id: "a", status: "transcribing" })],
      null,
      true,
      "One meeting at a time",
      "One meeting at a time",
    ],
    ["an import reported only by progress", [], progress({ meetingId: "x" }), true, "One meeting at a time", "One meeting at a time"],
    [
      "a recording",
      [listItem({ id: "a", status: "recording" })],
      null,
      true,
      "A meeting is already live",
      "A meeting is already live",
    ],
  ])("%s", (_, list, reported, busy, start, importing) => {
    const state = busyOf(list, reported);
    expect([state.busy, startTooltip(state), importTooltip(state)]).toEqual([busy, start, importing]);
  });
});

describe("the import progress text", () => {
  it.each<[string, ImportProgress | null, string]>([
    ["nothing known", null, "Transcribing…"],
    ["downloading with a percent", progress({ phase: "downloading", doneSeconds: 42 }), "Downloading · 42%"],
    ["downloading without one", progress({ phase: "downloading", durationSeconds: 100 }), "Opening the link…"],
    ["preparing", progress({ phase: "preparing" }), "Preparing audio…"],
    ["uploading 30 of 120", progress({ phase: "uploading", doneSeconds: 30, durationSeconds: 120 }), "Uploading · 25%"],
    ["uploading without a duration", progress({ phase: "uploading", doneSeconds: 30 }), "Uploading · 0%"],
    ["in the cloud", progress({ phase: "cloud", doneSeconds: 5 }), "Transcribing in the cloud…"],
    ["paused with 0 s", progress({ paused: true }), "Paused while you dictate"],
    ["nothing done yet", progress({ durationSeconds: 600 }), "Preparing…"],
    ["with a duration", progress({ doneSeconds: 150, durationSeconds: 1500 }), "Transcribing · 2 of 25 min"],
    ["a short duration reads at least a minute", progress({ doneSeconds: 10, durationSeconds: 20 }), "Transcribing · 0 of 1 min"],
    ["no duration", progress({ doneSeconds: 190 }), "Transcribing · 3 min done"],
  ])("%s", (_, reported, text) => {
    expect(importProgressText(reported)).toBe(text);
  });
});

describe("row meta lines and bars", () => {
  const recorder: RecorderStatus = {
    meetingId: "r",
    elapsedSeconds: 75,
    micLevel: 0,
    systemLevel: 0,
    paused: true,
    systemAudio: true,
    microphone: true,
  };
  it.each<[string, Parameters<typeof rowMeta>[0], RecorderStatus | null, ImportProgress | null, unknown]>([
    ["a recording of another meeting", listItem({ id: "x", status: "recording" }), recorder, null, { kind: "live", paused: false, elapsed: null }],
    ["its own paused recording", listItem({ id: "r", status: "recording" }), recorder, null, { kind: "live", paused: true, elapsed: "1:15" }],
    [
      "determinate",
      listItem({ id: "m", status: "transcribing" }),
      null,
      progress({ doneSeconds: 30, durationSeconds: 120 }),
      { kind: "importing", text: "Transcribing · 0 of 2 min", bar: 0.25 },
    ],
    [
      "capped at full",
      listItem({ id: "m", status: "transcribing" }),
      null,
      progress({ doneSeconds: 130, durationSeconds: 120 }),
      { kind: "importing", text: "Transcribing · 2 of 2 min", bar: 1 },
    ],
    [
      "in the cloud is indeterminate",
      listItem({ id: "m", status: "transcribing" }),
      null,
      progress({ phase: "cloud", doneSeconds: 30, durationSeconds: 120 }),
      { kind: "importing", text: "Transcribing in the cloud…", bar: null },
    ],
    [
      "downloading with 0 is indeterminate",
      listItem({ id: "m", status: "transcribing" }),
      null,
      progress({ phase: "downloading", durationSeconds: 100 }),
      { kind: "importing", text: "Opening the link…", bar: null },
    ],
    [
      "another meeting's progress",
      listItem({ id: "other", status: "transcribing" }),
      null,
      progress({ doneSeconds: 30, durationSeconds: 120 }),
      { kind: "importing", text: "Transcribing…", bar: null },
    ],
    [
      "finished, with up to four tags",
      listItem({ id: "a", tags: ["1", "2", "3", "4", "5"], createdAtMs: at(2026, 3, 2) }),
      null,
      null,
      { kind: "done", tags: ["1", "2", "3", "4"], date: "Mar 2", text: "We talked about things" },
    ],
    ["failed", listItem({ id: "a", status: "failed", preview: "" }), null, null, expect.objectContaining({ text: "Couldn’t transcribe" })],
    ["no speech", listItem({ id: "a", status: "stopped", preview: "" }), null, null, expect.objectContaining({ text: "No speech found" })],
  ])("%s", (_, meeting, status, reported, meta) => {
    expect(rowMeta(meeting, status, reported, NOW, "en-US")).toEqual(meta);
  });
});

describe("the rows a virtualised list draws", () => {
  const range = { startIndex: 10, endIndex: 12, overscan: 1, count: 100 };
  it.each([
    ["in view only", [-1, -1], [9, 10, 11, 12, 13]],
    ["a kept row far off, once", [50, 50], [9, 10, 11, 12, 13, 50]],
    ["kept rows in view and before it, in order", [11, 2], [2, 9, 10, 11, 12, 13]],
  ])("%s", (_, kept, drawn) => {
    expect(rowsDrawn(range, kept)).toEqual(drawn);
  });
});

describe("selection", () => {
  it("picks the first listed meeting, passing over the ones that failed to open", () => {
    const list = [listItem({ id: "x" }), listItem({ id: "a" })];
    expect(autoSelection(list, new Set())).toBe("x");
    expect(autoSelection(list, new Set(["x"]))).toBe("a");
    expect(autoSelection(list, new Set(["x", "a"]))).toBeNull();
  });
});

describe("the delete dialog", () => {
  it.each<[string, MeetingDetail | null, string[], string]>([
    [
      "the selected meeting with audio",
      detailOf({ id: "a", audioBytes: 10 }),
      ["Delete audio only", "Delete meeting"],
      "This removes the transcript, AI summary, and audio from this computer. To free space but keep the transcript and summary, delete only the audio.",
    ],
    [
      "the selected meeting without audio",
      detailOf({ id: "a", audioBytes: null }),
      ["Delete meeting"],
      "This removes the transcript, AI summary, and any audio from this computer. This can’t be undone.",
    ],
    [
      "a meeting other than the selected one",
      detailOf({ id: "b", audioBytes: 10 }),
      ["Delete meeting"],
      "This removes the transcript, AI summary, and any audio from this computer. This can’t be undone.",
    ],
  ])("%s", (_, detail, labels, body) => {
    const dialog = deleteDialog({ id: "a", title: "  " }, detail);
    expect(dialog.title).toBe("Delete “Untitled meeting”?");
    expect(dialog.actions.map((action) => action.label)).toEqual(labels);
    expect(dialog.body).toBe(body);
  });
});

describe("the facts line", () => {
  it.each<[string, Partial<MeetingDetail>, string[]]>([
    [
      "59.6 s, cloud, megabytes",
      { durationSeconds: 59.6 },
      ["60 sec", "9 words", "2 speakers", "Transcribed in the cloud", "Audio 2.4 MB"],
    ],
    [
      "90 s, fully local, kilobytes",
      { durationSeconds: 90, engine: "local", summaryEngine: null, audioBytes: 512_400, speakers: [] },
      ["2 min", "9 words", "Transcribed on this computer", "Fully local", "Audio 512 KB"],
    ],
    [
      "hybrid, audio elsewhere",
      {
        durationSeconds: 0,
        engine: "local",
        summaryEngine: "cloud",
        audioPath: null,
        audioBytes: null,
        audioElsewhere: "studio-pc",
        turns: [],
      },
      ["2 speakers", "Transcribed on studio-pc", "Hybrid", "Audio on studio-pc"],
    ],
    [
      "recording, audio deleted",
      { status: "recording", audioBytes: null, durationSeconds: null, turns: [] },
      ["2 speakers", "Live transcript", "Audio deleted"],
    ],
  ])("%s", (_, patch, items) => {
    expect(factItems(detailOf({ id: "m", ...patch }), "en-US")).toEqual(items);
  });

  it("counts words over all turns, turns without text counting none", () => {
    expect(
      wordCount([
        { speakerId: "s", start: 0, end: 1, text: " one  two\nthree " },
        { speakerId: "s", start: 1, end: 2, text: null },
        { speakerId: "s", start: 2, end: 3, text: "" },
        // No-break and ideographic spaces part words; a zero-width space does not.
        { speakerId: "s", start: 3, end: 4, text: "\tcafé\u00a0crème\u3000thé" },
        { speakerId: "s", start: 4, end: 5, text: " \u2028 " },
        { speakerId: "s", start: 5, end: 6, text: "seven\u200beight" },
      ]),
    ).toBe(7);
  });

  it.each<[string, Partial<MeetingDetail>, string | null]>([
    ["a local summary", { summaryEngine: "local" }, "Fully Local meetings stay on this computer"],
    ["a local engine without a summary engine", { engine: "local", summaryEngine: null }, "Fully Local meetings stay on this computer"],
    ["no words", { turns: [] }, "Available once there’s a transcript"],
    ["cloud with words", {}, null],
  ])("auto-assign: %s", (_, patch, reason) => {
    expect(autoTagUnavailable(detailOf({ id: "m", ...patch }))).toBe(reason);
  });

  it("suggests tags from the summary when there is one, else from the turns", () => {
    const summary = { title: "Budget", overview: "We cut costs." } as Summary;
    expect(autoTagText(detailOf({ id: "m", summary }))).toBe("Budget\nWe cut costs.");
    expect(autoTagText(detailOf({ id: "m" }))).toBe(
      "Hello there. Shall we start? Yes, the budget first.",
    );
  });
});

describe("speakers and chips", () => {
  it.each<[string, MeetingDetail["speakers"], boolean]>([
    ["no speakers", [], true],
    ["one unnamed speaker", [{ id: "s1", name: null }], true],
    ["one blank name", [{ id: "s1", name: "  " }], true],
    ["one named speaker", [{ id: "s1", name: "Ana" }], false],
    ["two speakers", [{ id: "s1", name: null }, { id: "s2", name: null }], false],
  ])("single voice: %s", (_, speakers, single) => {
    expect(isSingleVoice(speakers)).toBe(single);
  });

  it("colours speakers by their place, modulo six, unknown ones as the first", () => {
    const speakers = Array.from({ length: 7 }, (_, i) => ({ id: `s${i}`, name: null }));
    expect(speakerColor(speakers, "s1")).toBe("#7fd6a8");
    expect(speakerColor(speakers, "s6")).toBe("#78b9ff");
    expect(speakerColor(speakers, "nobody")).toBe("#78b9ff");
  });

  const detail = detailOf({
    id: "m",
    turns: [
      { speakerId: "s2", start: 0, end: 1, text: "a" },
      { speakerId: "s1", start: 1, end: 2, text: "b" },
      { speakerId: "s1", start: 2, end: 3, text: "c" },
      { speakerId: "s2", start: 3, end: 4, text: "d" },
    ],
  });
  const blocks = speakerBlocks(detail.turns);
  it("forms blocks of consecutive turns of one speaker", () => {
    expect(blocks).toEqual([
      { speakerId: "s2", indexes: [0] },
      { speakerId: "s1", indexes: [1, 2] },
      { speakerId: "s2", indexes: [3] },
    ]);
  });

  it.each<[string, string, boolean, string]>([
    ["Others while recording opens empty", "Others", true, ""],
    ["a numbered name while recording opens empty", "Speaker 2", true, ""],
    ["a real name while recording stays", "Ana", true, "Ana"],
    ["Others after the meeting stays", "Others", false, "Others"],
  ])("chip prefill: %s", (_, name, recording, text) => {
    expect(chipPrefill(name, recording)).toBe(text);
  });

  it.each<[string, string, boolean, unknown]>([
    [
      "while recording tags only that block's positions",
      " Cleo ",
      true,
      { command: "meeting_tag_turns", args: { id: "m", turnIndexes: [1, 2], name: "Cleo" } },
    ],
    [
      "afterwards renames the speaker",
      "Cleo",
      false,
      { command: "meeting_set_speaker_name", args: { id: "m", speakerId: "s1", name: "Cleo" } },
    ],
    ["a blank name sends nothing", "   ", false, null],
    ["the shown name sends nothing", "Ana", true, null],
  ])("chip commit: %s", (_, typed, recording, commit) => {
    expect(chipCommit("m", blocks[1], "Ana", typed, recording)).toEqual(commit);
  });
});

describe("title commits", () => {
  it.each<[string, string, string | null]>([
    ["spaces only go back to the title", "   ", null],
    ["the same title after trimming", "  Weekly  ", null],
    ["pasted line breaks become spaces", "Plan\r\nfor\nQ2", "Plan for Q2"],
    ["a new title, trimmed", " Retro ", "Retro"],
  ])("%s", (_, typed, commit) => {
    expect(titleToCommit(typed, "Weekly")).toBe(commit);
  });

  it("holds at most 200 characters", () => {
    expect(cleanTitleInput("x".repeat(250))).toHaveLength(200);
  });
});

describe("the player and the transcript", () => {
  it("reads the meter's bars from the waveform at 12.3 s", () => {
    const waveform = Array.from({ length: 200 }, (_, i) => i);
    const levels = meterLevels(waveform, 12.3, true);
    expect(levels[0]).toBeCloseTo(110 / 255);
    expect(levels[13]).toBeCloseTo(123 / 255);
    expect(meterLevels(waveform, 12.3, false).every((level) => level === 0)).toBe(true);
    // Before the start and past the end of the waveform the bars are flat.
    expect(meterLevels(waveform, 0.5, true).slice(0, 8)).toEqual(new Array(8).fill(0));
    expect(meterLevels(null, 12.3, true).every((level) => level === 0)).toBe(true);
  });

  it.each<[string, boolean, string | null, string | undefined]>([
    ["playable", true, null, "Play from here"],
    ["audio elsewhere", false, "studio-pc", "The audio is on studio-pc"],
    ["no audio", false, null, undefined],
  ])("time button tooltip: %s", (_, playable, elsewhere, tooltip) => {
    expect(timeTooltip(playable, elsewhere)).toBe(tooltip);
  });

  const live = (microphone: boolean, systemAudio: boolean) =>
    ({ microphone, systemAudio }) as RecorderStatus;
  it.each<[string, string, RecorderStatus | null, string]>([
    ["computer audio only", "recording", live(false, true), "Listening to this computer. The transcript appears as people speak."],
    ["you and the call", "recording", live(true, true), "Listening to you and the call. The transcript appears as people speak."],
    ["microphone only", "recording", live(true, false), "Listening. The transcript appears as people speak."],
    ["no live status", "recording", null, "Listening. The transcript appears as people speak."],
    ["transcribing", "transcribing", null, "The transcript appears here as each part finishes."],
    ["finished", "ready", null, "No speech was found in this recording."],
  ])("empty transcript: %s", (_, status, status2, text) => {
    expect(emptyTranscriptText(status, status2)).toBe(text);
  });

  it.each<[string, number, boolean]>([
    ["at the bottom", 400, true],
    ["80 px above it", 320, true],
    ["81 px above it", 319, false],
  ])("follow scroll: %s", (_, top, follows) => {
    expect(nearBottom(top, 600, 1000)).toBe(follows);
  });
});

const SUMMARY: Summary = {
  title: "Launch",
  overview: "{s1} and {s2} agreed [1].",
  highlights: [
    { text: "Launch moves to March", refs: [0] },
    { text: "", refs: [] },
  ],
  decisions: [],
  actionItems: [
    { task: "Send the deck [2]", owner: "{s2}", due: "Friday [x]", refs: [], done: false },
    { task: "Book the room", owner: "", due: "", refs: [], done: true },
  ],
  topics: [
    { title: "Budget", points: ["Costs rose"], refs: [] },
    { title: "Empty", points: [], refs: [] },
  ],
  openQuestions: [],
  speakerGuesses: [],
  namesHeard: [],
  engine: "cloud",
  createdAtMs: 0,
};

describe("the Markdown copies", () => {
  it("writes the summary with its non-empty lists, a blank highlight kept", () => {
    expect(markdownSummary(detailOf({ id: "m", title: "Kickoff", summary: SUMMARY }))).toBe(
      [
        "# Kickoff",
        "Ana and Speaker 2 agreed.",
        "## Highlights\n- Launch moves to March\n- ",
        "## Action items\n- [ ] Send the deck — Speaker 2 (Friday [x])\n- [x] Book the room",
        "## Budget\n- Costs rose",
      ].join("\n\n"),
    );
    expect(markdownSummary(detailOf({ id: "m" }))).toBe("");
  });

  it("writes blocks of speakers, with missing parts marked", () => {
    const detail = detailOf({
      id: "m",
      turns: [
        { speakerId: "s1", start: 0, end: 4, text: "Hello." },
        { speakerId: "s1", start: 4, end: 9, text: null },
        { speakerId: "s2", start: 65, end: 70, text: "Hi." },
      ],
    });
    expect(markdownTranscript(detail)).toBe(
      "**Ana** · 0:00\n\nHello.\n\n_Couldn't transcribe this part._\n\n**Speaker 2** · 1:05\n\nHi.",
    );
  });

  it("writes a single voice as timed paragraphs", () => {
    const detail = detailOf({
      id: "m",
      speakers: [{ id: "s1", name: null }],
      turns: [
        { speakerId: "s1", start: 3, end: 4, text: "One." },
        { speakerId: "s1", start: 3700, end: 3705, text: "Two." },
      ],
    });
    expect(markdownTranscript(detail)).toBe("**0:03** One.\n\n**1:01:40** Two.");
  });

  it.each<[string, "notes" | "transcript", Summary | null, string]>([
    ["the notes view with a summary copies the summary", "notes", SUMMARY, "Copy summary"],
    ["the notes view without one copies the transcript", "notes", null, "Copy transcript"],
    ["the transcript view copies the transcript even with a summary", "transcript", SUMMARY, "Copy transcript"],
  ])("%s", (_, view, summary, label) => {
    const detail = detailOf({ id: "m", summary });
    expect(copyLabel(detail, view)).toBe(label);
    expect(copyText(detail, view)).toBe(
      label === "Copy summary" ? markdownSummary(detail) : markdownTranscript(detail),
    );
  });
});
