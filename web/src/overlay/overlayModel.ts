// The overlay window's state: one dictation at a time, keyed by the session of the last press,
// with its notices and their timers. Pure of the page: the view feeds it events and reads it.
import type { VisualizerFrame, StartRecording, SpeechRecovery } from "../foundation/core/dictation";
import type { VisualizerLayout } from "../foundation/core/shell";
import type { VisualCard } from "../foundation/core/commandMode";
import type { CommandModeAnswer, CommandModeWorking } from "../foundation/core/finishing";
import type { TranscriptEvent } from "../foundation/core/speech";
import type { MeasurementSystem } from "../foundation/settings/normalize";
import type { UpdateOffer } from "../updates/updateRoutines";
import { type Chunk, chunksText, upsertChunk } from "./liveWords";
import { meterLevel } from "./graphics/levels";
import { normalizeAnswerCards, pickThinkingWord, unwrapAnswerText } from "./answerContent";
import { newTurnId } from "./answerParts";
import type { FrameFeed } from "./graphics/levelSlot";
import {
  type PillStyleId,
  type ThemeValues,
  normalizeStyle,
  themeDefaults,
  themeNameOfKey,
} from "./styles";

export type RecordingKind = "command" | "follow-up" | "translate";

export interface Citation {
  url: string;
  title: string | null;
}

export interface AnswerTurn {
  turnId: string;
  userText: string;
  assistant: {
    text: string;
    sourceUrl: string | null;
    citations: Citation[];
    cards: VisualCard[];
  };
}

export interface PastedResult {
  question: string;
  app: string;
  text: string;
}

export interface OverlayState {
  currentSession: number;
  pastedSession: number | null;
  recording: boolean;
  streamReady: boolean;
  working: boolean;
  frame: VisualizerFrame | null;
  recordingKind: RecordingKind | null;
  translateTarget: string | null;
  justPasted: boolean;
  noAudio: boolean;
  signedIn: boolean;
  recorderActive: boolean;
  layout: VisualizerLayout;
  showGlideBar: boolean;
  liveWordsSetting: boolean | null;
  commandHotkey: string;
  measurementSystem: MeasurementSystem;
  pillStyle: PillStyleId;
  theme: ThemeValues;
  chunks: Chunk[];
  rememberedQuestion: string;
  turns: AnswerTurn[];
  pendingQuestion: string | null;
  pastedResult: PastedResult | null;
  collapsed: boolean;
  allowFollowUp: boolean;
  thinkingWord: string | null;
  speedTestIp: { turnId: string; ip: string } | null;
  answerCopied: boolean;
  pastedCopied: boolean;
  offlineNotice: string | null;
  runtimeNotice: string | null;
  recoveryNotice: SpeechRecovery | null;
  recoveryCopied: boolean;
  pasteFailure: { reason: string; clipboardReady: boolean } | null;
  // Kept by the update prompts, not by the model: the window puts it in.
  updateOffer: UpdateOffer | null;
}

export const DEFAULT_COMMAND_HOTKEY = "Control+Alt+Shift+Space";

export const initialLayout: VisualizerLayout = {
  notch: false,
  notchWidth: 0,
  barHeight: 0,
  topTaken: false,
};

export function initialOverlayState(): OverlayState {
  return {
    currentSession: 0,
    pastedSession: null,
    recording: false,
    streamReady: false,
    working: false,
    frame: null,
    recordingKind: null,
    translateTarget: null,
    justPasted: false,
    noAudio: false,
    signedIn: false,
    recorderActive: false,
    layout: initialLayout,
    showGlideBar: true,
    liveWordsSetting: null,
    commandHotkey: DEFAULT_COMMAND_HOTKEY,
    measurementSystem: "metric",
    pillStyle: "glide",
    theme: { ...themeDefaults },
    chunks: [],
    rememberedQuestion: "",
    turns: [],
    pendingQuestion: null,
    pastedResult: null,
    collapsed: false,
    allowFollowUp: true,
    thinkingWord: null,
    speedTestIp: null,
    answerCopied: false,
    pastedCopied: false,
    offlineNotice: null,
    runtimeNotice: null,
    recoveryNotice: null,
    recoveryCopied: false,
    pasteFailure: null,
    updateOffer: null,
  };
}

export const timings = {
  noAudioMs: 3000,
  pastedFlashMs: 900,
  recorderQuietMs: 1500,
  chunkClearMs: 250,
  offlineNoticeMs: 8000,
  deviceWarningMs: 4500,
  gateMessageMs: 6000,
  recoveryMs: 30000,
  pasteFailureMs: 7000,
  pastedResultMs: 4000,
  thinkingWordMs: 2000,
  answerCopiedMs: 1500,
} as const;

export const NO_HEARD_LEVEL = 0.2;
const GATE_REASONS = new Set(["signed_out", "token_mint_failed"]);

type TimerName =
  | "noAudio"
  | "pasted"
  | "recorder"
  | "chunks"
  | "offline"
  | "runtime"
  | "recovery"
  | "pasteFailure"
  | "pastedResult"
  | "thinking"
  | "answerCopied";

// One timer per name: arming a running one restarts it, so repeated events never stack.
class NamedTimers {
  private readonly running = new Map<TimerName, ReturnType<typeof setTimeout>>();
  restart(name: TimerName, ms: number, fire: () => void) {
    this.cancel(name);
    this.running.set(
      name,
      setTimeout(() => {
        this.running.delete(name);
        fire();
      }, ms),
    );
  }
  cancel(name: TimerName) {
    const timer = this.running.get(name);
    if (timer !== undefined) clearTimeout(timer);
    this.running.delete(name);
  }
  cancelAll() {
    for (const name of [...this.running.keys()]) this.cancel(name);
  }
  has(name: TimerName) {
    return this.running.has(name);
  }
  get count() {
    return this.running.size;
  }
}

// Where the model hands the conversation to the core, and its dice; tests put their own in.
export interface OverlayModelOptions {
  syncFollowUp?: (turns: AnswerTurn[], allowed: boolean) => void;
  random?: () => number;
  now?: () => number;
}

const citationsOf = (value: unknown): Citation[] =>
  Array.isArray(value)
    ? value.flatMap((c) =>
        typeof c === "object" && c !== null && typeof c.url === "string"
          ? [{ url: c.url, title: typeof c.title === "string" ? c.title : null }]
          : [],
      )
    : [];

export class OverlayModel {
  private current: OverlayState = initialOverlayState();
  private readonly syncFollowUp: (turns: AnswerTurn[], allowed: boolean) => void;
  private readonly random: () => number;
  private readonly now: () => number;

  constructor(options: OverlayModelOptions = {}) {
    this.syncFollowUp = options.syncFollowUp ?? (() => {});
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
  }

  private readonly listeners = new Set<() => void>();
  private readonly timers = new NamedTimers();
  private heard = false;
  private readonly frameListeners = new Set<(frame: VisualizerFrame) => void>();
  private latestFrame: VisualizerFrame | null = null;

  get state(): OverlayState {
    return this.current;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Every frame accepted for the current dictation, for the meter and the graphics. The state's
  // `frame` changes only when frames start or stop, so the view does not re-render 30 times a
  // second; the graphics read the latest frame from here.
  onFrame(listener: (frame: VisualizerFrame) => void): () => void {
    this.frameListeners.add(listener);
    return () => this.frameListeners.delete(listener);
  }

  readonly frames: FrameFeed<VisualizerFrame> = {
    latest: () => (this.current.frame === null ? null : this.latestFrame),
    subscribe: (listener) => this.onFrame(listener),
  };

  runningTimers(): number {
    return this.timers.count;
  }

  private update(change: Partial<OverlayState>) {
    const next = { ...this.current, ...change };
    if (next.chunks !== this.current.chunks && next.chunks.length > 0) {
      const question = chunksText(next.chunks);
      if (question) next.rememberedQuestion = question;
    }
    // The follow-up is heard: the folded bubble opens to take it.
    if (next.turns.length > 0 && next.chunks.length > 0 && next.recordingKind === "follow-up") {
      next.collapsed = false;
    }
    const wasPending = this.current.pendingQuestion !== null;
    const wasRecording = this.current.recording;
    this.current = next;
    if (!wasRecording && next.recording) this.armNoAudio();
    if (wasRecording && !next.recording) {
      this.timers.cancel("noAudio");
      if (this.current.noAudio) this.current = { ...this.current, noAudio: false };
    }
    const pending = next.pendingQuestion !== null;
    if (!wasPending && pending) this.nextThinkingWord();
    if (wasPending && !pending) {
      this.timers.cancel("thinking");
      this.current = { ...this.current, thinkingWord: null };
    }
    for (const listener of [...this.listeners]) listener();
  }

  private armNoAudio() {
    this.heard = false;
    this.current = { ...this.current, noAudio: false };
    this.timers.restart("noAudio", timings.noAudioMs, () => {
      if (!this.heard && this.current.recording) this.update({ noAudio: true });
    });
  }

  private nextThinkingWord() {
    this.current = {
      ...this.current,
      thinkingWord: pickThinkingWord(this.current.thinkingWord, this.random),
    };
    this.timers.restart("thinking", timings.thinkingWordMs, () => {
      if (this.current.pendingQuestion === null) return;
      this.nextThinkingWord();
      for (const listener of [...this.listeners]) listener();
    });
  }

  private isCurrent(session: number | undefined) {
    return session === this.current.currentSession;
  }

  startRecording(event: StartRecording) {
    this.timers.cancel("runtime");
    this.timers.cancel("offline");
    this.timers.cancel("recovery");
    this.timers.cancel("pasted");
    this.timers.cancel("chunks");
    const kind: RecordingKind | null =
      event.command && event.follow_up
        ? "follow-up"
        : event.command
          ? "command"
          : event.translate_to
            ? "translate"
            : null;
    const wasRecording = this.current.recording;
    this.update({
      currentSession: event.session_id,
      translateTarget: event.translate_to || null,
      recordingKind: kind,
      pastedSession: null,
      runtimeNotice: null,
      offlineNotice: null,
      recoveryNotice: null,
      justPasted: false,
      recording: true,
      streamReady: false,
      working: false,
      frame: null,
      chunks: [],
    });
    // A press during a press is a new dictation too: its silence is timed afresh.
    if (wasRecording) this.armNoAudio();
  }

  stopAndProcess(event: { session_id: number }) {
    if (!this.isCurrent(event.session_id)) return;
    this.update({
      recordingKind: null,
      recording: false,
      streamReady: false,
      working: true,
      frame: null,
    });
  }

  streamReady(event: { session_id: number }) {
    if (this.isCurrent(event.session_id)) this.update({ streamReady: true });
  }

  streamReset(event: { session_id: number }) {
    if (this.isCurrent(event.session_id)) this.update({ streamReady: false, frame: null });
  }

  visualizerFrame(frame: VisualizerFrame) {
    if (!this.isCurrent(frame.sessionId)) return;
    const heardNow = meterLevel(frame) >= NO_HEARD_LEVEL;
    if (heardNow) this.heard = true;
    this.latestFrame = frame;
    for (const listener of [...this.frameListeners]) listener(frame);
    if (this.current.frame === null)
      this.update({ frame, noAudio: this.current.noAudio && !heardNow });
    else if (heardNow && this.current.noAudio) this.update({ noAudio: false });
  }

  pasteComplete(event: { session_id: number }) {
    // Whatever the session, nothing is being answered any more.
    if (!this.isCurrent(event.session_id)) {
      if (this.current.pendingQuestion !== null) this.update({ pendingQuestion: null });
      return;
    }
    this.timers.cancel("runtime");
    this.timers.restart("chunks", timings.chunkClearMs, () => this.update({ chunks: [] }));
    this.update({
      pastedSession: event.session_id,
      recordingKind: null,
      working: false,
      runtimeNotice: null,
      pendingQuestion: null,
    });
  }

  dictationPasted(event: { session_id: number }) {
    if (!this.isCurrent(event.session_id)) return;
    this.timers.restart("pasted", timings.pastedFlashMs, () => this.update({ justPasted: false }));
    this.update({ justPasted: true });
  }

  meetingRecorder() {
    this.timers.restart("recorder", timings.recorderQuietMs, () =>
      this.update({ recorderActive: false }),
    );
    if (!this.current.recorderActive) this.update({ recorderActive: true });
  }

  accountSessionChanged(event: { signedIn: boolean }) {
    this.timers.cancel("recovery");
    this.update({ signedIn: event.signedIn === true, recoveryNotice: null });
  }

  setSignedIn(signedIn: boolean) {
    this.update({ signedIn });
  }

  setLayout(layout: VisualizerLayout) {
    this.update({ layout });
  }

  asrTranscript(event: TranscriptEvent) {
    const { currentSession, pastedSession, chunks } = this.current;
    if (event.session_id !== currentSession || pastedSession === currentSession) return;
    this.update({
      chunks: upsertChunk(chunks, {
        utteranceId: event.utterance_id,
        text: event.text,
        isFinal: event.is_final,
      }),
    });
  }

  offlineNotice(text: string) {
    this.timers.restart("offline", timings.offlineNoticeMs, () =>
      this.update({ offlineNotice: null }),
    );
    this.update({ offlineNotice: text });
  }

  offlineStatusChanged(event: { enabled: boolean }) {
    if (event.enabled === true) this.update({ allowFollowUp: false });
  }

  audioDeviceWarning(event: { sessionId: number; message: string }) {
    if (!this.isCurrent(event.sessionId)) return;
    this.showRuntimeNotice(event.message, timings.deviceWarningMs);
  }

  accountGateMessage(event: { reason: string; message: string }) {
    const { currentSession, pastedSession } = this.current;
    if (!GATE_REASONS.has(event.reason)) return;
    if (currentSession === 0 || pastedSession === currentSession) return;
    this.showRuntimeNotice(event.message, timings.gateMessageMs);
  }

  private showRuntimeNotice(message: string, ms: number) {
    this.timers.restart("runtime", ms, () => this.update({ runtimeNotice: null }));
    this.update({ runtimeNotice: message });
  }

  speechRecovery(event: SpeechRecovery) {
    this.timers.restart("recovery", timings.recoveryMs, () =>
      this.update({ recoveryNotice: null }),
    );
    this.update({ recoveryNotice: event, recoveryCopied: false });
  }

  recoveryCopyFinished(ok: boolean) {
    if (ok) {
      this.update({ recoveryCopied: true });
      return;
    }
    this.timers.cancel("recovery");
    this.update({ recoveryNotice: null, recoveryCopied: false });
  }

  pasteInjectionFailed(event: { reason: string; clipboardReady: boolean }) {
    this.timers.restart("pasteFailure", timings.pasteFailureMs, () =>
      this.update({ pasteFailure: null }),
    );
    this.update({ pasteFailure: event });
  }

  commandModeWorking(event: CommandModeWorking) {
    if (event.active !== true) return;
    const asked = typeof event.question === "string" ? event.question.trim() : "";
    const question = asked || this.current.rememberedQuestion.trim();
    this.timers.cancel("pastedResult");
    this.update({
      ...(question ? { rememberedQuestion: question } : {}),
      pastedResult: null,
      collapsed: false,
      pendingQuestion: question,
    });
  }

  commandModeAnswer(event: CommandModeAnswer) {
    const allowFollowUp = event.allow_follow_up !== false;
    const turn: AnswerTurn = {
      turnId: newTurnId(this.now(), this.random),
      userText: this.current.rememberedQuestion.trim(),
      assistant: {
        text: unwrapAnswerText(typeof event.text === "string" ? event.text : ""),
        sourceUrl: typeof event.source_url === "string" ? event.source_url : null,
        citations: citationsOf(event.citations),
        cards: normalizeAnswerCards(event.cards),
      },
    };
    const turns = allowFollowUp ? [...this.current.turns, turn] : [turn];
    this.timers.cancel("answerCopied");
    this.update({
      collapsed: false,
      allowFollowUp,
      rememberedQuestion: "",
      pendingQuestion: null,
      turns,
      answerCopied: false,
    });
    this.syncFollowUp(turns, allowFollowUp);
  }

  commandModePasted(event: { app: string; text: string }) {
    this.timers.restart("pastedResult", timings.pastedResultMs, () =>
      this.update({ pastedResult: null }),
    );
    this.update({
      pastedResult: {
        question: this.current.rememberedQuestion.trim(),
        app: typeof event.app === "string" ? event.app : "",
        text: typeof event.text === "string" ? event.text : "",
      },
      rememberedQuestion: "",
      pendingQuestion: null,
      pastedCopied: false,
    });
  }

  // The speed-test card measured: its summary is what the conversation remembers of the turn.
  speedTestResult(turnId: string, summary: string) {
    const turns = this.current.turns.map((turn) =>
      turn.turnId === turnId ? { ...turn, assistant: { ...turn.assistant, text: summary } } : turn,
    );
    this.update({ turns });
    if (this.current.allowFollowUp) this.syncFollowUp(turns, true);
  }

  speedTestAddress(turnId: string, ip: string | null) {
    if (ip) this.update({ speedTestIp: { turnId, ip } });
    else if (this.current.speedTestIp?.turnId === turnId) this.update({ speedTestIp: null });
  }

  answerCopyFinished() {
    this.timers.restart("answerCopied", timings.answerCopiedMs, () =>
      this.update({ answerCopied: false }),
    );
    this.update({ answerCopied: true });
  }

  pastedCopyFinished() {
    this.update({ pastedCopied: true });
  }

  collapseAnswer() {
    if (this.current.turns.length > 0 && this.current.pendingQuestion === null) {
      this.update({ collapsed: true });
    }
  }

  expandAnswer() {
    this.update({ collapsed: false });
  }

  // Escape, the bubble's own controls and the core's reset all end here.
  panicReset() {
    this.timers.cancel("runtime");
    this.timers.cancel("offline");
    this.timers.cancel("recovery");
    this.timers.cancel("chunks");
    this.timers.cancel("pastedResult");
    this.timers.cancel("answerCopied");
    this.update({
      turns: [],
      recoveryCopied: false,
      answerCopied: false,
      pastedCopied: false,
      speedTestIp: null,
      collapsed: false,
      pendingQuestion: null,
      pastedResult: null,
      recordingKind: null,
      chunks: [],
      working: false,
      recording: false,
      frame: null,
      runtimeNotice: null,
      offlineNotice: null,
      recoveryNotice: null,
      rememberedQuestion: "",
    });
  }

  // Returns whether the key was one the overlay reads.
  settingChanged(key: string, value: unknown): boolean {
    switch (key) {
      case "showGlideBar":
        this.update({ showGlideBar: value !== false });
        return true;
      case "showLiveTranscriptBubble":
        this.update({ liveWordsSetting: typeof value === "boolean" ? value : null });
        return true;
      case "measurementSystem":
        if (value === "metric" || value === "imperial") this.update({ measurementSystem: value });
        return true;
      case "commandHotkey":
        this.update({ commandHotkey: typeof value === "string" ? value : DEFAULT_COMMAND_HOTKEY });
        return true;
      case "activeVisualizerStyle":
        this.update({ pillStyle: normalizeStyle(value) });
        return true;
    }
    const themeName = themeNameOfKey(key);
    if (!themeName) return false;
    if (typeof value === "string" || typeof value === "number") {
      this.update({ theme: { ...this.current.theme, [themeName]: value } });
    }
    return true;
  }

  // Start-up reads land here in one change.
  applySettings(change: Partial<OverlayState>) {
    this.update(change);
  }

  dispose() {
    this.timers.cancelAll();
    this.listeners.clear();
  }
}
