import { describe, expect, it, vi } from "vitest";

import {
  type BridgeCall,
  type BridgeReply,
  CONNECTION_CLOSED,
  createBridge,
  type EventMessage,
  MALFORMED_REPLY,
  pageEnvironment,
  type SocketLike,
  socketTransport,
  type Transport,
  webkitTransport,
} from "./bridge";

// A transport whose replies the test gives: by a responder that answers at once, or by hand.
class FakeTransport implements Transport {
  calls: BridgeCall[] = [];
  private open: ((reply: BridgeReply) => void)[] = [];
  private sink?: (message: EventMessage) => void;

  constructor(private responder?: (call: BridgeCall) => BridgeReply) {}

  send(call: BridgeCall) {
    this.calls.push(call);
    if (this.responder) return Promise.resolve(this.responder(call));
    return new Promise<BridgeReply>((resolve) => this.open.push(resolve));
  }
  onEvent(sink: (message: EventMessage) => void) {
    this.sink = sink;
  }

  answer(index: number, reply: BridgeReply) {
    this.open[index](reply);
  }
  deliver(event: string, payload: unknown) {
    this.sink!({ event, payload });
  }
  ops() {
    return this.calls.map((call) => ("op" in call ? call.op : call.cmd));
  }
}

class FakeSocket implements SocketLike {
  sent: string[] = [];
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;

  constructor(public url = "") {}
  send(text: string) {
    this.sent.push(text);
  }
  frames() {
    return this.sent.map((text) => JSON.parse(text));
  }
  receive(frame: unknown) {
    this.onmessage!({ data: JSON.stringify(frame) });
  }
}

// Registers every event at the shell with listener id 100 + n; everything else answers null.
function listeningShell() {
  let listeners = 0;
  return new FakeTransport((call) =>
    "op" in call && call.op === "event.listen"
      ? { ok: true, value: 100 + ++listeners }
      : { ok: true, value: null },
  );
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("socket transport", () => {
  it("queues calls made before the socket opens and routes replies by id", async () => {
    const socket = new FakeSocket();
    const transport = socketTransport(socket);
    const first = transport.send({ cmd: "a", args: {} });
    const second = transport.send({ op: "app.version", args: {} });
    expect(socket.sent).toEqual([]);

    socket.onopen!({});
    const third = transport.send({ cmd: "c", args: { x: 1 } });
    expect(socket.frames()).toEqual([
      { id: 1, call: { cmd: "a", args: {} } },
      { id: 2, call: { op: "app.version", args: {} } },
      { id: 3, call: { cmd: "c", args: { x: 1 } } },
    ]);

    socket.receive({ id: 3, reply: { ok: true, value: "third" } });
    socket.receive({ id: 99, reply: { ok: true, value: "nobody's" } });
    socket.receive({ id: 1, reply: { ok: false, error: "first failed" } });
    socket.receive({ id: 2, reply: { ok: true, value: "1.0.15" } });
    await expect(first).resolves.toEqual({ ok: false, error: "first failed" });
    await expect(second).resolves.toEqual({ ok: true, value: "1.0.15" });
    await expect(third).resolves.toEqual({ ok: true, value: "third" });
  });

  it("passes event frames on and ignores frames it cannot read", () => {
    const socket = new FakeSocket();
    const transport = socketTransport(socket);
    const events: EventMessage[] = [];
    transport.onEvent((message) => events.push(message));
    socket.onopen!({});
    socket.receive({ event: "setting-changed", payload: { key: "k", value: 1 } });
    socket.onmessage!({ data: "not json" });
    socket.receive([1, 2]);
    socket.receive({ event: "open-vantor-settings" });
    expect(events).toEqual([
      { event: "setting-changed", payload: { key: "k", value: 1 } },
      { event: "open-vantor-settings", payload: null },
    ]);
  });

  it("rejects unanswered and later calls once the socket closes, and malformed replies", async () => {
    const socket = new FakeSocket();
    const transport = socketTransport(socket);
    const queued = transport.send({ cmd: "queued", args: {} });
    socket.onopen!({});
    const malformed = transport.send({ cmd: "m", args: {} });
    const sent = transport.send({ cmd: "sent", args: {} });
    socket.receive({ id: 2, reply: { value: 1 } });
    await expect(malformed).rejects.toBe(MALFORMED_REPLY);

    socket.onclose!({});
    await expect(queued).rejects.toBe(CONNECTION_CLOSED);
    await expect(sent).rejects.toBe(CONNECTION_CLOSED);
    await expect(transport.send({ cmd: "late", args: {} })).rejects.toBe(CONNECTION_CLOSED);
  });
});

describe("webkit transport", () => {
  it("posts the call text, reads the reply text, and takes events through __sondrelEvent", async () => {
    const posted: string[] = [];
    const win: Parameters<typeof webkitTransport>[0] = {
      webkit: {
        messageHandlers: {
          sondrel: {
            postMessage: async (text: string) => {
              posted.push(text);
              return JSON.parse(text).cmd === "bad"
                ? "{not json"
                : JSON.stringify({ ok: true, value: [1, "two"] });
            },
          },
        },
      },
    };
    const bridge = createBridge({
      transport: webkitTransport(win),
      label: "main",
      convertFileSrc: String,
    });

    await expect(bridge.invoke("history_list", { limit: 5 })).resolves.toEqual([1, "two"]);
    expect(JSON.parse(posted[0])).toEqual({ cmd: "history_list", args: { limit: 5 } });
    await expect(bridge.invoke("bad")).rejects.toBe(MALFORMED_REPLY);

    const payloads: unknown[] = [];
    await bridge.listen("recording", (event) => payloads.push(event.payload));
    win.__sondrelEvent!(JSON.stringify({ event: "recording", payload: { on: true } }));
    win.__sondrelEvent!("garbage");
    expect(payloads).toEqual([{ on: true }]);
  });

  it("rejects when the shell's handler is missing", async () => {
    const bridge = createBridge({
      transport: webkitTransport({}),
      label: "main",
      convertFileSrc: String,
    });
    await expect(bridge.invoke("anything")).rejects.toMatch(/handler is missing/);
  });
});

describe("page environment", () => {
  const sockets: FakeSocket[] = [];
  const SocketClass = class extends FakeSocket {
    constructor(url: string) {
      super(url);
      sockets.push(this);
    }
  };

  it("reads the label from the address and forms the asset addresses of each shell", () => {
    const cases = [
      {
        location: { protocol: "sondrel:", host: "localhost", search: "?window=tray-popover" },
        label: "tray-popover",
        asset: "sondrel-asset://localhost/%2Fhome%2Fa%20b%2Fmeetings%2F%C3%A9.m4a",
        socket: undefined,
      },
      {
        location: { protocol: "sondrel:", host: "localhost", search: "" },
        label: "main",
        asset: "sondrel-asset://localhost/%2Fhome%2Fa%20b%2Fmeetings%2F%C3%A9.m4a",
        socket: undefined,
      },
      {
        location: {
          protocol: "http:",
          host: "127.0.0.1:41234",
          search: "?window=recorder&token=t0k",
        },
        label: "recorder",
        asset: "/asset/%2Fhome%2Fa%20b%2Fmeetings%2F%C3%A9.m4a?token=t0k",
        socket: "ws://127.0.0.1:41234/bridge?window=recorder&token=t0k",
      },
    ];
    for (const { location, label, asset, socket } of cases) {
      sockets.length = 0;
      const env = pageEnvironment({ location, WebSocket: SocketClass });
      expect(env.label, location.search).toBe(label);
      expect(env.convertFileSrc("/home/a b/meetings/é.m4a")).toBe(asset);
      expect(sockets.map((s) => s.url)).toEqual(socket ? [socket] : []);
    }
  });
});

describe("bridge", () => {
  it("sends JSON and raw command calls and resolves with the reply value", async () => {
    const transport = new FakeTransport(() => ({ ok: true, value: { done: true } }));
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });

    await expect(bridge.invoke("recent_clear")).resolves.toEqual({ done: true });
    await bridge.invoke("meeting_export", new Uint8Array([0, 1, 2, 250, 255]), {
      headers: { "x-file-name": "notes.pdf" },
    });
    await bridge.invoke("meeting_export", new Uint8Array([104, 105]).buffer);
    expect(transport.calls).toEqual([
      { cmd: "recent_clear", args: {} },
      { cmd: "meeting_export", raw: "AAEC+v8=", headers: { "x-file-name": "notes.pdf" } },
      { cmd: "meeting_export", raw: "aGk=", headers: {} },
    ]);
  });

  it("rejects with the reply's error value as it is", async () => {
    const errors: unknown[] = ["Sign in to use Meetings.", { code: "vantor-off" }, null];
    let next = 0;
    const transport = new FakeTransport(() => ({ ok: false, error: errors[next++] }));
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    for (const error of errors) await expect(bridge.invoke("x")).rejects.toEqual(error);
  });

  it("sends each facility operation with its arguments", async () => {
    const transport = new FakeTransport(() => ({ ok: true, value: null }));
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    const cases: [() => Promise<unknown>, BridgeCall][] = [
      [
        () => bridge.emit("glide-snapshot-updated"),
        { op: "event.emit", args: { event: "glide-snapshot-updated", payload: null } },
      ],
      [
        () => bridge.emit("setting-changed", { key: "k", value: false }),
        {
          op: "event.emit",
          args: { event: "setting-changed", payload: { key: "k", value: false } },
        },
      ],
      [
        () => bridge.emitTo("main", "open-meeting", { id: "m1" }),
        {
          op: "event.emit_to",
          args: { target: "main", event: "open-meeting", payload: { id: "m1" } },
        },
      ],
      [() => bridge.startDragging(), { op: "window.start_dragging", args: {} }],
      [() => bridge.getVersion(), { op: "app.version", args: {} }],
      [
        () =>
          bridge.openDialog({ multiple: false, filters: [{ name: "Audio", extensions: ["m4a"] }] }),
        {
          op: "dialog.open",
          args: { multiple: false, filters: [{ name: "Audio", extensions: ["m4a"] }] },
        },
      ],
      [
        () => bridge.openUrl("https://example.org/"),
        { op: "opener.open_url", args: { url: "https://example.org/" } },
      ],
    ];
    for (const [run, call] of cases) {
      transport.calls = [];
      await run();
      expect(transport.calls).toEqual([call]);
    }
  });

  it("fans one shell listener out to every handler of the event and unlistens with the last", async () => {
    const transport = listeningShell();
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    const seen: string[] = [];
    const offA = await bridge.listen<number>("level", (e) => seen.push(`a${e.payload}`));
    const offB = await bridge.listen<number>("level", (e) => seen.push(`b${e.payload}`));
    await bridge.listen("other", () => seen.push("other"));
    expect(transport.calls.filter((c) => "op" in c && c.op === "event.listen")).toEqual([
      { op: "event.listen", args: { event: "level" } },
      { op: "event.listen", args: { event: "other" } },
    ]);

    transport.deliver("level", 1);
    offA();
    offA();
    transport.deliver("level", 2);
    offB();
    await flush();
    transport.deliver("level", 3);
    expect(seen).toEqual(["a1", "b1", "b2"]);
    expect(transport.calls.filter((c) => "op" in c && c.op === "event.unlisten")).toEqual([
      { op: "event.unlisten", args: { event: "level", id: 101 } },
    ]);
  });

  it("gives handlers the event name, their id and the payload, and keeps others going when one throws", async () => {
    const transport = listeningShell();
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const received: unknown[] = [];
    await bridge.listen("e", () => {
      throw new Error("handler fault");
    });
    await bridge.listen("e", (event) => received.push(event));
    transport.deliver("e", { n: 1 });
    expect(received).toEqual([{ event: "e", id: 2, payload: { n: 1 } }]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("delivers an event that arrives while the shell is still registering the listener", async () => {
    const transport = new FakeTransport();
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    const seen: unknown[] = [];
    const registered = bridge.listen("e", (event) => seen.push(event.payload));
    transport.deliver("e", "early");
    transport.answer(0, { ok: true, value: 7 });
    await registered;
    expect(seen).toEqual(["early"]);
  });

  it("calls a listenOnce handler for the first event only", async () => {
    const transport = listeningShell();
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    const once: unknown[] = [];
    const always: unknown[] = [];
    await bridge.listenOnce("dictionary-remembered", (e) => once.push(e.payload));
    await bridge.listen("dictionary-remembered", (e) => always.push(e.payload));
    transport.deliver("dictionary-remembered", 1);
    transport.deliver("dictionary-remembered", 2);
    expect(once).toEqual([1]);
    expect(always).toEqual([1, 2]);

    const cancelled: unknown[] = [];
    const off = await bridge.listenOnce("x", (e) => cancelled.push(e.payload));
    off();
    transport.deliver("x", 1);
    expect(cancelled).toEqual([]);
  });

  it("rejects a listen the shell refuses and registers afresh on the next one", async () => {
    let refuse = true;
    const transport = new FakeTransport((call) =>
      "op" in call && call.op === "event.listen" && refuse
        ? { ok: false, error: "not allowed" }
        : { ok: true, value: 5 },
    );
    const bridge = createBridge({ transport, label: "main", convertFileSrc: String });
    const seen: unknown[] = [];
    await expect(bridge.listen("e", () => seen.push("refused"))).rejects.toBe("not allowed");
    await expect(bridge.listenOnce("e", () => seen.push("refused once"))).rejects.toBe(
      "not allowed",
    );
    refuse = false;
    await bridge.listen("e", (event) => seen.push(event.payload));
    transport.deliver("e", "ok");
    expect(seen).toEqual(["ok"]);
    expect(transport.ops().filter((op) => op === "event.listen")).toHaveLength(3);
  });
});

describe("store", () => {
  it("loads the file once, sends the file it names with every operation, and tells absent from null", async () => {
    const values = new Map<string, unknown>([["inputDevice", null]]);
    const transport = new FakeTransport((call) => {
      if (!("op" in call)) return { ok: false, error: "unexpected" };
      const { key, value } = call.args as { key: string; value: unknown };
      switch (call.op) {
        case "store.load":
          return { ok: true, value: "settings.json" };
        case "store.get":
          return { ok: true, value: { exists: values.has(key), value: values.get(key) ?? null } };
        case "store.set":
          values.set(key, value);
          return { ok: true, value: null };
        case "store.delete":
          return { ok: true, value: values.delete(key) };
        default:
          return { ok: true, value: null };
      }
    });
    const store = createBridge({ transport, label: "main", convertFileSrc: String }).store(
      "settings.json",
    );

    const [device, language] = await Promise.all([store.get("inputDevice"), store.get("language")]);
    expect(device).toBeNull();
    expect(language).toBeUndefined();
    await store.set("language", "de");
    expect(await store.get("language")).toBe("de");
    expect(await store.delete("language")).toBe(true);
    await store.save();
    expect(transport.calls).toEqual([
      { op: "store.load", args: { file: "settings.json" } },
      { op: "store.get", args: { file: "settings.json", key: "inputDevice" } },
      { op: "store.get", args: { file: "settings.json", key: "language" } },
      { op: "store.set", args: { file: "settings.json", key: "language", value: "de" } },
      { op: "store.get", args: { file: "settings.json", key: "language" } },
      { op: "store.delete", args: { file: "settings.json", key: "language" } },
      { op: "store.save", args: { file: "settings.json" } },
    ]);
  });

  it("retries a failed load on the next operation and refuses a malformed get reply", async () => {
    let loads = 0;
    const transport = new FakeTransport((call) => {
      if ("op" in call && call.op === "store.load") {
        return ++loads === 1
          ? { ok: false, error: "store busy" }
          : { ok: true, value: "settings.json" };
      }
      return { ok: true, value: "not a get reply" };
    });
    const store = createBridge({ transport, label: "main", convertFileSrc: String }).store(
      "settings.json",
    );
    await expect(store.save()).rejects.toBe("store busy");
    await expect(store.get("k")).rejects.toBe(MALFORMED_REPLY);
    expect(transport.ops()).toEqual(["store.load", "store.load", "store.get"]);
  });
});
