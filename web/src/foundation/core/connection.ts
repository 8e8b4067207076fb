import { type Bridge, type CallArgs, type EventHandler, bridge } from "../bridge";
import type { CoreCall, CoreEvents } from "./coreTypes.generated";

// Every typed core call goes through one bridge: the page's own, or the one a test puts in.
let override: Bridge | undefined;

export function coreBridge(): Bridge {
  return override ?? bridge();
}

// Makes `replacement` the bridge of every core call until the returned function is called.
export function replaceCoreBridge(replacement: Bridge): () => void {
  const previous = override;
  override = replacement;
  return () => {
    override = previous;
  };
}

// Typed by the core's command table: a command it does not know, or an argument key it does not
// read, fails the type check.
export const call = ((command: string, args?: CallArgs) =>
  coreBridge().invoke(command, args)) as CoreCall;

// Subscribes to one event's payload; resolves with the unsubscribe function. The payload of an
// event the core writes from a record is typed by that record.
export function on<E extends keyof CoreEvents>(
  event: E,
  handler: (payload: CoreEvents[E]) => void,
  once?: boolean,
): Promise<() => void>;
export function on<T, E extends string = string>(
  event: E extends keyof CoreEvents ? never : E,
  handler: (payload: T) => void,
  once?: boolean,
): Promise<() => void>;
export function on<T>(event: string, handler: (payload: T) => void, once = false) {
  const wrapped: EventHandler<T> = ({ payload }) => handler(payload);
  return once ? coreBridge().listenOnce(event, wrapped) : coreBridge().listen(event, wrapped);
}
