// Self-update.
import { call, on } from "./connection";

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export const updateCheck = () => call<UpdateInfo | null>("update_check");
export const updateReady = () => call<UpdateInfo | null>("update_ready");
export const updateInstall = () => call<never>("update_install");
// A null payload means the pending update is gone.
export const onUpdateReady = (handler: (update: UpdateInfo | null) => void) =>
  on<UpdateInfo | null>("update-ready", handler);
