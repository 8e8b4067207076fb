// The main window's cues: the list in memory and the draft that survives page switches, with
// every write in the order store, save, announcement, account sync.
import type { Store } from "../../foundation/bridge";
import { coreBridge } from "../../foundation/core/connection";
import { SerialQueue } from "../../foundation/serialQueue";
import { announceLocalSetting, settingsStore } from "../../foundation/settings/store";
import { type Cue, type CueDraft, readCues, saveCue } from "./cuesModel";

export const CUES_KEY = "spokenSnippets";
export const REFRESH_FAILED_LOG = "snippet refresh failed";

export interface CuesView {
  cues: Cue[];
  draft: CueDraft | null;
  syncing: boolean;
}

export interface CuesOperationsOptions {
  store?: () => Store;
  emit?: (event: string, payload: unknown) => Promise<void>;
  localTarget?: EventTarget;
  now?: () => string;
  makeId?: () => string;
}

export class CuesOperations {
  private state: CuesView = { cues: [], draft: null, syncing: false };
  private readonly queue = new SerialQueue();
  private readonly listeners = new Set<(view: CuesView) => void>();
  private readonly store: () => Store;
  private readonly emit: (event: string, payload: unknown) => Promise<void>;
  private readonly localTarget: EventTarget | undefined;
  private readonly now: () => string;
  private readonly makeId: () => string;

  constructor(options: CuesOperationsOptions = {}) {
    this.store = options.store ?? settingsStore;
    this.emit = options.emit ?? ((event, payload) => coreBridge().emit(event, payload));
    this.localTarget = options.localTarget;
    this.now = options.now ?? (() => new Date().toISOString());
    this.makeId = options.makeId ?? (() => crypto.randomUUID());
  }

  get view(): CuesView {
    return this.state;
  }

  subscribe(listener: (view: CuesView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<CuesView>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
  }

  setDraft(draft: CueDraft | null) {
    this.update({ draft });
  }

  loadSnippets(): Promise<void> {
    return this.queue.run(async () => {
      this.update({ cues: readCues(await this.store().get(CUES_KEY)) });
    });
  }

  private async write(cues: Cue[]) {
    const store = this.store();
    await store.set(CUES_KEY, cues);
    await store.save();
    this.update({ cues });
    await this.emit("setting-changed", { key: CUES_KEY, value: cues });
    announceLocalSetting(CUES_KEY, this.localTarget);
  }

  saveSnippet(draft: CueDraft): Promise<string> {
    return this.queue.run(async () => {
      const saved = saveCue(this.state.cues, draft, this.now(), this.makeId);
      await this.write(saved.cues);
      this.update({ draft: null });
      return saved.id;
    });
  }

  deleteSnippet(id: string): Promise<void> {
    return this.queue.run(async () => {
      await this.write(this.state.cues.filter((cue) => cue.id !== id));
      if (this.state.draft?.id === id) this.update({ draft: null });
    });
  }

  async refreshSnippets(signedIn: boolean, refresh: () => Promise<void>): Promise<void> {
    if (!signedIn || this.state.syncing) return;
    this.update({ syncing: true });
    try {
      await refresh();
    } catch (error) {
      console.error(REFRESH_FAILED_LOG, error);
    } finally {
      this.update({ syncing: false });
    }
  }

  settingChanged(key: string, value: unknown): Promise<void> {
    if (key !== CUES_KEY || !Array.isArray(value)) return Promise.resolve();
    return this.queue.run(() => this.update({ cues: readCues(value) }));
  }
}
