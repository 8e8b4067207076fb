// The main window's dictionary: the list in memory, and every change to it through one serial
// queue, so a spelling remembered from the tray while the user edits lands after the edit.
import { SettingsList, type SettingsListOptions } from "../../foundation/settings/settingsList";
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

export type DictionaryOperationsOptions = SettingsListOptions;

export class DictionaryOperations {
  private readonly list: SettingsList<DictionaryView>;

  constructor(options: DictionaryOperationsOptions = {}) {
    this.list = new SettingsList<DictionaryView>(
      { entries: [], rememberedIds: [], syncing: false },
      REFRESH_FAILED_LOG,
      options,
    );
  }

  get view(): DictionaryView {
    return this.list.view;
  }

  subscribe(listener: (view: DictionaryView) => void): () => void {
    return this.list.subscribe(listener);
  }

  loadDictionary(): Promise<void> {
    return this.list.queue.run(async () => {
      try {
        const store = this.list.store();
        const entries = normalizeDictionary(await store.get(DICTIONARY_KEY), this.list.makeId);
        const rememberedIds = readRememberedIds(await store.get(REMEMBERED_IDS_KEY));
        this.list.update({ entries, rememberedIds });
      } catch (error) {
        console.error(LOAD_FAILED_LOG, error);
      }
    });
  }

  // Only the list is announced: the remembered ids stay the main window's own.
  private async saveDictionary(
    entries: readonly DictionaryEntry[],
    rememberedIds: readonly string[] = this.list.view.rememberedIds,
  ) {
    const list = normalizeDictionary(entries, this.list.makeId);
    const ids = [...rememberedIds];
    await this.list.write(DICTIONARY_KEY, list, { entries: list, rememberedIds: ids }, [
      [REMEMBERED_IDS_KEY, ids],
    ]);
  }

  commitEntry(commit: EntryCommit): Promise<void> {
    return this.list.queue.run(async () => {
      const next = commitEntry(this.list.view.entries, commit, this.list.now(), this.list.makeId);
      if (next) await this.saveDictionary(next);
    });
  }

  deleteEntry(id: string): Promise<void> {
    return this.list.queue.run(async () => {
      const next = deleteEntry(this.list.view, id);
      await this.saveDictionary(next.entries, next.rememberedIds);
    });
  }

  // Always answers, even when the word could not be kept.
  remember(request: RememberRequest): Promise<RememberAnswer> {
    return this.list.queue.run(async () => {
      const answer: RememberAnswer = { requestId: request.requestId, ok: false, listening: false };
      try {
        const next = rememberEntry(this.list.view, request, this.list.now(), this.list.makeId);
        if (next) {
          await this.saveDictionary(next.entries, next.rememberedIds);
          answer.ok = true;
          answer.listening = isListening(this.list.view, next.entryId);
        }
      } catch (error) {
        console.error(REMEMBER_FAILED_LOG, error);
      }
      try {
        await this.list.emit(REMEMBERED_EVENT, answer);
      } catch (error) {
        console.error(ANSWER_FAILED_LOG, error);
      }
      return answer;
    });
  }

  // The account session reconciles the dictionary; its result arrives as "setting-changed".
  refreshDictionary(signedIn: boolean, refresh: () => Promise<void>): Promise<void> {
    return this.list.refresh(signedIn, refresh);
  }

  // Another window or the account sync changed the list; the remembered ids stay as they are.
  settingChanged(key: string, value: unknown): Promise<void> {
    if (key !== DICTIONARY_KEY || !Array.isArray(value)) return Promise.resolve();
    return this.list.queue.run(() =>
      this.list.update({ entries: normalizeDictionary(value, this.list.makeId) }),
    );
  }
}
