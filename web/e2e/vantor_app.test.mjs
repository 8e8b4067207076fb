// The Vantor page against the real sondrel in its browser shell, signed in through the keyring,
// with the test catalog's files on a throttled `sondrel-peer mirror` and the stand-in model
// server in the runtime archive. The four choices of the page are the test catalog's packs:
// Quick (batch speech, its files all Clear's), Clear (batch speech and a text model), Natural
// (in-process recognition on the tiny whisper test model, with a text model of its own) and
// Polished, which no computer has the memory for.
//
// One run sets Clear up from the page through every phase, with a pause and a resumed range in
// the middle, and dictates through it (espeak-ng into the null sink while the dictation hotkey is
// held in the main page, the text pasted into the GTK test window), once more with its text
// server killed; then Natural, served one byte wrong, retried and dictated through; then the
// switch, "Start instantly", the removals and a sign-out. A second run sees a model server exit
// during its start and the mirror stop in the middle of a file.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { constants, existsSync } from "node:fs";
import { access, mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import {
  CAPABILITY,
  brokerScript,
  openMain,
  startPeer,
  startSignedIn,
  storeCredential,
  underKeyring,
} from "./signed_in.mjs";
import { bridgeScript, invokeIn, launchChromium, sondrelExecutable, waitFor } from "./support.mjs";

const build = dirname(sondrelExecutable());
const tool = (name) => join(build, "tests", name);

// A setup downloads, hashes and unpacks the pack and starts its servers under the sanitizers on
// a machine other builds share.
const SETUP_MS = 180_000;
// Clear's speech file grows to this many bytes, served at THROTTLE bytes a second, so that its
// download takes a few seconds and the bar moves through many percents.
const SPEECH_BYTES = 8_000_000;
const THROTTLE = 2_000_000;
const BALLAST_BYTES = 200_000_000;

// One spoken snippet and one dictionary word, as the web UI stores them.
const SETTINGS = {
  spokenSnippets: [{ id: "snippet-1", trigger: "my sig", expansion: "Best regards, Ada" }],
  personalDictionary: [{ word: "iPhone", spokenAs: "eye phone" }],
};
const HEARD = "hello eye phone world my sig";
const SAMPLE_SENTENCE = "Ask not what your country can do for you.";
// The speech model answers the speed check with "country", then every dictation with HEARD.
const SPEECH_SCRIPT = {
  replies: [{ content: "Ask not what your country can do for you" }, { content: HEARD }],
};
// The text model answers the warm-up and the writing check with 40 words, then cleans every
// dictation, keeping the snippet's placeholder.
const FORTY_WORDS = Array(40).fill("word").join(" ");
const CLEANUP_SCRIPT = {
  replies: [
    { content: FORTY_WORDS },
    { content: FORTY_WORDS },
    { content: "Hello iPhone world. __SONDREL_SNIPPET_0__" },
  ],
};
const CLEANED = "Hello iPhone world. Best regards, Ada";
const FALLBACK = "hello iPhone world Best regards, Ada";
const FALLBACK_NOTICE =
  "Keeping the transcript with exact dictionary matches and snippets; nothing was sent online.";
// The Whisper pack's text model echoes the dictation cleaned by a fixed rule; the tiny whisper
// test model hears "what your country" in anything.
const WHISPER_CLEANUP_SCRIPT = { replies: [{ echo_dictation: true }] };
const WHISPER_CLEANED = "What your country.";
// A speech model that ends as its server starts.
const EXITING_SCRIPT = { exit: { after_ms: 0, code: 3 } };

const VERIFICATION_FAILED =
  "Download verification failed. The incomplete file was removed; try again.";
const RUNTIME_EXITED =
  "The local runtime exited during startup (exit code: 3). Retry setup to repair the runtime files.";
const PAUSED = "Download paused after a connection error. Turn on to resume.";
// What the online services would have been asked for a dictation.
const ONLINE_PATHS = [
  "/v1/dictation/token",
  "/v1/speech-to-text/realtime",
  "/v1/dictation/cleanup",
  "/v1/command",
];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function run(program, args) {
  return new Promise((settle, fail) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.once("error", fail);
    child.once("exit", (code) =>
      code === 0 ? settle(out) : fail(new Error(`${program} ended with ${code}`)),
    );
  });
}

// The test pack's files and a catalog over them whose pipelines carry the page's four ids, with
// `exiting` Clear's speech model is one that ends as its server starts.
async function writePack(scratch, { exiting = false } = {}) {
  const folder = join(scratch, exiting ? "pack-exiting" : "pack");
  const spoken = join(scratch, "sample-spoken.wav");
  const sample = join(scratch, "sample.wav");
  if (!existsSync(sample)) {
    await run("espeak-ng", ["-w", spoken, SAMPLE_SENTENCE]);
    await run("sox", [spoken, "-r", "16000", "-c", "1", "-b", "16", sample]);
  }
  const made = JSON.parse(
    await run(tool("sondrel-test-offline-pack"), [
      folder,
      JSON.stringify(SPEECH_SCRIPT),
      JSON.stringify(CLEANUP_SCRIPT),
      join(build, "tests/models/tiny-whisper.bin"),
      JSON.stringify(WHISPER_CLEANUP_SCRIPT),
      sample,
    ]),
  );
  const sources = join(folder, "sources");
  const written = JSON.parse(await readFile(made.catalog, "utf8"));
  // The stand-in reads its script as JSON, so spaces after it make the file big and change
  // nothing else.
  const speech = JSON.stringify(SPEECH_SCRIPT);
  await writeFile(
    join(sources, "speech-t.gguf"),
    speech + " ".repeat(SPEECH_BYTES - speech.length),
  );
  // Unpacking the runtime is a phase of its own; zeros in the archive make it last long enough to
  // be seen while downloading nearly nothing more.
  const tree = join(folder, "ballast-tree");
  await rm(tree, { recursive: true, force: true });
  await mkdir(tree, { recursive: true });
  await run("tar", ["-xzf", join(sources, "runtime.tar.gz"), "-C", tree]);
  await run("truncate", ["-s", String(BALLAST_BYTES), join(tree, "llama-b1", "ballast")]);
  await run("tar", ["-czf", join(sources, "runtime.tar.gz"), "-C", tree, "llama-b1"]);
  const rows = written.manifest.map((row) => ({ ...row, name: row.url.split("/").pop() }));
  if (exiting) {
    await writeFile(join(sources, "speech-x.gguf"), JSON.stringify(EXITING_SCRIPT));
    rows.push({ id: "speech-x", name: "speech-x.gguf" });
  }
  const manifest = [];
  const paths = {};
  for (const row of rows) {
    const bytes = await readFile(join(sources, row.name));
    const sum = sha256(bytes);
    paths[row.id] = `/v1/${sum}/${row.name}`;
    const entry = { id: row.id, url: `{mirror}${paths[row.id]}`, bytes: bytes.length, sha256: sum };
    if (row.archive) entry.archive = row.archive;
    manifest.push(entry);
  }
  const pipeline = (from, id, name, changes = {}) => ({
    ...written.pipelines.find((p) => p.id === from),
    id,
    name,
    ...changes,
  });
  const pipelines = [
    pipeline("t-plain", "essential-quick", "Quick"),
    pipeline("t-clean", "essential-clear", "Clear", exiting ? { speech: "speech-x" } : {}),
    pipeline("t-whisper-road", "essential-natural", "Natural"),
    pipeline("t-clean", "enhanced-polished", "Polished", { minimumMemoryGiB: 1_000_000 }),
  ];
  const catalog = join(folder, "page-catalog.json");
  await writeFile(catalog, JSON.stringify({ manifest, pipelines }));
  return {
    catalog,
    manifest,
    paths,
    sources,
    files: rows.map((row) => ({ file: join(sources, row.name) })),
  };
}

// The GTK test window with its one focused text field; ask(line) sends it one command and
// resolves with its answer.
async function openTextWindow() {
  const child = spawn(tool("sondrel-test-text-window"), [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
  });
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(line.trim()));
  const next = () => new Promise((settle) => waiting.push(settle));
  assert.equal(await next(), "ready", "the text window has the focus");
  return {
    ask: (line) => {
      const answer = next();
      child.stdin.write(`${line}\n`);
      return answer;
    },
    close: () => {
      child.stdin.end();
      return new Promise((settle) => child.once("exit", settle));
    },
  };
}

// The model servers of the stand-in runtime whose command line names `model`.
async function serverPids(model) {
  const found = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let args;
    try {
      args = (await readFile(`/proc/${name}/cmdline`)).toString().split("\0");
    } catch {
      continue;
    }
    const at = args.indexOf("--model");
    if (args[0]?.endsWith("llama-server") && at >= 0 && args[at + 1] === model) {
      found.push(Number(name));
    }
  }
  return found;
}

function inner() {
  let scratch;
  let browser;
  let desktop;
  const stops = [];

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-vantor-e2e-"));
    browser = await launchChromium();
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await storeCredential();
    desktop = await startPeer("desktop", scratch, "desktop", {
      // The broker keeps what is synced, so that the dictionary word and the snippet set before
      // the first start stay through the sign-in's sync.
      broker: brokerScript({ keepsRecords: true }),
      speech: { api: { capabilities: [CAPABILITY], routes: [] }, connections: [] },
    });
  });

  after(async () => {
    await browser?.close();
    for (const stop of stops.reverse()) await stop();
    desktop?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // The app on `pack` served by a mirror with `faults`, its main window on the Vantor page, and
  // the page's texts and a record of every badge, progress value and size it showed.
  async function open(pack, name, { faults = {}, settings = {} } = {}) {
    const mirror = await startPeer("mirror", scratch, `mirror-${name}`, {
      files: pack.files,
      faults,
      bytes_per_second: THROTTLE,
    });
    // The hub, the runtime releases and the raw-file host: nothing may be asked of them.
    const hosts = await startPeer("mirror", scratch, `hosts-${name}`, { files: [] });
    // The settings the web UI would have stored, there before the app reads them.
    const home = await mkdtemp(join(tmpdir(), "sondrel-vantor-home-"));
    await mkdir(join(home, "data/com.kavrint.sondrel"), { recursive: true });
    await writeFile(join(home, "data/com.kavrint.sondrel/settings.json"), JSON.stringify(settings));
    const app = await startSignedIn(
      { base: desktop.base },
      {
        home,
        env: {
          SONDREL_SPEECH_URL: desktop.base.replace("http:", "ws:"),
          SONDREL_UPDATE_URL: desktop.base,
          SONDREL_IP_LOCATION_URL: desktop.base,
          SONDREL_MODEL_MIRROR_URL: mirror.base,
          SONDREL_MODEL_HUB_URL: hosts.base,
          SONDREL_RUNTIME_RELEASES_URL: hosts.base,
          SONDREL_RAW_FILES_URL: hosts.base,
          SONDREL_TEST_OFFLINE_CATALOG: pack.catalog,
          // The display the paste goes to and the sound server the microphone is on.
          DISPLAY: process.env.DISPLAY,
          ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}),
          PULSE_SERVER: `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native`,
          PULSE_COOKIE: join(process.env.HOME, ".config/pulse/cookie"),
        },
      },
    );
    stops.push(async () => {
      const ended = await app.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
      mirror.stop();
      hosts.stop();
    });
    const data = join(app.dataDir, "com.kavrint.sondrel");
    // The overlay, which shows the engine's notices: every notice text it showed, in order.
    const overlay = await browser.context.newPage();
    await overlay.goto(app.address("visualizer"));
    await overlay.locator('[data-window-view="visualizer"]').waitFor({ timeout: 60_000 });
    await overlay.evaluate(() => {
      window.__notices = [];
      const look = () => {
        for (const toast of document.querySelectorAll(".ov-toast--notice")) {
          const text = toast.textContent ?? "";
          if (text && window.__notices[window.__notices.length - 1] !== text) {
            window.__notices.push(text);
          }
        }
      };
      new MutationObserver(look).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    const notices = () => overlay.evaluate(() => window.__notices);
    const page = await openMain(browser, app);
    await page.evaluate(await bridgeScript());
    await page.locator(".vantor-nav-label").click();
    await page.getByRole("heading", { level: 1, name: "Vantor" }).waitFor();
    // Every text the badge, the bar and its size line take, in order, without repeats.
    await page.evaluate(() => {
      const seen = { badge: [], percent: [], detail: [], label: [] };
      const note = (list, value) => {
        if (value != null && value !== "" && list[list.length - 1] !== value) list.push(value);
      };
      const look = () => {
        note(seen.badge, document.querySelector(".vantor-page .page-title__pill")?.textContent);
        const bar = document.querySelector(".vantor-setup__bar");
        note(seen.percent, bar?.getAttribute("aria-valuenow"));
        note(seen.detail, document.querySelector(".vantor-setup__detail")?.textContent);
        note(seen.label, document.querySelector(".vantor-setup__label")?.textContent);
      };
      new MutationObserver(look).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
      look();
      window.__vantorSeen = seen;
    });
    const seen = () => page.evaluate(() => window.__vantorSeen);
    const forget = () =>
      page.evaluate(() => {
        for (const list of Object.values(window.__vantorSeen)) list.length = 0;
      });
    const badge = page.locator(".vantor-page .page-title__pill");
    const status = () => invokeIn(page, "offline_status");
    const settled = async (phase) => {
      await waitFor(
        async () => ["ready", "failed", "off", "standby"].includes((await status()).phase),
        "the setup to settle",
        SETUP_MS,
      );
      const now = await status();
      assert.equal(now.phase, phase, `the setup ends "${phase}" (${now.error})`);
      return now;
    };
    // The application's log, which it writes to both of its outputs.
    const log = () => `${app.stdout()}\n${app.stderr()}`.split("\n");
    const targets = async () => (await mirror.requests()).map((r) => r.target);
    return {
      app,
      page,
      mirror,
      hosts,
      data,
      models: join(data, "vantor-v1"),
      notices,
      badge,
      seen,
      forget,
      status,
      settled,
      targets,
      stop: (label) => page.getByRole("button", { name: label, exact: true }),
      sidebarSwitch: page.locator(".vantor-nav").getByRole("switch", { name: "Sondrel Vantor" }),
      logCount: (text) => log().filter((line) => line.includes(text)).length,
      logLines: (text) => log().filter((line) => line.includes(text)),
      log,
    };
  }

  // Picks the slider's stop for `name` as a pointer would.
  const pick = async (v, name) => {
    await v.page.getByRole("radio", { name: new RegExp(`^${name}`) }).click();
    await v.page
      .getByRole("radio", { name: new RegExp(`^${name}`), checked: true })
      .waitFor({ timeout: 10_000 });
  };

  // One dictation into the text window through the hotkey held in the main page: the text
  // field, the clipboard given back, "recent.jsonl", one "outcome=ok" and no online request.
  async function dictate(v, window, speech, expected) {
    try {
      await dictateOnce(v, window, speech, expected);
    } catch (error) {
      console.log(v.log().slice(-80).join("\n"));
      throw error;
    }
  }

  async function dictateOnce(v, window, speech, expected) {
    await window.ask("set-text ");
    await window.ask("set-clipboard known text|<b>known</b>");
    const timingBefore = v.logCount("[DictationTiming]");
    const chunksBefore = v.logCount("First audio chunk forwarded");
    const askedBefore = (await desktop.requests()).length;
    // The main page forwards its own hotkeys to the core: the dictation's, held down there.
    await v.page.bringToFront();
    await v.page.evaluate(() => document.activeElement?.blur());
    await v.page.keyboard.down("Control");
    await v.page.keyboard.down("Alt");
    await v.page.keyboard.down("Space");
    await waitFor(
      async () => v.logCount("First audio chunk forwarded") > chunksBefore,
      "the capture to run",
      30_000,
    );
    await run("paplay", ["--device=vmic", speech]);
    await v.page.keyboard.up("Space");
    await v.page.keyboard.up("Alt");
    await v.page.keyboard.up("Control");
    await waitFor(
      async () => JSON.parse(await window.ask("text")) === expected,
      `the text field to hold ${JSON.stringify(expected)}`,
      60_000,
    );
    await waitFor(
      async () =>
        JSON.stringify(JSON.parse(await window.ask("clipboard"))) ===
        JSON.stringify({ text: "known text", html: "<b>known</b>" }),
      "the clipboard to hold what it held before",
    );
    const history = join(v.data, "recent.jsonl");
    const newest = async () => {
      if (!existsSync(history)) return {};
      const lines = (await readFile(history, "utf8")).split("\n").filter(Boolean);
      return lines.length ? JSON.parse(lines[0]) : {};
    };
    await waitFor(async () => (await newest()).text === expected, "recent.jsonl to have it");
    assert.equal((await newest()).pasted, true, "the record is pasted");
    await waitFor(
      async () => v.logCount("[DictationTiming]") > timingBefore,
      "a timing summary line",
    );
    const timing = v.logLines("[DictationTiming]").slice(timingBefore);
    assert.equal(timing.length, 1, timing.join("\n"));
    assert.match(timing[0], /outcome=ok/);
    const online = (await desktop.requests())
      .slice(askedBefore)
      .map((r) => r.target)
      .filter((target) => ONLINE_PATHS.some((path) => target.startsWith(path)));
    assert.deepEqual(online, [], "no speech token, speech socket, cleanup or command request");
  }

  test(
    "Clear set up, paused and resumed, dictated through; Natural retried; switched; removed",
    { timeout: 600_000 },
    async () => {
      const pack = await writePack(scratch);
      const speechPath = pack.paths["speech-t"];
      const v = await open(pack, "road", {
        faults: { [pack.paths["cleanup-w"]]: [{ kind: "flip_byte", at: 7 }] },
        settings: SETTINGS,
      });
      const { page, badge } = v;

      console.log("stage: first status");
      // First status: the fit line from the core's packs, Polished locked with its reason.
      await page
        .getByText("This computer can run Quick, Clear and Natural", { exact: true })
        .waitFor({ timeout: 30_000 });
      const locked = page.getByRole("radio", { name: /^Polished/ });
      assert.match(await locked.getAttribute("class"), /\bis-locked\b/);
      assert.match(await locked.textContent(), /Needs more power/);
      await pick(v, "Polished");
      const refusal = page.getByText(/doesn’t have enough power for Polished/);
      assert.equal(await refusal.getAttribute("title"), "Not enough system memory.");
      await pick(v, "Clear");
      assert.equal(await badge.textContent(), "Off");
      assert.equal(await v.sidebarSwitch.isDisabled(), true);

      // "Get Clear and turn on", paused part way through the speech file.
      await v.forget();
      await page.getByRole("button", { name: "Get Clear and turn on" }).click();
      const bar = page.getByRole("progressbar", { name: "AI models download" });
      await waitFor(
        async () => Number((await bar.getAttribute("aria-valuenow")) ?? 0) >= 10,
        "the download to pass 10 %",
        SETUP_MS,
      );
      await page.getByRole("button", { name: "Pause" }).click();
      await page
        .getByRole("button", { name: "Finish downloading Clear" })
        .waitFor({ timeout: 30_000 });
      const partial = join(v.models, "speech-t.partial");
      const kept = (await stat(partial)).size;
      assert.ok(kept > 0 && kept < SPEECH_BYTES, `the partial holds ${kept} bytes`);
      assert.equal(existsSync(join(v.models, "speech-t")), false);
      const paused = await v.seen();
      // Real percents and sizes, rising.
      const percents = paused.percent.map(Number);
      assert.ok(percents.length >= 3, `percents seen: ${percents}`);
      assert.deepEqual(
        percents,
        [...percents].sort((a, b) => a - b),
        "the bar never moves back",
      );
      const sizes = paused.detail.filter((text) => / of /.test(text));
      assert.ok(sizes.length >= 2, `sizes seen: ${sizes}`);
      for (const text of sizes) assert.match(text, /^\d+ MB of \d+ MB$/);

      // Continuing resumes the file from where it stopped and goes on to "On".
      const askedBefore = (await v.mirror.requests()).length;
      await v.forget();
      await page.getByRole("button", { name: "Finish downloading Clear" }).click();
      await page
        .locator(".vantor-page .page-title__pill", { hasText: /^On$/ })
        .waitFor({ timeout: SETUP_MS });
      const resumed = (await v.mirror.requests())
        .slice(askedBefore)
        .find((request) => request.target === speechPath);
      const range = resumed?.headers.find(([name]) => name.toLowerCase() === "range")?.[1];
      assert.ok(range, "the resumed request has a Range");
      const from = Number(/^bytes=(\d+)-$/.exec(range)?.[1]);
      assert.ok(from > 0 && from <= kept, `it resumes at ${range}`);
      const setup = await v.seen();
      for (const phase of ["Downloading", "Verifying files", "Installing", "Getting ready"]) {
        assert.ok(setup.badge.includes(phase), `${phase} is seen: ${setup.badge}`);
      }
      assert.ok(setup.badge.includes("Checking speed"), `Checking speed is seen: ${setup.badge}`);
      assert.equal(setup.badge[setup.badge.length - 1], "On");
      await page
        .getByText("Clear is on. Turn it off with the Vantor switch in the sidebar.")
        .waitFor();
      await waitFor(
        async () => (await v.sidebarSwitch.isChecked()) === true,
        "the sidebar switch on",
      );
      const on = await v.status();
      assert.equal(on.installed, "essential-clear");
      assert.equal(on.pack, "essential-clear");
      assert.equal(typeof on.benchmarkMs, "number");
      assert.equal(await readFile(join(v.models, "installed"), "utf8"), "essential-clear");
      for (const id of ["speech-t", "speed-sample", "standard-linux-x86_64", "cleanup-t"]) {
        const row = pack.manifest.find((r) => r.id === id);
        assert.equal((await stat(join(v.models, id))).size, row.bytes, `${id} is complete`);
        assert.equal(
          await readFile(join(v.models, `${id}.verified`), "utf8"),
          row.sha256,
          `${id} has its marker`,
        );
      }
      assert.equal(existsSync(partial), false);
      await access(join(v.models, "runtime", "llama-server"), constants.X_OK);
      // Each file once, but the speech file twice: from the start, then from where it stopped.
      const clearFiles = ["speech-t", "speed-sample", "standard-linux-x86_64", "cleanup-t"];
      assert.deepEqual(
        (await v.targets()).sort(),
        [speechPath, ...clearFiles.map((id) => pack.paths[id])].sort(),
      );

      console.log("stage: dictation");
      // Dictation through Clear, then with its text server killed.
      const speech = join(scratch, "speech.wav");
      const spoken = join(scratch, "speech-spoken.wav");
      await run("espeak-ng", ["-a", "200", "-w", spoken, HEARD]);
      // Half a second of silence after the words, so that they are all captured before the
      // release.
      await run("sox", [spoken, speech, "pad", "0", "0.5"]);
      const window = await openTextWindow();
      try {
        await dictate(v, window, speech, CLEANED);
        const cleanupModel = join(v.models, "cleanup-t");
        const pids = await serverPids(cleanupModel);
        assert.equal(pids.length, 1, "one text server runs");
        process.kill(pids[0], "SIGKILL");
        await waitFor(async () => (await serverPids(cleanupModel)).length === 0, "it to end");
        const noticesBefore = (await v.notices()).length;
        await dictate(v, window, speech, FALLBACK);
        await waitFor(
          async () =>
            (await v.notices()).slice(noticesBefore).some((text) => text.includes(FALLBACK_NOTICE)),
          "the overlay's notice that the transcript was kept",
        );

        console.log("stage: natural");
        // Natural: its text model served one byte wrong, the failed panel and the notice, then
        // "Retry setup" fetching only that file.
        await pick(v, "Natural");
        const noticeBefore = (await v.notices()).length;
        const beforeNatural = (await v.targets()).length;
        // The speech sample and the runtime are Clear's too, so Natural is part downloaded.
        await page.getByRole("button", { name: "Finish downloading Natural" }).click();
        await page.getByRole("alert").filter({ hasText: VERIFICATION_FAILED }).waitFor({
          timeout: SETUP_MS,
        });
        assert.equal(await badge.textContent(), "Needs attention");
        await waitFor(
          async () => (await v.notices()).slice(noticeBefore).includes(VERIFICATION_FAILED),
          "the overlay's notice with the message",
        );
        assert.deepEqual(
          (await v.targets()).slice(beforeNatural).sort(),
          [pack.paths["speech-w"], pack.paths["cleanup-w"]].sort(),
          "only Natural's own files are fetched",
        );
        const beforeRetry = (await v.targets()).length;
        await page.getByRole("button", { name: "Retry setup" }).click();
        // The failure stays shown until the retry has begun.
        await page
          .getByRole("alert")
          .filter({ hasText: VERIFICATION_FAILED })
          .waitFor({ state: "detached", timeout: SETUP_MS });
        await v.settled("ready");
        assert.deepEqual((await v.targets()).slice(beforeRetry), [pack.paths["cleanup-w"]]);
        assert.equal(await badge.textContent(), "On");
        const natural = await v.status();
        assert.equal(natural.installed, "essential-natural");
        assert.equal(natural.pack, "essential-natural");
        assert.equal(typeof natural.benchmarkMs, "number");
        for (const id of ["speech-w", "cleanup-w"]) {
          const source = join(
            pack.sources,
            pack.manifest
              .find((r) => r.id === id)
              .url.split("/")
              .pop(),
          );
          assert.deepEqual(
            await readFile(join(v.models, id)),
            await readFile(source),
            `${id}'s bytes`,
          );
        }
        await dictate(v, window, speech, WHISPER_CLEANED);
      } finally {
        await window.close();
      }
      assert.deepEqual(
        await v.hosts.requests(),
        [],
        "the hub and release hosts were asked nothing",
      );

      console.log("stage: switching");
      // Off with "Start instantly" on: standby, and the setting in settings.json.
      const settings = async () =>
        JSON.parse(await readFile(join(v.data, "settings.json"), "utf8"));
      const keepReady = page.getByRole("switch", { name: "Start instantly" });
      await keepReady.click();
      await waitFor(async () => (await keepReady.isChecked()) === true, "Start instantly on");
      await waitFor(
        async () => (await settings()).vantorKeepReady === true,
        "vantorKeepReady true",
      );
      await v.sidebarSwitch.click();
      await page
        .locator(".vantor-page .page-title__pill", { hasText: "Off · Ready to start" })
        .waitFor({ timeout: SETUP_MS });
      assert.equal((await v.status()).phase, "standby");
      assert.equal(await v.sidebarSwitch.isChecked(), false);
      // On again, and off without it: off.
      await v.sidebarSwitch.click();
      await badge.filter({ hasText: /^On$/ }).waitFor({ timeout: SETUP_MS });
      await keepReady.click();
      await waitFor(
        async () => (await settings()).vantorKeepReady === false,
        "vantorKeepReady false",
      );
      await v.sidebarSwitch.click();
      await badge.filter({ hasText: /^Off$/ }).waitFor({ timeout: SETUP_MS });
      assert.equal((await v.status()).phase, "off");

      console.log("stage: removals");
      // Quick's files are all Clear's: its removal waits for Clear's, with the reason as tooltip.
      await pick(v, "Quick");
      await page.getByText("Already on this computer").waitFor();
      const removeOne = page.getByRole("button", { name: "Remove from this computer" });
      assert.equal(await removeOne.isDisabled(), true);
      assert.equal(
        await removeOne.getAttribute("title"),
        "Another downloaded choice uses the same files. Remove that one first.",
      );
      // Natural can go: its own two files leave, the shared ones stay.
      await pick(v, "Natural");
      await removeOne.click();
      const dialog = page.getByRole("dialog", { name: "Remove Natural from this computer?" });
      await dialog.getByRole("button", { name: "Remove", exact: true }).click();
      await page
        .getByRole("button", { name: "Finish downloading Natural" })
        .waitFor({ timeout: 30_000 });
      assert.equal(existsSync(join(v.models, "speech-w")), false);
      assert.equal(existsSync(join(v.models, "cleanup-w")), false);
      assert.equal(existsSync(join(v.models, "speech-t")), true);
      // Then everything.
      await page.getByRole("button", { name: "Remove all downloaded AI" }).click();
      await page
        .getByRole("dialog", { name: "Remove all Vantor AI?" })
        .getByRole("button", { name: "Turn off and remove all" })
        .click();
      await page.getByRole("button", { name: "Remove all downloaded AI" }).waitFor({
        state: "detached",
        timeout: 30_000,
      });
      assert.deepEqual(existsSync(v.models) ? await readdir(v.models) : [], []);

      console.log("stage: sign-out");
      // Signing out leaves the page to the sign-in card; signing in again shows it afresh.
      await pick(v, "Quick");
      await page.getByRole("button", { name: /Ada/ }).click();
      await page.getByRole("menuitem", { name: "Sign out" }).click();
      await page
        .getByRole("alertdialog", { name: "Sign out of Sondrel?" })
        .getByRole("button", { name: "Sign out" })
        .click();
      await page.getByRole("heading", { name: "Sign In" }).waitFor();
      await page.getByRole("button", { name: "Continue with Google" }).click();
      await page.locator(".vantor-nav-label").click({ timeout: 60_000 });
      await page.getByRole("heading", { level: 1, name: "Vantor" }).waitFor();
      await page.getByRole("button", { name: "Get Clear and turn on" }).waitFor();
      assert.equal(await badge.textContent(), "Off");
      assert.equal(await v.sidebarSwitch.isDisabled(), true);
      await page.close();
    },
  );

  test(
    "a model server ending as it starts, and the mirror stopped in the middle of a file",
    { timeout: 300_000 },
    async () => {
      const pack = await writePack(scratch, { exiting: true });
      const v = await open(pack, "ends");
      const { page, badge } = v;
      await page.getByText("This computer can run Quick, Clear and Natural").waitFor({
        timeout: 30_000,
      });

      await page.getByRole("button", { name: "Get Clear and turn on" }).click();
      await page
        .getByRole("alert")
        .filter({ hasText: RUNTIME_EXITED })
        .waitFor({ timeout: SETUP_MS });
      assert.equal(await badge.textContent(), "Needs attention");
      await page.getByRole("button", { name: "Retry setup" }).waitFor();
      await page.getByRole("button", { name: "Delete all models…" }).click();
      await page
        .getByRole("dialog", { name: "Remove all Vantor AI?" })
        .getByRole("button", { name: "Turn off and remove all" })
        .click();
      await badge.filter({ hasText: /^Off$/ }).waitFor({ timeout: 30_000 });

      // Quick needs the speech file still to come: the mirror ends while it streams.
      await pick(v, "Quick");
      await page.getByRole("button", { name: "Get Quick and turn on" }).click();
      const bar = page.getByRole("progressbar", { name: "AI models download" });
      await waitFor(
        async () => Number((await bar.getAttribute("aria-valuenow")) ?? 0) >= 5,
        "the download to pass 5 %",
        SETUP_MS,
      );
      v.mirror.stop();
      const alert = page.getByRole("alert");
      await alert.waitFor({ timeout: SETUP_MS });
      // The mirror had answered, so the download counts as paused by a connection error.
      assert.equal(await alert.textContent(), PAUSED);
      assert.equal((await v.status()).error, PAUSED);
      await page.close();
    },
  );
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_VANTOR_APP_E2E_INNER",
    title: "the Vantor page against the real app (under a Secret Service)",
    // Only a build with its tests has the pack writer and the test catalog.
    skip: !existsSync(tool("sondrel-test-offline-pack")) && "no test build",
  },
  inner,
);
