// The offline speech engine.
import { call, on } from "./connection";

export type OfflinePhase =
  | "off"
  | "standby"
  | "downloading"
  | "verifying"
  | "installing"
  | "loading"
  | "checking"
  | "ready"
  | "failed";

export interface PackStatus {
  id: string;
  downloadBytes: number;
  downloaded: boolean;
  cachedBytes: number;
  removableBytes: number;
  eligible: boolean;
  reason: string;
}

export interface OfflineStatus {
  keepReady: boolean;
  dictation: boolean;
  // A newer core may name a phase this page does not know yet; the views read it as off.
  phase: OfflinePhase | (string & {});
  pack: string | null;
  installed: string | null;
  downloadedBytes: number;
  downloadBytes: number;
  diskBytes: number;
  memoryBytes: number;
  totalMemoryBytes: number;
  totalDiskBytes: number;
  benchmarkMs: number | null;
  error: string | null;
  packs: PackStatus[];
}

export const offlineStatus = () => call<OfflineStatus>("offline_status");
export const offlineInitialize = () => call<null>("offline_initialize");
export const offlineStart = (pack: string, download: boolean, forMeetings?: boolean) =>
  call<null>(
    "offline_start",
    forMeetings === undefined ? { pack, download } : { pack, download, forMeetings },
  );
export const offlineStop = () => call<null>("offline_stop");
export const offlineSetKeepReady = (enabled: boolean) =>
  call<null>("offline_set_keep_ready", { enabled });
export const offlineRemove = () => call<null>("offline_remove");
export const offlineRemovePack = (pack: string) => call<null>("offline_remove_pack", { pack });
export const offlineShowNotice = (message: string) =>
  call<null>("offline_show_notice", { message });

export const onOfflineNotice = (handler: (message: string) => void) =>
  on("offline-notice", handler);
export const onOfflineStatusChanged = (handler: (event: { enabled: boolean }) => void) =>
  on("offline-status-changed", handler);
