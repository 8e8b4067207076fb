// The window's one Vantor controller, attached for the life of the view that creates it.
import { useEffect, useState, useSyncExternalStore } from "react";

import { VantorController, type VantorRun } from "./vantorController";
import type { OfflineStatus } from "./vantorModel";

// What the views read: the last status, the busy flag and the way to run a command.
export interface Vantor {
  status: OfflineStatus;
  busy: boolean;
  run: VantorRun;
}

export function useVantorController(): Vantor {
  const [controller] = useState(() => new VantorController());
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  useEffect(() => controller.attach(), [controller]);
  return { status: state.status, busy: state.busy, run: controller.run };
}
