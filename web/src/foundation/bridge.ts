// The web UI's only way to the core. Calls, replies and events follow the page protocol shared by
// every shell:
//   {"cmd": name, "args": {...}}                   a program command with JSON arguments
//   {"cmd": name, "raw": base64, "headers": {...}} a program command with a raw body
//   {"op": "facility.operation", "args": {...}}    a shell facility operation
// answered by {"ok": true, "value": v} or {"ok": false, "error": e}; events arrive as
// {"event": name, "payload": p}.
//
// The facility operations sent from here, with their arguments and reply values:
//   event.listen {event} -> listener id         event.unlisten {event, id}
//   event.emit {event, payload}                 event.emit_to {label, event, payload}
//   store.load {path} -> rid                    store.get {rid, key} -> {exists, value}
//   store.set {rid, key, value}                 store.has, store.delete {rid, key} -> bool
//   store.keys, store.values, store.entries, store.length, store.clear, store.reset,
//   store.reload, store.save {rid}
//   window.start_dragging {}                    app.version {} -> text
//   dialog.open {title?, multiple?, directory?, defaultPath?, filters?} -> path, paths or null
//   opener.open_url {url}
//
// The page picks its transport once, from its own address: "sondrel:" pages run in the GTK shell
// (WebKit script messages out, window.__sondrelEvent in); http pages run in the browser shell (one
// WebSocket to /bridge carrying {"id", "call"} and {"id", "reply"} frames, and event frames). The
// window label comes from the address's "window" query parameter.

export type CallArgs = Record<string, unknown>;

export type BridgeCall =
  | { cmd: string; args: CallArgs }
  | { cmd: string; raw: string; headers: Record<string, string> }
  | { op: string; args: CallArgs };

export type BridgeReply = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface EventMessage {
  event: string;
  payload: unknown;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

// Carries calls to the shell and events back. `send` settles once per call: with the shell's
// reply, or rejected with a text when the call could not be delivered or answered.
export interface Transport {
  send(call: BridgeCall): Promise<BridgeReply>;
  onEvent(sink: (message: EventMessage) => void): void;
}

export interface BridgeEnvironment {
  transport: Transport;
  label: string;
  convertFileSrc(path: string): string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type RawBody = Uint8Array | ArrayBuffer;

// A handle on one store file. The file is loaded by the first operation; every later operation
// carries the resource id the shell returned.
export interface Store {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  reset(): Promise<void>;
  keys(): Promise<string[]>;
  values(): Promise<unknown[]>;
  entries(): Promise<[string, unknown][]>;
  length(): Promise<number>;
  reload(): Promise<void>;
  save(): Promise<void>;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: CallArgs | RawBody, options?: InvokeOptions): Promise<T>;
  facility<T = unknown>(op: string, args?: CallArgs): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  listenOnce<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  store(path: string): Store;
  currentWindowLabel(): string;
  startDragging(): Promise<void>;
  getVersion(): Promise<string>;
  openDialog(options?: OpenDialogOptions): Promise<string | string[] | null>;
  openUrl(url: string): Promise<void>;
  convertFileSrc(path: string): string;
}

export const CONNECTION_CLOSED = "The connection to the shell is closed.";
export const MALFORMED_REPLY = "The shell sent a malformed reply.";
export const NO_MESSAGE_HANDLER = "The shell's message handler is missing.";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function toReply(value: unknown): BridgeReply | undefined {
  if (!isObject(value) || typeof value.ok !== "boolean") return undefined;
  return value.ok ? { ok: true, value: value.value } : { ok: false, error: value.error };
}

function toEvent(value: unknown): EventMessage | undefined {
  if (!isObject(value) || typeof value.event !== "string") return undefined;
  return { event: value.event, payload: value.payload ?? null };
}

function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

interface WebkitMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

export interface WebkitWindow {
  webkit?: { messageHandlers?: { sondrel?: WebkitMessageHandler } };
  __sondrelEvent?: (text: string) => void;
}

// WebKit's script message with reply: postMessage resolves with the reply text. The shell
// delivers events by evaluating window.__sondrelEvent(text).
export function webkitTransport(win: WebkitWindow): Transport {
  return {
    send(call) {
      const handler = win.webkit?.messageHandlers?.sondrel;
      if (!handler) return Promise.reject(NO_MESSAGE_HANDLER);
      return handler.postMessage(JSON.stringify(call)).then((text) => {
        const reply = toReply(parseJson(text));
        if (!reply) throw MALFORMED_REPLY;
        return reply;
      });
    },
    onEvent(sink) {
      win.__sondrelEvent = (text: string) => {
        const message = toEvent(parseJson(text));
        if (message) sink(message);
      };
    },
  };
}

// The part of the browser's WebSocket this module uses.
export interface SocketLike {
  send(text: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
}

// One socket for the page's lifetime. Calls made before it opens wait in order; replies are
// matched to calls by id, so they may come back in any order. Once the socket closes, every
// unanswered call and every later one is rejected.
export function socketTransport(socket: SocketLike): Transport {
  let state: "connecting" | "open" | "closed" = "connecting";
  let nextId = 1;
  const waiting: string[] = [];
  const pending = new Map<number, (reply: BridgeReply | undefined) => void>();
  let sink: ((message: EventMessage) => void) | undefined;

  socket.onopen = () => {
    if (state !== "connecting") return;
    state = "open";
    for (const frame of waiting.splice(0)) socket.send(frame);
  };
  socket.onmessage = ({ data }) => {
    const frame = parseJson(data);
    if (!isObject(frame)) return;
    if (typeof frame.id === "number") {
      const settle = pending.get(frame.id);
      pending.delete(frame.id);
      settle?.(toReply(frame.reply));
      return;
    }
    const message = toEvent(frame);
    if (message) sink?.(message);
  };
  socket.onclose = () => {
    state = "closed";
    waiting.length = 0;
    const unanswered = [...pending.values()];
    pending.clear();
    for (const settle of unanswered) settle(undefined);
  };

  return {
    send(call) {
      if (state === "closed") return Promise.reject(CONNECTION_CLOSED);
      const id = nextId++;
      const frame = JSON.stringify({ id, call });
      return new Promise<BridgeReply>((resolve, reject) => {
        pending.set(id, (reply) => {
          if (reply) resolve(reply);
          else reject(state === "closed" ? CONNECTION_CLOSED : MALFORMED_REPLY);
        });
        if (state === "open") socket.send(frame);
        else waiting.push(frame);
      });
    },
    onEvent(next) {
      sink = next;
    },
  };
}

export interface PageWindow extends WebkitWindow {
  location: { protocol: string; host: string; search: string };
  WebSocket?: new (url: string) => SocketLike;
}

const DEFAULT_LABEL = "main";

export function pageEnvironment(win: PageWindow): BridgeEnvironment {
  const params = new URLSearchParams(win.location.search);
  const label = params.get("window") || DEFAULT_LABEL;
  if (win.location.protocol === "sondrel:") {
    return {
      transport: webkitTransport(win),
      label,
      convertFileSrc: (path) => "sondrel-asset://localhost/" + encodeURIComponent(path),
    };
  }
  const token = params.get("token") ?? "";
  const query = `window=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`;
  const Socket = win.WebSocket;
  if (!Socket) throw new Error("This page needs WebSocket support.");
  return {
    transport: socketTransport(new Socket(`ws://${win.location.host}/bridge?${query}`)),
    label,
    convertFileSrc: (path) =>
      `/asset/${encodeURIComponent(path)}?token=${encodeURIComponent(token)}`,
  };
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

function isRawBody(args: unknown): args is RawBody {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

interface Subscription {
  handlers: Map<number, EventHandler<never>>;
  // Resolves with the shell's listener id once the shell forwards this event to the page.
  registration: Promise<number>;
}

export function createBridge(env: BridgeEnvironment): Bridge {
  const { transport } = env;
  // One shell listener per event name, however many handlers the page has for it.
  const subscriptions = new Map<string, Subscription>();
  let nextHandlerId = 1;

  transport.onEvent(({ event, payload }) => {
    const subscription = subscriptions.get(event);
    if (!subscription) return;
    for (const [id, handler] of [...subscription.handlers]) {
      // A handler that throws must not keep the event from the others.
      try {
        (handler as EventHandler)({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  async function send(call: BridgeCall): Promise<unknown> {
    const reply = await transport.send(call);
    if (!reply.ok) throw reply.error;
    return reply.value;
  }

  function facility<T>(op: string, args: CallArgs = {}): Promise<T> {
    return send({ op, args }) as Promise<T>;
  }

  function invoke<T>(cmd: string, args: CallArgs | RawBody = {}, options?: InvokeOptions) {
    if (isRawBody(args)) {
      const bytes = args instanceof Uint8Array ? args : new Uint8Array(args);
      return send({ cmd, raw: base64(bytes), headers: options?.headers ?? {} }) as Promise<T>;
    }
    return send({ cmd, args }) as Promise<T>;
  }

  function removeHandler(event: string, id: number) {
    const subscription = subscriptions.get(event);
    if (!subscription?.handlers.delete(id) || subscription.handlers.size > 0) return;
    subscriptions.delete(event);
    // A failed unlisten leaves at worst a forwarded event nobody handles.
    subscription.registration
      .then((listener) => facility("event.unlisten", { event, id: listener }))
      .catch(() => {});
  }

  // Adds the handler at once, so an event that arrives while the shell is still registering is
  // not lost, and returns its id with the registration to wait for.
  function addHandler(event: string, handler: EventHandler<never>) {
    let subscription = subscriptions.get(event);
    if (!subscription) {
      const created: Subscription = {
        handlers: new Map(),
        registration: facility<number>("event.listen", { event }),
      };
      created.registration.catch(() => {
        if (subscriptions.get(event) === created) subscriptions.delete(event);
      });
      subscriptions.set(event, created);
      subscription = created;
    }
    const id = nextHandlerId++;
    subscription.handlers.set(id, handler);
    return { id, registration: subscription.registration };
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const { id, registration } = addHandler(event, handler as EventHandler<never>);
    try {
      await registration;
    } catch (error) {
      removeHandler(event, id);
      throw error;
    }
    return () => removeHandler(event, id);
  }

  function listenOnce<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    let fired = false;
    let id = 0;
    const once: EventHandler<T> = (received) => {
      if (fired) return;
      fired = true;
      removeHandler(event, id);
      handler(received);
    };
    const added = addHandler(event, once as EventHandler<never>);
    id = added.id;
    return added.registration.then(
      () => () => removeHandler(event, id),
      (error) => {
        removeHandler(event, id);
        throw error;
      },
    );
  }

  function store(path: string): Store {
    let rid: Promise<number> | undefined;
    const op = async <T>(name: string, args: CallArgs = {}): Promise<T> => {
      if (!rid) {
        const loading = facility<number>("store.load", { path });
        rid = loading;
        // A failed load is retried by the next operation.
        loading.catch(() => {
          if (rid === loading) rid = undefined;
        });
      }
      return facility<T>(`store.${name}`, { rid: await rid, ...args });
    };
    return {
      async get<T>(key: string) {
        const found = await op<{ exists?: unknown; value?: unknown }>("get", { key });
        if (!isObject(found) || typeof found.exists !== "boolean") throw MALFORMED_REPLY;
        return found.exists ? (found.value as T) : undefined;
      },
      set: (key, value) => op("set", { key, value: value ?? null }),
      has: (key) => op("has", { key }),
      delete: (key) => op("delete", { key }),
      clear: () => op("clear"),
      reset: () => op("reset"),
      keys: () => op("keys"),
      values: () => op("values"),
      entries: () => op("entries"),
      length: () => op("length"),
      reload: () => op("reload"),
      save: () => op("save"),
    };
  }

  return {
    invoke,
    facility,
    listen,
    listenOnce,
    emit: (event, payload) => facility("event.emit", { event, payload: payload ?? null }),
    emitTo: (label, event, payload) =>
      facility("event.emit_to", { label, event, payload: payload ?? null }),
    store,
    currentWindowLabel: () => env.label,
    startDragging: () => facility("window.start_dragging"),
    getVersion: () => facility("app.version"),
    openDialog: (options = {}) => facility("dialog.open", { ...options }),
    openUrl: (url) => facility("opener.open_url", { url }),
    convertFileSrc: env.convertFileSrc,
  };
}

let pageBridge: Bridge | undefined;

// The bridge of the page this code runs in, made on first use.
export function bridge(): Bridge {
  pageBridge ??= createBridge(pageEnvironment(window as unknown as PageWindow));
  return pageBridge;
}

export const invoke = <T = unknown>(
  cmd: string,
  args?: CallArgs | RawBody,
  options?: InvokeOptions,
) => bridge().invoke<T>(cmd, args, options);
export const listen = <T = unknown>(event: string, handler: EventHandler<T>) =>
  bridge().listen(event, handler);
export const listenOnce = <T = unknown>(event: string, handler: EventHandler<T>) =>
  bridge().listenOnce(event, handler);
export const emit = (event: string, payload?: unknown) => bridge().emit(event, payload);
export const emitTo = (label: string, event: string, payload?: unknown) =>
  bridge().emitTo(label, event, payload);
export const store = (path: string) => bridge().store(path);
export const currentWindowLabel = () => bridge().currentWindowLabel();
export const startDragging = () => bridge().startDragging();
export const getVersion = () => bridge().getVersion();
export const openDialog = (options?: OpenDialogOptions) => bridge().openDialog(options);
export const openUrl = (url: string) => bridge().openUrl(url);
export const convertFileSrc = (path: string) => bridge().convertFileSrc(path);
