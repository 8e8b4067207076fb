import { type Bridge, type CallArgs, type EventHandler, bridge } from "../bridge";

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

export function call<T>(command: string, args?: CallArgs): Promise<T> {
  return coreBridge().invoke<T>(command, args);
}

// Subscribes to one event's payload; resolves with the unsubscribe function.
export function on<T>(event: string, handler: (payload: T) => void, once = false) {
  const wrapped: EventHandler<T> = ({ payload }) => handler(payload);
  return once ? coreBridge().listenOnce(event, wrapped) : coreBridge().listen(event, wrapped);
}
