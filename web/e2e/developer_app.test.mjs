// The Developer section and the Style page against the real sondrel in its browser shell on the
// test desktop, signed in (gnome-keyring) as a developer account: one `sondrel-peer desktop` is
// the broker, the api and the speech socket. A cleanup model, the no-verbatim option, a style for
// "Everything else" and a cleanup level are chosen; a dictation held with the in-window hotkey
// while espeak-ng speaks into the null sink then carries them: the socket's query, the cleanup
// request, and the Logs tab with its copy. The account's next state is not a developer's: the
// open Developer section gives way to About. Screenshots go to E2E_OUTPUT_DIR/developer-app
// (else web/e2e-output/developer-app).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import {
  ACCOUNT_STATE,
  CAPABILITY,
  JSON_HEADERS,
  brokerScript,
  openMain,
  startPeer,
  startSignedIn,
  storeCredential,
  underKeyring,
} from "./signed_in.mjs";
import { launchChromium, waitFor } from "./support.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const output = join(process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"), "developer-app");

const WORDS = "pick up milk and eggs";
const MODEL = "cerebras:gpt-oss-120b";

const accountReply = (isDeveloper, extra = {}) => ({
  headers: JSON_HEADERS,
  body: JSON.stringify({
    ...ACCOUNT_STATE,
    profile: { ...ACCOUNT_STATE.profile, is_developer: isDeveloper },
  }),
  ...extra,
});

function inner() {
  let scratch;
  let browser;
  let app;
  let desktop;

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-developer-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    try {
      await browser?.close();
      if (app) await app.stop();
    } finally {
      desktop?.stop();
      if (scratch) await rm(scratch, { recursive: true, force: true });
    }
  });

  test("the developer's choices reach the dictation, its log and the clipboard", async () => {
    await storeCredential();
    desktop = await startPeer("desktop", scratch, "desktop", {
      // The sign-in's state is a developer's; the next one (slow, so that the section can be
      // opened while it is on its way, also on a loaded machine) is not.
      broker: brokerScript({
        accountReplies: [accountReply(true), accountReply(false, { delay_ms: 6000 })],
      }),
      speech: {
        api: { capabilities: [CAPABILITY] },
        connections: [
          {
            steps: [
              { send: { message_type: "session_started", session_id: "s-1" } },
              { wait: "commit" },
              { commit_if_heard: { text: WORDS } },
            ],
          },
        ],
      },
    });
    const pulse = `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native`;
    app = await startSignedIn(
      { base: desktop.base },
      {
        opener: false,
        env: {
          SONDREL_SPEECH_URL: `ws://127.0.0.1:${desktop.port}`,
          PULSE_SERVER: pulse,
          DISPLAY: process.env.DISPLAY,
          // A dictation's abandoned token request at exit is not this test's concern.
          ASAN_OPTIONS: "detect_leaks=0",
        },
      },
    );
    const settingsFile = async () => {
      try {
        const file = join(app.dataDir, "com.kavrint.sondrel", "settings.json");
        return JSON.parse(await readFile(file, "utf8"));
      } catch {
        return {};
      }
    };
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const page = await openMain(browser, app);
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await app.waitForLine(/\[AccountGate\] config updated .*capability=present/, {
      deadlineMs: 60_000,
    });
    await page.waitForSelector("[data-settings-loaded]");

    const dialog = page.getByRole("dialog", { name: "Settings" });
    const rail = page.getByRole("navigation", { name: "Settings sections" });
    const devTab = (name) =>
      page.getByRole("tablist", { name: "Developer section" }).getByRole("tab", { name });
    const openDeveloper = async () => {
      await page.keyboard.press("Control+Comma");
      await dialog.waitFor();
      await rail.getByRole("button", { name: "Developer" }).click();
      await devTab("Transcription").waitFor();
    };

    // Transcription: the model and the no-verbatim option, in the core's settings.
    await openDeveloper();
    await page.getByRole("combobox", { name: "Cleanup model" }).selectOption(MODEL);
    await page.getByRole("checkbox", { name: "ElevenLabs no_verbatim" }).check();
    await waitFor(async () => {
      const file = await settingsFile();
      return file.dictationCleanupModel === MODEL && file.elevenLabsNoVerbatim === true;
    }, "the model and the option in settings.json");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // Style: "Everything else" very casual, cleanup at "Clear sentences".
    await page.locator(".main-nav").getByRole("button", { name: "Style", exact: true }).click();
    const styleTab = (name) =>
      page.getByRole("tablist", { name: "Dictation style areas" }).getByRole("tab", { name });
    await styleTab("Everything else").click();
    await page.getByRole("radio", { name: /^Very casual/ }).check();
    await styleTab("Auto Cleanup").click();
    await page.getByRole("radio", { name: /^Clear sentences/ }).check();
    await waitFor(async () => {
      const record = (await settingsFile()).dictationStylePreferences ?? {};
      return record.other === "veryCasual" && record.autoCleanup === "medium";
    }, "the style record in settings.json");
    await page.screenshot({ path: join(output, "style.png") });

    // A dictation held in the page while the words go into the null sink.
    const speech = join(scratch, "speech.wav");
    await run("espeak-ng", ["-a", "200", "-w", speech, WORDS]);
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await page.keyboard.down("Space");
    await app.waitForLine(/Session started: s-1/, { deadlineMs: 30_000 });
    await run("paplay", ["--device=vmic", speech], {
      env: { ...process.env, PULSE_SERVER: pulse },
    });
    await page.keyboard.up("Space");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");

    const requests = async (target) =>
      (await desktop.requests()).filter((r) => r.target.split("?")[0] === target);
    await waitFor(
      async () => (await requests("/v1/dictation/cleanup")).length === 1,
      "the cleanup request",
      60_000,
    );
    const cleanup = JSON.parse((await requests("/v1/dictation/cleanup"))[0].body);
    assert.equal(cleanup.cleanupModel, MODEL);
    assert.equal(cleanup.styleCategory, "other");
    assert.deepEqual(cleanup.stylePreferences, {
      personal: "formal",
      work: "casual",
      email: "casual",
      other: "veryCasual",
      autoCleanup: "medium",
    });
    assert.match(cleanup.transcript, /pick up milk and eggs/i);
    const [socket] = await requests("/v1/speech-to-text/realtime");
    assert.match(socket.target, /[?&]no_verbatim=true(&|$)/);

    // The Logs tab: the session's lines, then copied as shown.
    await openDeveloper();
    await devTab("Logs").click();
    const log = page.getByRole("log", { name: "Developer logs" });
    await log.getByText("── Session started ──").waitFor();
    await log.getByText("[ElevenLabs] Session started: s-1").waitFor();
    await log.getByText(`requested_model=${MODEL}`, { exact: false }).waitFor();
    // The session's last line comes when its socket has closed, seconds after the paste: the
    // shown and the copied log are compared once it is there, so no line lands between the two.
    await log.getByText("[ElevenLabs] Connection closed.", { exact: false }).waitFor();
    await page.screenshot({ path: join(output, "logs.png") });
    const shown = (await log.innerText()).trim();
    await page.getByRole("button", { name: "Copy developer logs" }).click();
    await page.getByRole("button", { name: "Developer logs copied" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^\[[\d:.]+\] ── Session started ──\n/);
    assert.ok(copied.includes("[ElevenLabs] Session started: s-1"), copied);
    assert.equal(copied.split("\n").length, shown.split("\n").length, copied);

    // The account is no longer a developer's: the open section gives way to About, and the
    // rail has no Developer entry.
    await rail.getByRole("button", { name: "Details" }).click();
    await page.getByRole("button", { name: "Sync latest" }).click();
    await rail.getByRole("button", { name: "Developer" }).click();
    await devTab("Transcription").waitFor();
    await waitFor(
      async () => (await rail.getByRole("button", { name: "Developer" }).count()) === 0,
      "no Developer section",
    );
    const about = rail.getByRole("button", { name: "About Sondrel" });
    assert.equal(await about.getAttribute("aria-current"), "page");
    assert.equal(await devTab("Transcription").count(), 0);
    await page.screenshot({ path: join(output, "about.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_DEVELOPER_E2E_INNER",
    title: "the Developer section against the real application (under a Secret Service)",
  },
  inner,
);
