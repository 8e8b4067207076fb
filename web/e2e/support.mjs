// Helpers for the end-to-end tests and the start-up bench: the real sondrel executable in its
// browser shell, Debian's Chromium through playwright-core, and the page bridge built for
// injection into a page.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const projectRoot = resolve(webRoot, "..");

// SONDREL_EXE, else the first build that has one: the test build, then the developer's ones.
export function sondrelExecutable() {
  if (process.env.SONDREL_EXE) return process.env.SONDREL_EXE;
  for (const build of ["test", "asan", "release"]) {
    const candidate = join(projectRoot, "build", build, "sondrel");
    if (existsSync(candidate)) return candidate;
  }
  throw new Error("no sondrel executable: build one or set SONDREL_EXE");
}

const ANNOUNCEMENT = /^\[Shell\] window (\S+): (http:\/\/127\.0\.0\.1:\d+\/\S*)$/;

// Starts sondrel in the browser shell with a private home and XDG folders, and `env` added to its
// environment; with `home`, the home a killed run left, to start again on its data. Resolves once
// the "main" window's address is printed.
export async function startSondrel({ deadlineMs = 60_000, env: extraEnv = {}, home: reused } = {}) {
  const home = reused ?? (await mkdtemp(join(tmpdir(), "sondrel-e2e-home-")));
  const folders = {
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
  };
  for (const folder of Object.values(folders)) await mkdir(folder, { recursive: true });
  await chmod(folders.XDG_RUNTIME_DIR, 0o700);

  const env = {
    PATH: process.env.PATH,
    HOME: home,
    SONDREL_SHELL: "browser",
    ...folders,
    ...extraEnv,
  };
  // The run's sanitizer options, unless the test sets its own.
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name] && !(name in extraEnv)) env[name] = process.env[name];
  }
  const startedAt = performance.now();
  // The process's own marks are on the monotonic clock, which hrtime reads too.
  const startedAtNs = process.hrtime.bigint();
  const child = spawn(sondrelExecutable(), [], {
    cwd: home,
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((settle) =>
    child.once("exit", (code, signal) => settle({ code, signal })),
  );

  const addresses = new Map();
  // Every line the process printed, and the waiters for lines still to come.
  const lines = [];
  const lineWaiters = new Set();
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const waiter of [...lineWaiters]) waiter(line);
  });
  const announced = new Promise((settle, fail) => {
    const timer = setTimeout(
      () => fail(new Error(`sondrel printed no address for "main" in time\n${stderr}`)),
      deadlineMs,
    );
    lineWaiters.add((line) => {
      const match = ANNOUNCEMENT.exec(line);
      if (!match) return;
      addresses.set(match[1], match[2]);
      if (match[1] === "main") {
        clearTimeout(timer);
        settle(performance.now());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`sondrel ended (${code ?? signal}) before announcing "main"\n${stderr}`));
    });
  });
  let mainAnnouncedAt;
  try {
    mainAnnouncedAt = await announced;
  } catch (error) {
    child.kill("SIGKILL");
    await rm(home, { recursive: true, force: true });
    throw error;
  }

  return {
    pid: child.pid,
    startedAt,
    startedAtNs,
    mainAnnouncedAt,
    address: (label) => addresses.get(label),
    origin: new URL(addresses.get("main")).origin,
    stderr: () => stderr,
    stdout: () => lines.join("\n"),
    // Resolves with the first line, printed so far or later, that matches `pattern`.
    waitForLine(pattern, { deadlineMs: lineDeadlineMs = 30_000 } = {}) {
      const found = lines.find((line) => pattern.test(line));
      if (found) return Promise.resolve(found);
      return new Promise((settle, fail) => {
        const timer = setTimeout(() => {
          lineWaiters.delete(waiter);
          fail(new Error(`sondrel printed no line matching ${pattern}\n${lines.join("\n")}`));
        }, lineDeadlineMs);
        const waiter = (line) => {
          if (!pattern.test(line)) return;
          clearTimeout(timer);
          lineWaiters.delete(waiter);
          settle(line);
        };
        lineWaiters.add(waiter);
      });
    },
    home,
    dataDir: folders.XDG_DATA_HOME,
    // Ends the process with SIGKILL, as a crash or a power cut would, and keeps its home.
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      return exited;
    },
    // Asks the process to end as a desktop session would and keeps its home; resolves with how
    // it ended.
    async quit() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
    // Asks the process to end as a desktop session would; resolves with how it ended.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const ended = await exited;
      await rm(home, { recursive: true, force: true });
      return ended;
    },
  };
}

// Debian's Chromium, headless, with a fresh profile and without the background connections that
// fail on a closed network.
// `args` adds switches, such as Chromium's stand-in camera and microphone; `contextOptions` adds
// browser-context options, such as accepting a test peer's own certificate.
export async function launchChromium({ args = [], env, contextOptions = {} } = {}) {
  const profile = await mkdtemp(join(tmpdir(), "sondrel-e2e-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    ...contextOptions,
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    ...(env ? { env: { ...process.env, ...env } } : {}),
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// web/src/foundation/bridge.ts as one classic script that defines window.SondrelBridge, so that a
// test can drive the page's real bridge code from inside the page.
let bundled;
export async function bridgeScript() {
  if (!bundled) {
    const { build } = await import("vite");
    const output = await build({
      configFile: false,
      root: webRoot,
      logLevel: "silent",
      build: {
        write: false,
        minify: false,
        lib: {
          entry: join(webRoot, "src/foundation/bridge.ts"),
          formats: ["iife"],
          name: "SondrelBridge",
        },
      },
    });
    const result = Array.isArray(output) ? output[0] : output;
    // Init scripts may run inside a function, where the bundle's top-level var stays local.
    const code = result.output.find((chunk) => chunk.type === "chunk").code;
    bundled = `${code}\nwindow.SondrelBridge = SondrelBridge;\n`;
  }
  return bundled;
}

// A page on the app window at `address` with the page bridge loaded, once the window's view shows.
export async function openBridgePage(browser, address) {
  const page = await browser.context.newPage();
  try {
    await page.addInitScript({ content: await bridgeScript() });
    await page.goto(address);
    const view = new URL(address).searchParams.get("window");
    await page.locator(`[data-window-view="${view}"]`).waitFor();
    return page;
  } catch (error) {
    await page.close();
    throw error;
  }
}

// Runs `command` through the page bridge of `page` (bridgeScript() loaded); resolves with the
// core's reply or rejects with its error text.
export async function invokeIn(page, command, args = {}) {
  const reply = await page.evaluate(
    ([name, values]) =>
      window.SondrelBridge.bridge()
        .invoke(name, values)
        .then(
          (value) => ({ ok: true, value }),
          (error) => ({
            ok: false,
            error: typeof error === "string" ? error : (error?.message ?? JSON.stringify(error)),
          }),
        ),
    [command, args],
  );
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

// One second of silence as 16 kHz mono 16-bit WAV, as a meeting's "audio.wav".
export function silentWav() {
  const samples = 16_000;
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + samples * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(16_000, 24);
  bytes.writeUInt32LE(32_000, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(samples * 2, 40);
  return bytes;
}

// Polls `check` every 100 ms until it returns something truthy, which it resolves with; fails
// naming `what` after `deadlineMs`.
export async function waitFor(check, what, deadlineMs = 30_000) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((settle) => setTimeout(settle, 100));
  }
}

// A PulseAudio server of the test's own, with a null sink whose monitor is the microphone.
export async function startPulse(folder) {
  await mkdir(folder, { recursive: true, mode: 0o700 });
  const socket = join(folder, "native");
  // Off the session bus, where the desktop's own server already holds the PulseAudio name.
  const pulseEnv = { ...process.env, XDG_RUNTIME_DIR: folder };
  delete pulseEnv.DBUS_SESSION_BUS_ADDRESS;
  delete pulseEnv.DISPLAY;
  const child = spawn(
    "pulseaudio",
    [
      "--daemonize=no",
      "--exit-idle-time=-1",
      "-n",
      "--load=module-null-sink sink_name=vmic",
      `--load=module-native-protocol-unix socket=${socket}`,
    ],
    { stdio: ["ignore", "ignore", "pipe"], env: pulseEnv },
  );
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const address = `unix:${socket}`;
  const ready = waitFor(async () => {
    const probe = spawn("pactl", ["info"], {
      stdio: "ignore",
      env: { ...process.env, PULSE_SERVER: address },
    });
    return (await new Promise((settle) => probe.once("exit", settle))) === 0;
  }, "the PulseAudio server");
  await ready.catch((error) => {
    throw new Error(`${error.message}: ${log}`);
  });
  return {
    address,
    stop: async () => {
      const ended = new Promise((settle) => child.once("exit", settle));
      child.kill("SIGTERM");
      await ended;
    },
  };
}
