// The offline mode's status for one window, outside React: the views read snapshots, and every
// change in the core arrives as "offline-status-changed" followed by a fresh `offline_status`.
import { hasAccountSession } from "../../foundation/core/account";
import { coreBridge } from "../../foundation/core/connection";
import type { CoreCommandArgs } from "../../foundation/core/coreTypes.generated";
import {
  offlineInitialize,
  offlineShowNotice,
  offlineStatus,
  onOfflineStatusChanged,
} from "../../foundation/core/offline";
import { errorText } from "../../foundation/errors";
import { subscription } from "../../foundation/subscriptions";
import { onWindowEvent } from "../../foundation/windowEvents";
import { type OfflineStatus, initialOfflineStatus } from "./vantorModel";

export type VantorCommand =
  | "offline_start"
  | "offline_stop"
  | "offline_set_keep_ready"
  | "offline_remove"
  | "offline_remove_pack";

export type VantorCommandArgs<C extends VantorCommand> =
  CoreCommandArgs[C] extends Record<string, never> ? [] : [CoreCommandArgs[C]];

export type VantorRun = <C extends VantorCommand>(
  command: C,
  ...args: VantorCommandArgs<C>
) => Promise<void>;

export interface VantorSnapshot {
  status: OfflineStatus;
  busy: boolean;
}

export class VantorController {
  private state: VantorSnapshot = { status: initialOfflineStatus, busy: false };
  private readonly listeners = new Set<() => void>();
  private attached = false;
  // Status reads are numbered; a reply older than the one shown is dropped, so that replies
  // overtaking each other after a burst of events never move the progress back.
  private requested = 0;
  private shown = 0;
  // Runs can overlap (a press on the switch while the page's button runs); busy lasts until the
  // last one ends.
  private running = 0;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  snapshot = () => this.state;

  private update(patch: Partial<VantorSnapshot>) {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  attach(): () => void {
    this.attached = true;
    const undo = [
      subscription(onOfflineStatusChanged(() => void this.refresh())),
      subscription(onWindowEvent("account-session-changed", () => void this.accountStep())),
    ];
    void this.accountStep();
    return () => {
      this.attached = false;
      for (const release of undo) release();
    };
  }

  private async readStatus(): Promise<void> {
    const request = ++this.requested;
    const reply = await offlineStatus();
    if (!this.attached || request <= this.shown) return;
    if (!reply || typeof reply !== "object") return;
    this.shown = request;
    this.update({ status: { ...initialOfflineStatus, ...reply } });
  }

  refresh = async () => {
    try {
      await this.readStatus();
    } catch {
      // The views keep the last status.
    }
  };

  private async accountStep() {
    try {
      if ((await hasAccountSession()) === true) await offlineInitialize();
    } catch {
      // Without an account the engine stays uninitialized; the status still shows what is on disk.
    }
    if (this.attached) await this.refresh();
  }

  run: VantorRun = async (command, ...args) => {
    this.running += 1;
    this.update({ busy: true });
    try {
      await coreBridge().invoke(command, args[0]);
      await this.readStatus();
    } catch (error) {
      offlineShowNotice(errorText(error)).catch(() => {});
    } finally {
      this.running -= 1;
      if (this.running === 0) this.update({ busy: false });
    }
  };
}
