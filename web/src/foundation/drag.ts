// Frameless windows move by their drag areas; controls inside them keep their own presses.
import { coreBridge } from "./core/connection";
import { fireAndForget } from "./errors";

const SPARED = "button, input, select, textarea, a, label, [role='button']";

export interface DragOptions {
  // The main window also spares elements marked data-no-drag="true".
  honourNoDrag?: boolean;
}

export function pressStartsDrag(
  event: Pick<MouseEvent, "button" | "target">,
  options: DragOptions = {},
): boolean {
  if (event.button !== 0) return false;
  const target = event.target;
  if (!(target instanceof Element)) return false;
  if (target.closest(SPARED)) return false;
  if (options.honourNoDrag && target.closest("[data-no-drag='true']")) return false;
  return true;
}

// Nested drag areas all see the same press; only the first starts a drag.
const used = new WeakSet<Event>();

export function dragFromPress(event: MouseEvent, options: DragOptions = {}): boolean {
  if (used.has(event) || !pressStartsDrag(event, options)) return false;
  used.add(event);
  fireAndForget(coreBridge().startDragging());
  return true;
}
