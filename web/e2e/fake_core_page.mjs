// The built web page served from a temporary folder, with a fake core inside the page: the page's
// own bridge code talks over a stand-in WebSocket that answers commands from a table, keeps a
// settings store in memory, records every call and lets the test play core events.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export const outputDir = (name) =>
  join(process.env.E2E_OUTPUT_DIR ?? join(webRoot, "e2e-output"), name);

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// Builds the page once into a temporary folder and serves it on a loopback port. When
// SONDREL_E2E_BUILT_PAGE names a folder the page was just built into (scripts/test passes web/dist,
// which its build stage made from these sources), that folder is served as it is instead.
export async function serveBuiltPage() {
  const prebuilt = process.env.SONDREL_E2E_BUILT_PAGE;
  const folder = prebuilt || (await mkdtemp(join(tmpdir(), "sondrel-e2e-page-")));
  if (!prebuilt) {
    const { build } = await import("vite");
    await build({
      root: webRoot,
      logLevel: "silent",
      build: { outDir: folder, emptyOutDir: true },
    });
  }
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = join(folder, path === "/" ? "index.html" : path);
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
      });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((settle) => server.listen(0, "127.0.0.1", settle));
  const { port } = server.address();
  return {
    url: (label) => `http://127.0.0.1:${port}/?window=${label}&token=test`,
    async close() {
      await new Promise((settle) => server.close(settle));
      if (!prebuilt) await rm(folder, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its own scripts. `replies` maps command names to reply values; a
// command missing from it is refused as the core refuses an unknown command. `handlers` maps
// command names to functions of (args, core) that run in the page and answer instead (a throw
// is the core's refusal, with the thrown text; a promise answers when it settles); `data` is
// handed to them as `core.data`.
function installFakeCore({ seed, replies, data }, handlers) {
  const store = new Map(Object.entries(seed));
  const listening = new Set();
  const sockets = [];
  const calls = [];
  let nextListener = 1;
  const facility = {
    "store.load": ({ file }) => file,
    "store.get": ({ key }) => ({ exists: store.has(key), value: store.get(key) ?? null }),
    "store.set": ({ key, value }) => void store.set(key, value),
    "store.has": ({ key }) => store.has(key),
    "store.delete": ({ key }) => store.delete(key),
    "store.save": () => null,
    "event.listen": ({ event }) => {
      listening.add(event);
      return nextListener++;
    },
    "event.unlisten": () => null,
    "event.emit": ({ event, payload }) => {
      setTimeout(() => play(event, payload), 0);
      return null;
    },
    "event.emit_to": ({ target, event }) => {
      calls.push({ cmd: "event.emit_to", args: { target, event }, at: performance.now() });
      return null;
    },
    "app.version": () => "0.0.0-e2e",
    "opener.open_url": ({ url }) => void calls.push({ cmd: "opener.open_url", args: { url } }),
  };
  function answer(call) {
    if (call.op) {
      const handler = facility[call.op];
      return handler
        ? { ok: true, value: handler(call.args ?? {}) ?? null }
        : { ok: false, error: `no ${call.op}` };
    }
    calls.push({ cmd: call.cmd, args: call.args ?? {}, at: performance.now() });
    if (call.cmd in handlers) {
      try {
        return { ok: true, value: handlers[call.cmd](call.args ?? {}, window.__fakeCore) ?? null };
      } catch (error) {
        return { ok: false, error: error instanceof Error ? error.message : String(error) };
      }
    }
    if (!(call.cmd in replies)) return { ok: false, error: `Command ${call.cmd} is not available` };
    return { ok: true, value: replies[call.cmd] };
  }
  function play(event, payload) {
    if (!listening.has(event)) return false;
    const data = JSON.stringify({ event, payload });
    for (const socket of sockets) socket.onmessage?.({ data });
    return true;
  }
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.onopen = this.onmessage = this.onclose = null;
      sockets.push(this);
      setTimeout(() => this.onopen?.({}), 0);
    }
    send(text) {
      const { id, call } = JSON.parse(text);
      const reply = answer(call);
      const deliver = (settled) =>
        this.onmessage?.({ data: JSON.stringify({ id, reply: settled }) });
      // A handler may answer later, to hold a command in flight.
      if (reply.ok && typeof reply.value?.then === "function") {
        reply.value.then(
          (value) => deliver({ ok: true, value: value ?? null }),
          (error) => deliver({ ok: false, error: String(error) }),
        );
        return;
      }
      queueMicrotask(() => deliver(reply));
    }
    close() {}
  }
  window.WebSocket = FakeSocket;
  window.__fakeCore = {
    calls,
    store,
    data,
    play,
    listening: () => [...listening],
    // Frames every `everyMs` at `rms` for `session` until stopped.
    streamFrames(session, rms, everyMs = 34) {
      let n = 0;
      const timer = setInterval(() => {
        n++;
        // A voice rises and falls in syllables; silence stays silence.
        const level = rms * (0.35 + 0.65 * Math.abs(Math.sin(n * 0.45)));
        const bands = Array.from({ length: 16 }, (_, p) =>
          Math.min(1, level * 20 * (0.5 + 0.5 * Math.sin(n * 0.7 + p * 0.9))),
        );
        play("audio-visualizer-frame", {
          sessionId: session,
          level: Math.min(1, level * 25),
          rms: level,
          bands,
          centroid: 0.4,
          transient: n % 9 === 0 ? 0.6 : 0,
        });
      }, everyMs);
      return () => clearInterval(timer);
    },
  };
}

export const DEFAULT_REPLIES = {
  visualizer_layout: { notch: true, notchWidth: 0, barHeight: 0, topTaken: false },
  has_account_session: true,
  clear_follow_up: null,
  arm_follow_up: null,
  set_visualizer_interactive: null,
  set_visualizer_hit_region: null,
  set_visualizer_glass_regions: false,
  visualizer_notch_busy: null,
  panic_reset_overlay: null,
  record_dictation_mark: null,
  copy_speech_recovery: null,
  get_platform_info: null,
};

export function fakeCoreScript({ seed = {}, replies = {}, handlers = {}, data = null } = {}) {
  const options = JSON.stringify({ seed, replies: { ...DEFAULT_REPLIES, ...replies }, data });
  const table = Object.entries(handlers)
    .map(([name, handler]) => `${JSON.stringify(name)}: ${handler.toString()}`)
    .join(",\n");
  return `(${installFakeCore.toString()})(${options}, {${table}});`;
}
