import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { VisualizerFrame } from "../foundation/core/dictation";
import * as d from "./derived";
import { OverlayModel, type OverlayState, timings } from "./overlayModel";

const frame = (sessionId: number, rms: number): VisualizerFrame => ({
  sessionId,
  level: 0,
  rms,
  bands: new Array(16).fill(0),
  centroid: 0,
  transient: 0,
});
const press = (
  session_id: number,
  extra: Partial<{ command: boolean; follow_up: boolean; translate_to: string | null }> = {},
) => ({
  session_id,
  command: false,
  follow_up: false,
  translate_to: null,
  ...extra,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("dictation events across sessions", () => {
  type Step = (m: OverlayModel) => void;
  const cases: { name: string; steps: Step[]; expect: Partial<OverlayState> }[] = [
    {
      name: "a press listens",
      steps: [(m) => m.startRecording(press(8))],
      expect: { currentSession: 8, recording: true, working: false },
    },
    {
      name: "release of the same session works",
      steps: [(m) => m.startRecording(press(8)), (m) => m.stopAndProcess({ session_id: 8 })],
      expect: { recording: false, working: true, frame: null },
    },
    {
      name: "a late release of an earlier session is ignored",
      steps: [(m) => m.startRecording(press(8)), (m) => m.stopAndProcess({ session_id: 7 })],
      expect: { recording: true, working: false },
    },
    {
      name: "paste-complete of session 7 after the press of 8 changes nothing",
      steps: [
        (m) => m.startRecording(press(7)),
        (m) => m.stopAndProcess({ session_id: 7 }),
        (m) => m.startRecording(press(8)),
        (m) => m.pasteComplete({ session_id: 7 }),
      ],
      expect: { currentSession: 8, pastedSession: null, recording: true },
    },
    {
      name: "frames of another session are dropped",
      steps: [(m) => m.startRecording(press(8)), (m) => m.visualizerFrame(frame(7, 0.1))],
      expect: { frame: null },
    },
    {
      name: "stream-ready then stream-reset of the current session",
      steps: [
        (m) => m.startRecording(press(3)),
        (m) => m.streamReady({ session_id: 3 }),
        (m) => m.visualizerFrame(frame(3, 0.01)),
        (m) => m.streamReset({ session_id: 3 }),
      ],
      expect: { streamReady: false, frame: null, recording: true },
    },
    {
      name: "paste-complete ends the work",
      steps: [
        (m) => m.startRecording(press(4, { command: true })),
        (m) => m.stopAndProcess({ session_id: 4 }),
        (m) => m.pasteComplete({ session_id: 4 }),
      ],
      expect: { pastedSession: 4, working: false, recordingKind: null },
    },
    {
      name: "dictation-pasted of another session does not flash",
      steps: [(m) => m.startRecording(press(5)), (m) => m.dictationPasted({ session_id: 4 })],
      expect: { justPasted: false },
    },
  ];
  it.each(cases)("$name", ({ steps, expect: wanted }) => {
    const model = new OverlayModel();
    for (const step of steps) step(model);
    expect(model.state).toMatchObject(wanted);
  });

  it.each([
    [press(1, { command: true, follow_up: true }), "follow-up"],
    [press(1, { command: true }), "command"],
    [press(1, { translate_to: "French" }), "translate"],
    [press(1), null],
  ] as const)("recording kind of %o is %s", (event, kind) => {
    const model = new OverlayModel();
    model.startRecording(event);
    expect(model.state.recordingKind).toBe(kind);
  });

  it("drops transcripts of earlier sessions and of the current one after its paste-complete", () => {
    const model = new OverlayModel();
    model.startRecording(press(2));
    const words = (session_id: number, text: string, utterance_id = 0) =>
      model.asrTranscript({ session_id, utterance_id, text, is_final: false });
    words(1, "stale");
    words(2, "hello");
    expect(model.state.chunks.map((c) => c.text)).toEqual(["hello"]);
    model.pasteComplete({ session_id: 2 });
    words(2, "late", 1);
    expect(model.state.chunks.map((c) => c.text)).toEqual(["hello"]);
    vi.advanceTimersByTime(timings.chunkClearMs);
    expect(model.state.chunks).toEqual([]);
    expect(model.state.rememberedQuestion).toBe("hello");
  });

  it("a new press before the 250 ms clearing keeps its own words", () => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    model.pasteComplete({ session_id: 1 });
    model.startRecording(press(2));
    model.asrTranscript({ session_id: 2, utterance_id: 0, text: "new", is_final: true });
    vi.advanceTimersByTime(timings.chunkClearMs);
    expect(model.state.chunks.map((c) => c.text)).toEqual(["new"]);
  });

  it("shows Pasted for 900 ms, restarted by a repeat, and ended by a press", () => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    model.pasteComplete({ session_id: 1 });
    model.dictationPasted({ session_id: 1 });
    vi.advanceTimersByTime(600);
    model.dictationPasted({ session_id: 1 });
    vi.advanceTimersByTime(600);
    expect(model.state.justPasted).toBe(true);
    vi.advanceTimersByTime(300);
    expect(model.state.justPasted).toBe(false);
    model.dictationPasted({ session_id: 1 });
    model.startRecording(press(2));
    expect(model.state.justPasted).toBe(false);
  });

  it("panic reset empties the content and stops the dictation", () => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    model.asrTranscript({ session_id: 1, utterance_id: 0, text: "hi", is_final: false });
    model.speechRecovery({ sessionId: 1, message: "Lost", action: "Copy original" });
    model.offlineNotice("offline");
    model.panicReset();
    expect(model.state).toMatchObject({
      recording: false,
      chunks: [],
      recoveryNotice: null,
      offlineNotice: null,
      rememberedQuestion: "",
    });
    expect(model.runningTimers()).toBe(0);
  });
});

describe("no-audio detection", () => {
  it("marks a silent press after 3000 ms", () => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    model.visualizerFrame(frame(1, 0.001));
    vi.advanceTimersByTime(timings.noAudioMs - 1);
    expect(model.state.noAudio).toBe(false);
    vi.advanceTimersByTime(1);
    expect(model.state.noAudio).toBe(true);
    expect(d.notchStatus(model.state)).toBe("no-audio");
    // About -44 dBFS is the first level that counts as heard.
    model.visualizerFrame(frame(1, 0.0065));
    expect(model.state.noAudio).toBe(false);
  });

  it("never fires once the session was heard, nor after the release", () => {
    const heard = new OverlayModel();
    heard.startRecording(press(1));
    heard.visualizerFrame(frame(1, 0.02));
    heard.visualizerFrame(frame(1, 0));
    vi.advanceTimersByTime(5000);
    expect(heard.state.noAudio).toBe(false);

    const released = new OverlayModel();
    released.startRecording(press(1));
    released.stopAndProcess({ session_id: 1 });
    vi.advanceTimersByTime(5000);
    expect(released.state.noAudio).toBe(false);
  });

  it("times each press afresh", () => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    vi.advanceTimersByTime(2000);
    model.startRecording(press(2));
    vi.advanceTimersByTime(2000);
    expect(model.state.noAudio).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(model.state.noAudio).toBe(true);
  });
});

describe("notice timers", () => {
  const cases: {
    name: string;
    show: (m: OverlayModel) => void;
    read: (s: OverlayState) => unknown;
    ms: number;
  }[] = [
    {
      name: "offline notice",
      show: (m) => m.offlineNotice("Offline"),
      read: (s) => s.offlineNotice,
      ms: 8000,
    },
    {
      name: "microphone warning",
      show: (m) => m.audioDeviceWarning({ sessionId: 1, message: "Mic" }),
      read: (s) => s.runtimeNotice,
      ms: 4500,
    },
    {
      name: "sign-in message",
      show: (m) =>
        m.accountGateMessage({
          reason: "signed_out",
          message: "Sign in to Sondrel before dictating.",
        }),
      read: (s) => s.runtimeNotice,
      ms: 6000,
    },
    {
      name: "speech recovery",
      show: (m) => m.speechRecovery({ sessionId: 1, message: "Lost", action: "Copy request" }),
      read: (s) => s.recoveryNotice,
      ms: 30000,
    },
    {
      name: "paste failure",
      show: (m) => m.pasteInjectionFailed({ reason: "blocked", clipboardReady: true }),
      read: (s) => s.pasteFailure,
      ms: 7000,
    },
  ];
  it.each(cases)("$name restarts its time when repeated", ({ show, read, ms }) => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    show(model);
    vi.advanceTimersByTime(ms - 100);
    show(model);
    vi.advanceTimersByTime(ms - 100);
    expect(read(model.state)).not.toBeNull();
    vi.advanceTimersByTime(100);
    expect(read(model.state)).toBeNull();
  });

  it("a press clears the notices and their timers", () => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    model.offlineNotice("Offline");
    model.speechRecovery({ sessionId: 1, message: "Lost", action: "Copy" });
    model.startRecording(press(2));
    expect(model.state.offlineNotice).toBeNull();
    expect(model.state.recoveryNotice).toBeNull();
    expect(model.runningTimers()).toBe(1); // only the no-audio check of the new press
  });

  it.each([
    [
      "another session's warning",
      (m: OverlayModel) => m.audioDeviceWarning({ sessionId: 9, message: "x" }),
    ],
    [
      "a gate reason that is not shown",
      (m: OverlayModel) => m.accountGateMessage({ reason: "rate_limited", message: "x" }),
    ],
    [
      "a gate message after the paste",
      (m: OverlayModel) => {
        m.pasteComplete({ session_id: 1 });
        m.accountGateMessage({ reason: "token_mint_failed", message: "x" });
      },
    ],
  ])("ignores %s", (_name, act) => {
    const model = new OverlayModel();
    model.startRecording(press(1));
    act(model);
    expect(model.state.runtimeNotice).toBeNull();
  });

  it("a gate message before any dictation is not shown", () => {
    const model = new OverlayModel();
    model.accountGateMessage({ reason: "signed_out", message: "x" });
    expect(model.state.runtimeNotice).toBeNull();
  });

  it("a failed recovery copy closes the notice", () => {
    const model = new OverlayModel();
    model.speechRecovery({ sessionId: 1, message: "Lost", action: "Copy" });
    model.recoveryCopyFinished(true);
    expect(model.state.recoveryCopied).toBe(true);
    model.recoveryCopyFinished(false);
    expect(model.state.recoveryNotice).toBeNull();
  });
});

describe("settings", () => {
  it.each([
    ["showLiveTranscriptBubble", "yes", "liveWordsSetting", null],
    ["showLiveTranscriptBubble", false, "liveWordsSetting", false],
    ["measurementSystem", "furlongs", "measurementSystem", "metric"],
    ["measurementSystem", "imperial", "measurementSystem", "imperial"],
    ["commandHotkey", 5, "commandHotkey", "Control+Alt+Shift+Space"],
    ["activeVisualizerStyle", "ion", "pillStyle", "glide"],
    ["activeVisualizerStyle", "cat", "pillStyle", "cat"],
    ["showGlideBar", false, "showGlideBar", false],
  ] as const)("%s = %o reads as %s %o", (key, value, field, wanted) => {
    const model = new OverlayModel();
    model.settingChanged(key, value);
    expect(model.state[field]).toBe(wanted);
  });

  it("a theme key replaces its value", () => {
    const model = new OverlayModel();
    expect(model.settingChanged("themeBarColorHigh", "#ff0000")).toBe(true);
    expect(model.state.theme.barColorHigh).toBe("#ff0000");
  });
});

describe("command-mode answers", () => {
  const answer = (text: string, extra: Record<string, unknown> = {}) =>
    ({
      text,
      source_url: null,
      citations: [],
      cards: [],
      mode: "initial",
      ...extra,
    }) as unknown as Parameters<OverlayModel["commandModeAnswer"]>[0];
  const spoken = (m: OverlayModel, session: number, text: string) => {
    m.startRecording(press(session, { command: true }));
    m.asrTranscript({ session_id: session, utterance_id: 0, text, is_final: true });
    m.stopAndProcess({ session_id: session });
  };
  const made = () => {
    const synced: { turns: number; allowed: boolean }[] = [];
    const model = new OverlayModel({
      syncFollowUp: (turns, allowed) => synced.push({ turns: turns.length, allowed }),
      random: () => 0,
    });
    return { model, synced };
  };

  type Step = (m: OverlayModel) => void;
  const cases: {
    name: string;
    steps: Step[];
    expect: Partial<OverlayState>;
    texts?: string[];
    synced?: { turns: number; allowed: boolean }[];
  }[] = [
    {
      name: "working with an empty question and no remembered words is pending without text",
      steps: [(m) => m.commandModeWorking({ active: true, question: "" })],
      expect: { pendingQuestion: "", rememberedQuestion: "", thinkingWord: "Pondering" },
    },
    {
      name: "working with a blank question falls back to the remembered words",
      steps: [
        (m) => spoken(m, 1, "  what is the weather "),
        (m) => m.commandModeWorking({ active: true, question: "   " }),
      ],
      expect: { pendingQuestion: "what is the weather", rememberedQuestion: "what is the weather" },
    },
    {
      name: "working's own question wins and is remembered",
      steps: [
        (m) => spoken(m, 1, "heard words"),
        (m) => m.commandModeWorking({ active: true, question: " Asked? " }),
      ],
      expect: { pendingQuestion: "Asked?", rememberedQuestion: "Asked?" },
    },
    {
      name: "an inactive working changes nothing",
      steps: [(m) => m.commandModeWorking({ active: false, question: "x" })],
      expect: { pendingQuestion: null, thinkingWord: null },
    },
    {
      name: "an answer without allow_follow_up is appended and allows follow-ups",
      steps: [
        (m) => spoken(m, 1, "first"),
        (m) => m.commandModeWorking({ active: true }),
        (m) => m.commandModeAnswer(answer("One")),
        (m) => spoken(m, 2, "second"),
        (m) => m.commandModeAnswer(answer("Two")),
      ],
      expect: {
        allowFollowUp: true,
        pendingQuestion: null,
        thinkingWord: null,
        rememberedQuestion: "",
      },
      texts: ["first: One", "second: Two"],
      synced: [
        { turns: 1, allowed: true },
        { turns: 2, allowed: true },
      ],
    },
    {
      name: "an answer with allow_follow_up false replaces the turns and clears the core's",
      steps: [
        (m) => spoken(m, 1, "first"),
        (m) => m.commandModeAnswer(answer("One", { allow_follow_up: true })),
        (m) => spoken(m, 2, "second"),
        (m) => m.commandModeAnswer(answer("Two", { allow_follow_up: false })),
      ],
      expect: { allowFollowUp: false },
      texts: ["second: Two"],
      synced: [
        { turns: 1, allowed: true },
        { turns: 1, allowed: false },
      ],
    },
    {
      name: "offline hides follow-ups until an answer allows them again",
      steps: [
        (m) => m.commandModeAnswer(answer("One")),
        (m) => m.offlineStatusChanged({ enabled: true }),
        (m) => m.offlineStatusChanged({ enabled: false }),
      ],
      expect: { allowFollowUp: false },
    },
    {
      name: "after offline, an answer allowing follow-ups brings them back",
      steps: [
        (m) => m.offlineStatusChanged({ enabled: true }),
        (m) => m.commandModeAnswer(answer("One")),
      ],
      expect: { allowFollowUp: true },
      texts: [": One"],
    },
    {
      name: "paste-complete of another session clears the pending question",
      steps: [
        (m) => spoken(m, 5, "question"),
        (m) => m.commandModeWorking({ active: true }),
        (m) => m.pasteComplete({ session_id: 4 }),
      ],
      expect: { pendingQuestion: null, currentSession: 5, thinkingWord: null },
    },
    {
      name: "an answer's envelope, citations and cards are cleaned",
      steps: [
        (m) =>
          m.commandModeAnswer(
            answer('```json\n{"action":"answer","markdown":"**Hi**"}\n```', {
              source_url: "https://s.example/",
              citations: [{ url: "https://a.example/", title: "A" }, { title: "no url" }, 3],
              cards: [{ type: "notice", title: "T", body: "B" }, { type: "notice" }],
            }),
          ),
      ],
      expect: {},
      texts: [": **Hi**"],
    },
  ];
  it.each(cases)("$name", ({ steps, expect: wanted, texts, synced }) => {
    const { model, synced: calls } = made();
    for (const step of steps) step(model);
    expect(model.state).toMatchObject(wanted);
    if (texts) {
      expect(model.state.turns.map((t) => `${t.userText}: ${t.assistant.text}`)).toEqual(texts);
    }
    if (synced) expect(calls).toEqual(synced);
  });

  it("keeps the cleaned citations and cards of a turn", () => {
    const { model } = made();
    model.commandModeAnswer(
      answer("x", {
        source_url: 7,
        citations: [
          { url: "https://a.example/", title: "A" },
          { title: "no url" },
          { url: "u", title: 3 },
        ],
        cards: [{ type: "notice", title: "T", body: "B" }, { type: "notice" }],
      }),
    );
    const [turn] = model.state.turns;
    expect(turn.turnId).toMatch(/^\d+-0{6}$/);
    expect(turn.assistant).toEqual({
      text: "x",
      sourceUrl: null,
      citations: [
        { url: "https://a.example/", title: "A" },
        { url: "u", title: null },
      ],
      cards: [{ type: "notice", title: "T", body: "B", severity: "info" }],
    });
  });

  it("shows a pasted result for 4000 ms; working again cancels it", () => {
    const { model } = made();
    spoken(model, 1, "write a note");
    model.commandModePasted({ app: "Gedit", text: "Thanks!" });
    expect(model.state.pastedResult).toEqual({
      question: "write a note",
      app: "Gedit",
      text: "Thanks!",
    });
    expect(model.state.rememberedQuestion).toBe("");
    expect(d.bubbleVisible(model.state)).toBe(true);
    vi.advanceTimersByTime(timings.pastedResultMs - 1);
    expect(model.state.pastedResult).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(model.state.pastedResult).toBeNull();
    expect(d.bubbleVisible(model.state)).toBe(false);

    model.commandModePasted({ app: "", text: "again" });
    model.commandModeWorking({ active: true, question: "next" });
    expect(model.state.pastedResult).toBeNull();
    vi.advanceTimersByTime(timings.pastedResultMs);
    expect(model.state.pendingQuestion).toBe("next");
  });

  it("turns the thinking word every 2000 ms while pending, never the same twice running", () => {
    let n = 0;
    // 0, 0 (a repeat, drawn again), 0.5, 0.5 (again), 0, ...
    const values = [0, 0, 0.5, 0.5, 0];
    const model = new OverlayModel({ random: () => values[n++ % values.length] });
    model.commandModeWorking({ active: true, question: "q" });
    const seen = [model.state.thinkingWord];
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(timings.thinkingWordMs);
      seen.push(model.state.thinkingWord);
    }
    expect(seen).toEqual(["Pondering", "Investigating", "Pondering", "Investigating"]);
    model.commandModeAnswer(answer("done"));
    expect(model.state.thinkingWord).toBeNull();
    expect(model.runningTimers()).toBe(0);
  });

  it("a follow-up's speech opens the folded bubble", () => {
    const { model } = made();
    model.commandModeAnswer(answer("One"));
    model.collapseAnswer();
    expect(model.state.collapsed).toBe(true);
    model.startRecording(press(9, { command: true, follow_up: true }));
    expect(model.state.collapsed).toBe(true);
    model.asrTranscript({ session_id: 9, utterance_id: 0, text: "and then", is_final: false });
    expect(model.state.collapsed).toBe(false);
  });

  it("a speed-test summary replaces the turn's text and syncs again; its address follows", () => {
    const { model, synced } = made();
    model.commandModeAnswer(answer("Measuring", { cards: [{ type: "speed_test" }] }));
    const id = model.state.turns[0].turnId;
    model.speedTestResult(id, "Download 100 Mbps");
    expect(model.state.turns[0].assistant.text).toBe("Download 100 Mbps");
    expect(synced).toEqual([
      { turns: 1, allowed: true },
      { turns: 1, allowed: true },
    ]);
    model.speedTestAddress(id, "203.0.113.9");
    expect(model.state.speedTestIp).toEqual({ turnId: id, ip: "203.0.113.9" });
    model.speedTestAddress("other", "");
    expect(model.state.speedTestIp).not.toBeNull();
    model.speedTestAddress(id, "");
    expect(model.state.speedTestIp).toBeNull();
  });

  it("Copied lasts 1500 ms; the panic reset clears the conversation and its timers", () => {
    const { model } = made();
    model.commandModeAnswer(answer("One"));
    model.answerCopyFinished();
    vi.advanceTimersByTime(timings.answerCopiedMs - 1);
    expect(model.state.answerCopied).toBe(true);
    vi.advanceTimersByTime(1);
    expect(model.state.answerCopied).toBe(false);
    model.commandModeWorking({ active: true, question: "two" });
    model.commandModePasted({ app: "x", text: "y" });
    model.panicReset();
    expect(model.state).toMatchObject({ turns: [], pendingQuestion: null, pastedResult: null });
    expect(model.runningTimers()).toBe(0);
  });
});
