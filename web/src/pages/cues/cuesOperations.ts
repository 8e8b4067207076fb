// The main window's cues: the list in memory and the draft that survives page switches, with
// every write in the order store, save, announcement, account sync.
import { SettingsList, type SettingsListOptions } from "../../foundation/settings/settingsList";
import { type Cue, type CueDraft, readCues, saveCue } from "./cuesModel";

export const CUES_KEY = "spokenSnippets";
export const REFRESH_FAILED_LOG = "snippet refresh failed";

export interface CuesView {
  cues: Cue[];
  draft: CueDraft | null;
  syncing: boolean;
}

export type CuesOperationsOptions = SettingsListOptions;

export class CuesOperations {
  private readonly list: SettingsList<CuesView>;

  constructor(options: CuesOperationsOptions = {}) {
    this.list = new SettingsList<CuesView>(
      { cues: [], draft: null, syncing: false },
      REFRESH_FAILED_LOG,
      options,
    );
  }

  get view(): CuesView {
    return this.list.view;
  }

  subscribe(listener: (view: CuesView) => void): () => void {
    return this.list.subscribe(listener);
  }

  setDraft(draft: CueDraft | null) {
    this.list.update({ draft });
  }

  loadSnippets(): Promise<void> {
    return this.list.queue.run(async () => {
      this.list.update({ cues: readCues(await this.list.store().get(CUES_KEY)) });
    });
  }

  private write(cues: Cue[]) {
    return this.list.write(CUES_KEY, cues, { cues });
  }

  saveSnippet(draft: CueDraft): Promise<string> {
    return this.list.queue.run(async () => {
      const saved = saveCue(this.list.view.cues, draft, this.list.now(), this.list.makeId);
      await this.write(saved.cues);
      this.list.update({ draft: null });
      return saved.id;
    });
  }

  deleteSnippet(id: string): Promise<void> {
    return this.list.queue.run(async () => {
      await this.write(this.list.view.cues.filter((cue) => cue.id !== id));
      if (this.list.view.draft?.id === id) this.list.update({ draft: null });
    });
  }

  refreshSnippets(signedIn: boolean, refresh: () => Promise<void>): Promise<void> {
    return this.list.refresh(signedIn, refresh);
  }

  settingChanged(key: string, value: unknown): Promise<void> {
    if (key !== CUES_KEY || !Array.isArray(value)) return Promise.resolve();
    return this.list.queue.run(() => this.list.update({ cues: readCues(value) }));
  }
}
