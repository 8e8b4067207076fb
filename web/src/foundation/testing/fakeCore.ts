// A core for unit tests: every window's bridge calls land here, are recorded in order, and are
// answered from scripted command handlers and one in-memory settings store; events emitted by a
// window reach every window's listeners, and a test can play core events to them.
import type {
  Bridge,
  BridgeEvent,
  CallArgs,
  EventHandler,
  InvokeOptions,
  RawBody,
  Store,
  UnlistenFn,
} from "../bridge";

export type Recorded =
  | { kind: "invoke"; window: string; command: string; args: unknown }
  | { kind: "store.set"; window: string; key: string; value: unknown }
  | { kind: "store.save"; window: string }
  | { kind: "store.delete"; window: string; key: string }
  | { kind: "emit"; window: string; event: string; payload: unknown; target?: string }
  | { kind: "note"; text: string };

type CommandHandler = (args: unknown, window: string) => unknown;
type StoreOperation = "get" | "set" | "save" | "delete";

interface Listener {
  window: string;
  event: string;
  handler: EventHandler;
}

export class FakeCore {
  readonly recorded: Recorded[] = [];
  readonly stored = new Map<string, unknown>();
  // What the last save wrote, as the file on disk would hold it.
  saved: Record<string, unknown> = {};
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly failures = new Map<StoreOperation, unknown[]>();
  private readonly listeners: Listener[] = [];
  private nextEventId = 1;

  // Answers `command` with the handler's value; a handler that throws rejects the call.
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  // The next `count` store operations of this kind fail with `error`.
  failStore(operation: StoreOperation, error: unknown = "store failed", count = 1): this {
    const queue = this.failures.get(operation) ?? [];
    for (let i = 0; i < count; i++) queue.push(error);
    this.failures.set(operation, queue);
    return this;
  }

  seed(values: Record<string, unknown>): this {
    for (const [key, value] of Object.entries(values)) this.stored.set(key, value);
    return this;
  }

  note(text: string) {
    this.recorded.push({ kind: "note", text });
  }

  // Delivers an event from the core to every window (or to one label).
  play(event: string, payload: unknown, target?: string) {
    const message: BridgeEvent = { event, id: this.nextEventId++, payload };
    for (const listener of [...this.listeners]) {
      if (listener.event !== event) continue;
      if (target !== undefined && listener.window !== target) continue;
      listener.handler(message);
    }
  }

  listenerCount(event: string, window?: string) {
    return this.listeners.filter((l) => l.event === event && (!window || l.window === window))
      .length;
  }

  steps(): string[] {
    return this.recorded.map((entry) => {
      switch (entry.kind) {
        case "invoke":
          return `invoke ${entry.command}`;
        case "store.set":
          return `set ${entry.key}`;
        case "store.delete":
          return `delete ${entry.key}`;
        case "store.save":
          return "save";
        case "emit":
          return `emit ${entry.event}${entry.target ? ` to ${entry.target}` : ""}`;
        case "note":
          return entry.text;
      }
    });
  }

  private failure(operation: StoreOperation): unknown[] | undefined {
    const queue = this.failures.get(operation);
    return queue && queue.length > 0 ? [queue.shift()] : undefined;
  }

  // The bridge one window's page would have.
  window(label: string): Bridge {
    // The bridge's methods are plain functions handed to code that calls them unbound.
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const core = this;
    const settle = async <T>(operation: StoreOperation, run: () => T): Promise<T> => {
      await Promise.resolve();
      const failed = core.failure(operation);
      if (failed) throw failed[0];
      return run();
    };
    const store: Store = {
      get: <T>(key: string) =>
        settle("get", () => (core.stored.has(key) ? (core.stored.get(key) as T) : undefined)),
      set: (key, value) =>
        settle("set", () => {
          const copy = structuredClone(value ?? null);
          core.stored.set(key, copy);
          core.recorded.push({ kind: "store.set", window: label, key, value: copy });
        }),
      delete: (key) =>
        settle("delete", () => {
          core.recorded.push({ kind: "store.delete", window: label, key });
          return core.stored.delete(key);
        }),
      save: () =>
        settle("save", () => {
          core.saved = Object.fromEntries(core.stored);
          core.recorded.push({ kind: "store.save", window: label });
        }),
      has: async (key) => core.stored.has(key),
      clear: async () => core.stored.clear(),
      reset: async () => core.stored.clear(),
      keys: async () => [...core.stored.keys()],
      values: async () => [...core.stored.values()],
      entries: async () => [...core.stored.entries()],
      length: async () => core.stored.size,
      reload: async () => {},
    };

    const listen = async <T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> => {
      const listener: Listener = { window: label, event, handler: handler as EventHandler };
      core.listeners.push(listener);
      return () => {
        const at = core.listeners.indexOf(listener);
        if (at >= 0) core.listeners.splice(at, 1);
      };
    };

    return {
      async invoke<T>(command: string, args?: CallArgs | RawBody, _options?: InvokeOptions) {
        core.recorded.push({ kind: "invoke", window: label, command, args: args ?? {} });
        await Promise.resolve();
        const handler = core.handlers.get(command);
        if (!handler) throw `Command ${command} is not available in this build`;
        return (await handler(args ?? {}, label)) as T;
      },
      facility: async <T>() => null as T,
      listen,
      async listenOnce<T>(event: string, handler: EventHandler<T>) {
        let unlisten: UnlistenFn = () => {};
        unlisten = await listen<T>(event, (received) => {
          unlisten();
          handler(received);
        });
        return unlisten;
      },
      async emit(event, payload) {
        core.recorded.push({ kind: "emit", window: label, event, payload: payload ?? null });
        await Promise.resolve();
        core.play(event, payload ?? null);
      },
      async emitTo(target, event, payload) {
        core.recorded.push({
          kind: "emit",
          window: label,
          event,
          payload: payload ?? null,
          target,
        });
        await Promise.resolve();
        core.play(event, payload ?? null, target);
      },
      store: () => store,
      currentWindowLabel: () => label,
      startDragging: async () => {
        core.recorded.push({
          kind: "invoke",
          window: label,
          command: "window.start_dragging",
          args: {},
        });
      },
      getVersion: async () => "0.0.0-test",
      openDialog: async () => null,
      openUrl: async (url) => {
        core.recorded.push({
          kind: "invoke",
          window: label,
          command: "opener.open_url",
          args: { url },
        });
      },
      convertFileSrc: (path) => `asset:${path}`,
    };
  }
}
