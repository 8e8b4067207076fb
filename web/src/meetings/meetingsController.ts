// The meetings page's state outside React: the library from the core, the selection and its
// document, the live reports of the recorder, the importer and the screen hints, and the page's
// own commands. The page reads snapshots; every change makes a new one.
import { errorText } from "../foundation/errors";
import {
  type ImportFinished,
  type ImportProgress,
  importAudioCancel,
  onImportFinished,
  onImportProgress,
} from "../foundation/core/importing";
import { meetingSummarize, meetingsSync } from "../foundation/core/meetingAi";
import type { MeetingDetail, MeetingListItem } from "../foundation/core/meetingModel";
import {
  meetingDelete,
  meetingDeleteAudio,
  meetingGet,
  meetingsList,
  onMeetingUpdated,
} from "../foundation/core/meetingStore";
import {
  type RecorderStatus,
  meetingRecordPause,
  meetingRecordStop,
  onMeetingLivePartial,
  onMeetingRecorder,
} from "../foundation/core/recorder";
import { type MeetingHints, onMeetingHints } from "../foundation/core/screenHints";
import { subscription } from "../foundation/subscriptions";
import { onWindowEvent } from "../foundation/windowEvents";
import { ASK_OPEN_KEY, FLASH_MS, autoSelection, isLive } from "./meetingsModel";

export type MeetingView = "notes" | "transcript";

export interface ListenClip {
  speakerId: string;
  start: number;
  end: number;
}

export interface MeetingsState {
  list: MeetingListItem[];
  selectedId: string | null;
  detail: MeetingDetail | null;
  progress: ImportProgress | null;
  notice: string | null;
  search: string;
  tagFilter: string | null;
  deleteTarget: { id: string; title: string } | null;
  stopping: boolean;
  time: number;
  view: MeetingView;
  askOpen: boolean;
  flashTurn: number | null;
  recorder: RecorderStatus | null;
  livePartial: { meetingId: string; text: string } | null;
  hints: MeetingHints | null;
  listenClip: ListenClip | null;
}

// Runs `work` at most once at a time; calls that arrive meanwhile share one re-run after it.
export function coalesced(work: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await work();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}

export interface MeetingsDeps {
  storage?: Pick<Storage, "getItem" | "setItem">;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export class MeetingsController {
  private state: MeetingsState;
  private readonly listeners = new Set<() => void>();
  // Meetings whose document the core refused: passed over by the automatic selection until a
  // "meeting-updated" names them or the user picks them, so a refused id cannot loop.
  private readonly failed = new Set<string>();
  private flashTimer: unknown = null;
  private audio: HTMLAudioElement | null = null;

  constructor(private readonly deps: MeetingsDeps = {}) {
    let askOpen: boolean;
    try {
      askOpen = deps.storage?.getItem(ASK_OPEN_KEY) === "1";
    } catch {
      askOpen = false;
    }
    this.state = {
      list: [],
      selectedId: null,
      detail: null,
      progress: null,
      notice: null,
      search: "",
      tagFilter: null,
      deleteTarget: null,
      stopping: false,
      time: 0,
      view: "notes",
      askOpen,
      flashTurn: null,
      recorder: null,
      livePartial: null,
      hints: null,
      listenClip: null,
    };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  snapshot = () => this.state;

  private update(patch: Partial<MeetingsState>) {
    const before = this.state;
    const next = { ...before, ...patch };
    // A live meeting opens on its transcript, a finished one on its notes: whenever the selected
    // id or its live flag changes.
    if (
      next.selectedId !== before.selectedId ||
      this.liveOf(next) !== this.liveOf(before)
    ) {
      if (!("view" in patch)) next.view = this.liveOf(next) ? "transcript" : "notes";
    }
    // A filter whose tag no meeting carries any more is dropped.
    if (next.tagFilter !== null && next.list !== before.list) {
      if (!next.list.some((meeting) => meeting.tags?.includes(next.tagFilter ?? ""))) {
        next.tagFilter = null;
      }
    }
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private liveOf(state: MeetingsState): boolean {
    const status =
      state.detail && state.detail.id === state.selectedId
        ? state.detail.status
        : state.list.find((meeting) => meeting.id === state.selectedId)?.status;
    return isLive(status);
  }

  // Subscribes to the core's seven events; resolves nothing, returns the undo.
  attach(): () => void {
    const undo = [
      subscription(onMeetingUpdated((event) => this.meetingUpdated(event.id))),
      subscription(onImportProgress((progress) => this.update({ progress }))),
      subscription(onImportFinished((event: ImportFinished) => this.importFinished(event))),
      subscription(onWindowEvent("account-session-changed", () => this.sessionChanged())),
      subscription(onMeetingRecorder((recorder) => this.update({ recorder }))),
      subscription(onMeetingLivePartial((livePartial) => this.update({ livePartial }))),
      subscription(onMeetingHints((hints) => this.update({ hints }))),
    ];
    return () => {
      for (const run of undo) run();
      if (this.flashTimer !== null) this.clearTimer(this.flashTimer);
    };
  }

  private setTimer(run: () => void, ms: number) {
    return (this.deps.setTimer ?? ((r, t) => setTimeout(r, t)))(run, ms);
  }

  private clearTimer(timer: unknown) {
    (this.deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>)))(timer);
  }

  // On mount and at every change of the sign-in; a new sign-in also syncs.
  signedIn(signedIn: boolean) {
    void this.reloadList();
    if (signedIn) meetingsSync().catch(() => {});
  }

  reloadList = coalesced(async () => {
    let list: MeetingListItem[];
    try {
      const reply = await meetingsList();
      list = Array.isArray(reply) ? reply : [];
    } catch {
      list = [];
    }
    this.update({ list });
    this.autoSelect();
  });

  reloadDetail = coalesced(async () => {
    const id = this.state.selectedId;
    if (id === null) return;
    let reply: MeetingDetail | null = null;
    let failure: unknown = null;
    try {
      reply = await meetingGet(id);
    } catch (error) {
      failure = error;
    }
    // The selection may have moved on while the core answered.
    if (this.state.selectedId !== id) return;
    if (reply && typeof reply === "object") {
      this.update({ detail: reply });
      return;
    }
    this.failed.add(id);
    this.update({
      selectedId: null,
      detail: null,
      ...(failure !== null ? { notice: errorText(failure) } : {}),
    });
    this.autoSelect();
  });

  private autoSelect() {
    if (this.state.selectedId !== null) return;
    const next = autoSelection(this.state.list, this.failed);
    if (next !== null) this.select(next);
  }

  // `picked` is the user's choice (or another page's): a meeting that failed before is tried again.
  select(id: string | null, picked = false) {
    if (picked && id !== null) this.failed.delete(id);
    if (id === this.state.selectedId) return;
    this.update({ selectedId: id, detail: null, time: 0, flashTurn: null, listenClip: null });
    if (id !== null) void this.reloadDetail();
    else this.autoSelect();
  }

  private meetingUpdated(id: string) {
    this.failed.delete(id);
    void this.reloadList();
    if (id === this.state.selectedId) void this.reloadDetail();
  }

  private importFinished(_event: ImportFinished) {
    this.update({ progress: null, stopping: false });
  }

  private sessionChanged() {
    this.update({ selectedId: null, detail: null });
    void this.reloadList();
  }

  // The player's audio element, for seeking from the transcript and citations.
  setAudio = (audio: HTMLAudioElement | null) => {
    this.audio = audio;
  };
  setSearch = (search: string) => this.update({ search });
  setTagFilter = (tagFilter: string | null) => this.update({ tagFilter });
  setNotice = (notice: string | null) => this.update({ notice });
  setView = (view: MeetingView) => this.update({ view });
  setTime = (time: number) => this.update({ time });
  setListenClip = (listenClip: ListenClip | null) => this.update({ listenClip });
  setDeleteTarget = (deleteTarget: { id: string; title: string } | null) =>
    this.update({ deleteTarget });

  setAskOpen = (askOpen: boolean) => {
    this.update({ askOpen });
    try {
      this.deps.storage?.setItem(ASK_OPEN_KEY, askOpen ? "1" : "0");
    } catch {
      // The panel still opens; it is only not remembered.
    }
  };

  playable() {
    const detail = this.state.detail;
    return Boolean(detail?.audioPath) && !isLive(detail?.status);
  }

  seekAndPlay = (seconds: number) => {
    const audio = this.audio;
    if (!audio) return;
    audio.currentTime = seconds;
    void audio.play()?.catch(() => {});
  };

  // A citation plays its turn, or without audio shows it in the transcript for a moment.
  cite = (index: number) => {
    const turn = this.state.detail?.turns[index];
    if (!turn) return;
    if (this.playable() && this.audio) {
      this.seekAndPlay(turn.start);
      return;
    }
    if (this.flashTimer !== null) this.clearTimer(this.flashTimer);
    this.update({ view: "transcript", flashTurn: index });
    this.flashTimer = this.setTimer(() => {
      this.flashTimer = null;
      this.update({ flashTurn: null });
    }, FLASH_MS);
  };

  private run(work: Promise<unknown>) {
    work.catch((error: unknown) => this.update({ notice: errorText(error) }));
  }

  pause = () => this.run(meetingRecordPause(!(this.state.recorder?.paused ?? false)));
  stop = () => this.run(meetingRecordStop());
  summarize = (id: string) => this.run(meetingSummarize(id));

  cancelImport = (meetingId: string) => {
    this.update({ stopping: true });
    importAudioCancel(meetingId).catch(() => {});
  };

  // The dialog has closed; deleting the selected meeting itself also drops the selection.
  remove = (id: string, what: "audio" | "meeting") => {
    if (what === "audio") {
      this.run(meetingDeleteAudio(id));
      return;
    }
    if (id === this.state.selectedId) this.update({ selectedId: null, detail: null });
    this.run(meetingDelete(id).finally(() => void this.reloadList()));
  };

  // A failed edit shows the core's words and the stored value again.
  edit = (work: Promise<unknown>) => {
    work.catch((error: unknown) => {
      this.update({ notice: errorText(error) });
      void this.reloadDetail();
    });
  };
}
