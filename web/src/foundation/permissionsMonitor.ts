// Keeps the permission rows fresh while they matter: while the settings show them, or while a
// required permission is missing. Nothing runs otherwise, and polls skip a hidden document.
import { useCallback, useEffect, useRef, useState } from "react";

import {
  type PermissionStatus,
  getPlatformPermissionsStatus,
  requestPlatformPermission,
} from "./core/shell";
import { requiredMissing, someMissing } from "./permissions";

export const POLL_INTERVAL_MS = 1500;
export const LOAD_FAILED_LOG = "Failed to load permissions";

export interface PermissionsView {
  permissions: PermissionStatus[] | null;
  pendingId: string | null;
}

export interface MonitorEnvironment {
  load: () => Promise<PermissionStatus[]>;
  request: (id: string) => Promise<PermissionStatus[]>;
  visible: () => boolean;
  window: Pick<Window, "addEventListener" | "removeEventListener">;
}

const rowsOf = (value: unknown): PermissionStatus[] =>
  Array.isArray(value) ? (value as PermissionStatus[]) : [];

export function browserEnvironment(): MonitorEnvironment {
  return {
    load: () => getPlatformPermissionsStatus(),
    request: (id) => requestPlatformPermission(id),
    visible: () => document.visibilityState === "visible",
    window,
  };
}

export class PermissionsMonitor {
  private state: PermissionsView = { permissions: null, pendingId: null };
  private loading = false;
  private active = false;
  private timer: ReturnType<typeof setInterval> | undefined;
  private listening = false;
  private disposed = false;
  private readonly listeners = new Set<(view: PermissionsView) => void>();
  private readonly onFocus = () => void this.refresh();

  constructor(private readonly env: MonitorEnvironment) {
    void this.refresh();
  }

  get view(): PermissionsView {
    return this.state;
  }

  subscribe(listener: (view: PermissionsView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<PermissionsView>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
    this.arrange();
  }

  async refresh(): Promise<void> {
    if (this.loading || this.disposed) return;
    this.loading = true;
    try {
      const rows = rowsOf(await this.env.load());
      if (!this.disposed) this.update({ permissions: rows });
    } catch (error) {
      console.error(LOAD_FAILED_LOG, error);
    } finally {
      this.loading = false;
    }
  }

  async advance(id: string): Promise<void> {
    this.update({ pendingId: id });
    try {
      const rows = rowsOf(await this.env.request(id));
      if (!this.disposed) this.update({ permissions: rows });
    } catch (error) {
      console.error(`Failed to advance ${id} permission`, error);
    } finally {
      if (!this.disposed) this.update({ pendingId: null });
    }
  }

  setActive(active: boolean) {
    if (active === this.active) return;
    this.active = active;
    if (active) void this.refresh();
    this.arrange();
  }

  // The focus listener and the timer exist only while their conditions hold.
  private arrange() {
    const rows = this.state.permissions;
    const required = requiredMissing(rows);
    const wantFocus = !this.disposed && (this.active || required);
    const wantPoll = !this.disposed && ((this.active && someMissing(rows)) || required);
    if (wantFocus !== this.listening) {
      if (wantFocus) this.env.window.addEventListener("focus", this.onFocus);
      else this.env.window.removeEventListener("focus", this.onFocus);
      this.listening = wantFocus;
    }
    if (wantPoll && this.timer === undefined) {
      this.timer = setInterval(() => {
        if (this.env.visible()) void this.refresh();
      }, POLL_INTERVAL_MS);
    } else if (!wantPoll && this.timer !== undefined) {
      clearInterval(this.timer);
      this.timer = undefined;
    }
  }

  dispose() {
    this.disposed = true;
    this.arrange();
    this.listeners.clear();
  }
}

// The main window's monitor; `active` while the settings dialog shows its "system" section.
export function usePermissionsMonitor(
  active: boolean,
  env: () => MonitorEnvironment = browserEnvironment,
) {
  const [view, setView] = useState<PermissionsView>({ permissions: null, pendingId: null });
  const monitor = useRef<PermissionsMonitor | null>(null);
  const activeRef = useRef(active);
  const makeEnv = useRef(env);
  useEffect(() => {
    const created = new PermissionsMonitor(makeEnv.current());
    monitor.current = created;
    created.subscribe(setView);
    created.setActive(activeRef.current);
    return () => {
      created.dispose();
      if (monitor.current === created) monitor.current = null;
    };
  }, []);
  useEffect(() => {
    activeRef.current = active;
    monitor.current?.setActive(active);
  }, [active]);
  const refresh = useCallback(() => monitor.current?.refresh() ?? Promise.resolve(), []);
  const advance = useCallback(
    (id: string) => monitor.current?.advance(id) ?? Promise.resolve(),
    [],
  );
  return { ...view, refresh, advance };
}
