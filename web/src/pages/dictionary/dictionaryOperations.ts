// The main window's dictionary: the list in memory, and every change to it through one serial
// queue, so a spelling remembered from the tray while the user edits lands after the edit.
import type { Store } from "../../foundation/bridge";
import { coreBridge } from "../../foundation/core/connection";
import { SerialQueue } from "../../foundation/serialQueue";
import { announceLocalSetting, settingsStore } from "../../foundation/settings/store";
import {
  type DictionaryEntry,
  type DictionaryState,
  type EntryCommit,
  type RememberRequest,
  commitEntry,
  deleteEntry,
  isListening,
  normalizeDictionary,
  readRememberedIds,
  rememberEntry,
} from "./dictionaryModel";

export const DICTIONARY_KEY = "personalDictionary";
export const REMEMBERED_IDS_KEY = "rememberedDictionaryIds";
export const REMEMBER_EVENT = "dictionary-remember";
export const REMEMBERED_EVENT = "dictionary-remembered";

export const LOAD_FAILED_LOG = "Dictionary load failed";
export const REFRESH_FAILED_LOG = "dictionary refresh failed";
export const REMEMBER_FAILED_LOG = "Remember spelling failed";
export const ANSWER_FAILED_LOG = "dictionary-remembered failed";

export interface RememberAnswer {
  requestId: string;
  ok: boolean;
  listening: boolean;
}

export interface DictionaryView extends DictionaryState {
  syncing: boolean;
}

export interface DictionaryOperationsOptions {
  store?: () => Store;
  emit?: (event: string, payload: unknown) => Promise<void>;
  localTarget?: EventTarget;
  now?: () => string;
  makeId?: () => string;
}

export class DictionaryOperations {
  private state: DictionaryView = { entries: [], rememberedIds: [], syncing: false };
  private readonly queue = new SerialQueue();
  private readonly listeners = new Set<(view: DictionaryView) => void>();
  private readonly store: () => Store;
  private readonly emit: (event: string, payload: unknown) => Promise<void>;
  private readonly localTarget: EventTarget | undefined;
  private readonly now: () => string;
  private readonly makeId: () => string;

  constructor(options: DictionaryOperationsOptions = {}) {
    this.store = options.store ?? settingsStore;
    this.emit = options.emit ?? ((event, payload) => coreBridge().emit(event, payload));
    this.localTarget = options.localTarget;
    this.now = options.now ?? (() => new Date().toISOString());
    this.makeId = options.makeId ?? (() => crypto.randomUUID());
  }

  get view(): DictionaryView {
    return this.state;
  }

  subscribe(listener: (view: DictionaryView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<DictionaryView>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
  }

  loadDictionary(): Promise<void> {
    return this.queue.run(async () => {
      try {
        const store = this.store();
        const entries = normalizeDictionary(await store.get(DICTIONARY_KEY), this.makeId);
        const rememberedIds = readRememberedIds(await store.get(REMEMBERED_IDS_KEY));
        this.update({ entries, rememberedIds });
      } catch (error) {
        console.error(LOAD_FAILED_LOG, error);
      }
    });
  }

  // Only the list is announced: the remembered ids stay the main window's own.
  private async saveDictionary(
    entries: readonly DictionaryEntry[],
    rememberedIds: readonly string[] = this.state.rememberedIds,
  ) {
    const list = normalizeDictionary(entries, this.makeId);
    const ids = [...rememberedIds];
    const store = this.store();
    await store.set(DICTIONARY_KEY, list);
    await store.set(REMEMBERED_IDS_KEY, ids);
    await store.save();
    this.update({ entries: list, rememberedIds: ids });
    await this.emit("setting-changed", { key: DICTIONARY_KEY, value: list });
    announceLocalSetting(DICTIONARY_KEY, this.localTarget);
  }

  commitEntry(commit: EntryCommit): Promise<void> {
    return this.queue.run(async () => {
      const next = commitEntry(this.state.entries, commit, this.now(), this.makeId);
      if (next) await this.saveDictionary(next);
    });
  }

  deleteEntry(id: string): Promise<void> {
    return this.queue.run(async () => {
      const next = deleteEntry(this.state, id);
      await this.saveDictionary(next.entries, next.rememberedIds);
    });
  }

  // Always answers, even when the word could not be kept.
  remember(request: RememberRequest): Promise<RememberAnswer> {
    return this.queue.run(async () => {
      const answer: RememberAnswer = { requestId: request.requestId, ok: false, listening: false };
      try {
        const next = rememberEntry(this.state, request, this.now(), this.makeId);
        if (next) {
          await this.saveDictionary(next.entries, next.rememberedIds);
          answer.ok = true;
          answer.listening = isListening(this.state, next.entryId);
        }
      } catch (error) {
        console.error(REMEMBER_FAILED_LOG, error);
      }
      try {
        await this.emit(REMEMBERED_EVENT, answer);
      } catch (error) {
        console.error(ANSWER_FAILED_LOG, error);
      }
      return answer;
    });
  }

  // The account session reconciles the dictionary; its result arrives as "setting-changed".
  async refreshDictionary(signedIn: boolean, refresh: () => Promise<void>): Promise<void> {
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

  // Another window or the account sync changed the list; the remembered ids stay as they are.
  settingChanged(key: string, value: unknown): Promise<void> {
    if (key !== DICTIONARY_KEY || !Array.isArray(value)) return Promise.resolve();
    return this.queue.run(() => this.update({ entries: normalizeDictionary(value, this.makeId) }));
  }
}
