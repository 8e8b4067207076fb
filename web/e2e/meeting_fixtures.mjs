// Meetings as the core's store keeps them ("meeting.json"), for the meetings end-to-end tests and
// benchmarks: a library of any size spread over past days, each status, one or many speakers,
// tags, non-Latin names, a summary with citations, and a long meeting of many turns. Everything
// follows from the arguments, so that two runs draw the same pages.

const DAY = 86_400_000;
const TITLES = [
  "Budget review",
  "Weekly standup",
  "Design critique",
  "Customer call",
  "Hiring sync",
  "Roadmap planning",
  "Incident review",
  "1:1",
  "Всеобщее собрание",
  "週次ミーティング",
];
const PEOPLE = ["Ana", "Bram", "Chen Wei", "Dmitri", "Élodie", "Fatima", "Giorgos", "Hiro"];
const TAGS = ["finance", "eng", "design", "sales", "hiring"];
const LINES = [
  "Let us start with the numbers from last week.",
  "I think the launch can move to Friday.",
  "Can someone own the follow-up with the vendor?",
  "That sounds good to me.",
  "We should write that down as a decision.",
  "The dashboard is still slow on large accounts.",
  "I will send the notes after this call.",
];

// `count` turns over `speakers` speakers, a turn every `step` seconds.
export function turnsOf(count, speakers, step = 5) {
  return Array.from({ length: count }, (_, i) => ({
    speakerId: `s${(i % speakers) + 1}`,
    start: i * step,
    end: i * step + step - 0.5,
    text: `${LINES[i % LINES.length]}${count > LINES.length ? ` (${i + 1})` : ""}`,
  }));
}

function speakersOf(n, named = true) {
  return Array.from({ length: n }, (_, i) => ({
    id: `s${i + 1}`,
    name: named && i < PEOPLE.length && i !== 1 ? PEOPLE[i] : null,
  }));
}

const SUMMARY = {
  title: "Budget review",
  overview: "The team went over the quarter's spending and moved the launch.",
  highlights: [{ text: "Spending is under plan", refs: [0] }],
  decisions: [{ text: "The launch moves to Friday", refs: [1] }],
  actionItems: [
    { task: "Follow up with the vendor", owner: "Ana", due: "Friday", refs: [2], done: false },
  ],
  topics: [{ title: "Numbers", points: ["Travel is down"], refs: [0] }],
  openQuestions: [],
  speakerGuesses: [],
  namesHeard: ["Ana"],
  engine: "cloud",
  createdAtMs: 0,
};

// A meeting document; `patch` overrides any field.
export function meeting(id, createdAtMs, patch = {}) {
  const speakers = patch.speakers ?? speakersOf(2);
  const turns = patch.turns ?? turnsOf(6, speakers.length);
  return {
    id,
    title: TITLES[0],
    createdAtMs,
    durationSeconds: turns.length ? Math.ceil(turns[turns.length - 1].end) : 0,
    engine: "cloud",
    summaryEngine: "cloud",
    status: "ready",
    statusMessage: null,
    speakers,
    turns,
    summary: null,
    chat: [],
    tags: [],
    ...patch,
  };
}

// The document as `meeting_get` hands it over: with the audio the core found beside it.
export function detailOf(record, { audio = true } = {}) {
  return {
    ...record,
    audioPath: audio ? `/meetings/${record.id}/audio.m4a` : null,
    audioBytes: audio ? 2_400_000 : null,
    summarizing: false,
    summaryError: null,
    audioElsewhere: null,
  };
}

// The row as `meetings_list` hands it over.
export function listItemOf(record) {
  const first = record.turns.find((turn) => turn.text)?.text ?? "";
  return {
    id: record.id,
    title: record.title,
    createdAtMs: record.createdAtMs,
    durationSeconds: record.durationSeconds,
    status: record.status,
    preview: first.slice(0, 120),
    tags: record.tags,
    people: record.speakers.map((speaker) => speaker.name).filter(Boolean),
  };
}

const idOf = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// `count` ready meetings, newest first, a few hours apart from `now` back; every seventh one has
// a summary, tags cycle, and the speaker count runs from one to five.
export function library(count, now) {
  return Array.from({ length: count }, (_, i) => {
    const speakers = speakersOf((i % 5) + 1);
    return meeting(idOf(i + 1), now - 60_000 - i * 0.3 * DAY, {
      title: `${TITLES[i % TITLES.length]}${i >= TITLES.length ? ` ${Math.floor(i / TITLES.length) + 1}` : ""}`,
      speakers,
      turns: turnsOf(6 + (i % 4), speakers.length),
      tags:
        i % 3 === 0
          ? [TAGS[i % TAGS.length]]
          : i % 3 === 1
            ? [TAGS[(i + 1) % TAGS.length], TAGS[(i + 2) % TAGS.length]]
            : [],
      summary: i % 7 === 0 ? { ...SUMMARY, createdAtMs: now } : null,
    });
  });
}

// One meeting of each kind the page draws differently, newest first.
export function kinds(now) {
  return {
    live: meeting(idOf(9001), now - 5 * 60_000, {
      title: "Live planning",
      status: "recording",
      durationSeconds: null,
      turns: turnsOf(3, 2),
    }),
    importing: meeting(idOf(9002), now - 30 * 60_000, {
      title: "Imported interview",
      status: "transcribing",
      durationSeconds: 120,
      turns: [],
      sourceUrl: "https://video.example.com/watch?v=1",
    }),
    ready: meeting(idOf(9003), now - 2 * 3_600_000, {
      title: "Budget review",
      tags: ["finance"],
      summary: { ...SUMMARY, createdAtMs: now },
    }),
    single: meeting(idOf(9004), now - DAY, {
      title: "Voice memo",
      speakers: speakersOf(1),
      turns: turnsOf(4, 1),
    }),
    many: meeting(idOf(9005), now - 2 * DAY, {
      title: "Всеобщее собрание",
      speakers: speakersOf(8),
      turns: turnsOf(16, 8),
      tags: ["eng", "hiring"],
    }),
    stopped: meeting(idOf(9006), now - 8 * DAY, {
      title: "Cut-off call",
      status: "stopped",
      statusMessage: "Recording stopped before anything was heard.",
      turns: [],
    }),
    failed: meeting(idOf(9007), now - 40 * DAY, {
      title: "Lost upload",
      status: "failed",
      statusMessage: "Couldn't reach the transcription service.",
      turns: [],
    }),
  };
}

// A three-hour meeting of `turns` turns among four speakers.
export function longMeeting(now, turns = 20_000) {
  const speakers = speakersOf(4);
  return meeting(idOf(9999), now - 3 * 3_600_000, {
    title: "Three-hour workshop",
    speakers,
    turns: turnsOf(turns, 4, 10_800 / turns),
  });
}

// The fake core's answers for the meetings commands, reading their arguments from `core.data`
// ({ details: {id: document}, failing: {id: text}, calls }): the list from the details, a
// document by id, the edits applied in place. Each is run inside the page.
export const MEETING_HANDLERS = {
  meetings_list: (_args, core) =>
    Object.values(core.data.details)
      .sort((a, b) => b.createdAtMs - a.createdAtMs)
      .map((record) => {
        const first = record.turns.find((turn) => turn.text)?.text ?? "";
        return {
          id: record.id,
          title: record.title,
          createdAtMs: record.createdAtMs,
          durationSeconds: record.durationSeconds,
          status: record.status,
          preview: first.slice(0, 120),
          tags: record.tags,
          people: record.speakers.map((speaker) => speaker.name).filter(Boolean),
        };
      }),
  meeting_get: ({ id }, core) => {
    if (core.data.failing?.[id]) throw core.data.failing[id];
    const found = core.data.details[id];
    if (!found) throw `No meeting ${id}`;
    return found;
  },
  meeting_waveform: ({ id }, core) => {
    const found = core.data.details[id];
    const buckets = Math.ceil((found?.durationSeconds ?? 0) * 10);
    return Array.from({ length: buckets }, (_, i) => 0.2 + 0.6 * Math.abs(Math.sin(i / 7)));
  },
  meeting_set_title: ({ id, title }, core) => {
    if (core.data.failing?.[`title:${id}`]) throw core.data.failing[`title:${id}`];
    core.data.details[id].title = title;
    setTimeout(() => core.play("meeting-updated", { id }), 0);
  },
  meeting_set_tags: ({ id, tags }, core) => {
    core.data.details[id].tags = tags;
    setTimeout(() => core.play("meeting-updated", { id }), 0);
  },
  meeting_set_speaker_name: ({ id, speakerId, name }, core) => {
    const speaker = core.data.details[id].speakers.find((s) => s.id === speakerId);
    if (speaker) speaker.name = name;
    setTimeout(() => core.play("meeting-updated", { id }), 0);
  },
  meeting_delete: ({ id }, core) => {
    delete core.data.details[id];
  },
  meeting_delete_audio: ({ id }, core) => {
    core.data.details[id].audioPath = null;
    core.data.details[id].audioBytes = null;
    setTimeout(() => core.play("meeting-updated", { id }), 0);
  },
  meeting_screen_hints_app: (_args, core) => core.data.app ?? null,
  meeting_summarize: ({ id }, core) => {
    if (core.data.failing?.[`summarize:${id}`]) throw core.data.failing[`summarize:${id}`];
  },
};

// The `data` for MEETING_HANDLERS from meeting documents.
export const meetingData = (records, { audio = true, failing = {}, app = null } = {}) => ({
  details: Object.fromEntries(records.map((record) => [record.id, detailOf(record, { audio })])),
  failing,
  app,
});
