// A page's list kept in "settings.json", for the main window's page operations: the view that
// listeners follow, one serial queue for every change, each write in the order store, save, view,
// announcement to the core and then to this window, and an account refresh that never runs twice
// at once.
import type { Store } from "../bridge";
import { coreBridge } from "../core/connection";
import { SerialQueue } from "../serialQueue";
import { SETTING_CHANGED, announceLocalSetting, settingsStore } from "./store";

export interface SettingsListOptions {
  store?: () => Store;
  emit?: (event: string, payload: unknown) => Promise<void>;
  localTarget?: EventTarget;
  now?: () => string;
  makeId?: () => string;
}

export class SettingsList<View extends { syncing: boolean }> {
  readonly queue = new SerialQueue();
  readonly store: () => Store;
  readonly emit: (event: string, payload: unknown) => Promise<void>;
  readonly now: () => string;
  readonly makeId: () => string;
  private state: View;
  private readonly listeners = new Set<(view: View) => void>();
  private readonly localTarget: EventTarget | undefined;

  constructor(
    initial: View,
    private readonly refreshFailedLog: string,
    options: SettingsListOptions = {},
  ) {
    this.state = initial;
    this.store = options.store ?? settingsStore;
    this.emit = options.emit ?? ((event, payload) => coreBridge().emit(event, payload));
    this.localTarget = options.localTarget;
    this.now = options.now ?? (() => new Date().toISOString());
    this.makeId = options.makeId ?? (() => crypto.randomUUID());
  }

  get view(): View {
    return this.state;
  }

  subscribe(listener: (view: View) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  update(change: Partial<View>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
  }

  // Sets `key` to `value` and then each of `alongside` in its order, saves once, shows `change`,
  // and announces `key` alone.
  async write(
    key: string,
    value: unknown,
    change: Partial<View>,
    alongside: [string, unknown][] = [],
  ) {
    const store = this.store();
    await store.set(key, value);
    for (const [otherKey, otherValue] of alongside) await store.set(otherKey, otherValue);
    await store.save();
    this.update(change);
    await this.emit(SETTING_CHANGED, { key, value });
    announceLocalSetting(key, this.localTarget);
  }

  // Signed out, or while a refresh runs, nothing happens; a failed refresh is logged.
  async refresh(signedIn: boolean, refresh: () => Promise<void>): Promise<void> {
    if (!signedIn || this.state.syncing) return;
    this.update({ syncing: true } as Partial<View>);
    try {
      await refresh();
    } catch (error) {
      console.error(this.refreshFailedLog, error);
    } finally {
      this.update({ syncing: false } as Partial<View>);
    }
  }
}
