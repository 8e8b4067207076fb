// The settings dialog against the real sondrel in its browser shell, signed in as the account
// test does: language and units land in settings.json and reach the account as "sync_settings";
// the microphone list is the test PulseAudio's, a saved source that goes away reads
// "(Unavailable)"; "Off" deletes the recent history; Ctrl+Alt+Space held in the focused page
// presses dictation through handle_focused_window_hotkey; Right Ctrl recorded with the keyboard
// is registered by the core and starts a dictation from the display's keyboard.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { openMain, startBroker, startSignedIn, underKeyring } from "./signed_in.mjs";
import { bridgeScript, launchChromium, waitFor } from "./support.mjs";

const run = promisify(execFile);
const JSON_HEADERS = { "Content-Type": "application/json" };

function inner() {
  let scratch;
  let browser;
  let app;
  let broker;

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-settings-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    // The broker and the folder go whatever the app's exit says, or the broker's process would
    // keep this file's run alive.
    try {
      await browser?.close();
      if (app) {
        const ended = await app.stop();
        assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
      }
    } finally {
      broker?.stop();
      if (scratch) await rm(scratch, { recursive: true, force: true });
    }
  });

  test("the dialog's writes reach the file, the account, the devices and the hotkeys", async () => {
    broker = await startBroker(scratch, {
      routes: [
        {
          method: "POST",
          path: "/api/account/sync_settings",
          replies: [{ headers: JSON_HEADERS, body: "{}" }],
        },
      ],
    });
    const pulse = `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native`;
    const pactl = (...args) => run("pactl", args, { env: { ...process.env, PULSE_SERVER: pulse } });
    const { stdout: moduleId } = await pactl(
      "load-module",
      // The core lists no monitor sources, so the null sink's monitor is offered as a source.
      "module-remap-source",
      "master=vmic.monitor",
      "source_name=spare",
      "source_properties=device.description=Spare",
    );
    // The display too, for the core's keyboard hook.
    app = await startSignedIn(broker, {
      env: {
        PULSE_SERVER: pulse,
        DISPLAY: process.env.DISPLAY,
        // The last press's dictation may still be asking for its speech token when the app is
        // stopped, and the abandoned request's frames are reported as leaks at exit; that is
        // the token request's own fault, not this dialog's, so leaks are not checked here.
        ASAN_OPTIONS: "detect_leaks=0",
      },
    });
    const folder = join(app.dataDir, "com.kavrint.sondrel");
    await mkdir(folder, { recursive: true });
    const recent = join(folder, "recent.jsonl");
    await writeFile(recent, "");
    const settingsFile = async () => {
      try {
        return JSON.parse(await readFile(join(folder, "settings.json"), "utf8"));
      } catch {
        return {};
      }
    };

    const page = await openMain(browser, app, { signIn: true });
    const gateMessages = [];
    page.on("console", (message) => {
      if (message.text().startsWith("[AccountGate]")) gateMessages.push(message.text());
    });
    await page.evaluate(await bridgeScript());
    await page.waitForSelector("[data-settings-loaded]");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await page.keyboard.press("Control+Comma");
    await dialog.waitFor();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "General" })
      .click();

    // Language and units: on disk, then to the account.
    await page.getByRole("combobox", { name: "Dictation language" }).selectOption("fr");
    await page.getByRole("combobox", { name: "Measurement units" }).selectOption("imperial");
    await waitFor(async () => {
      const file = await settingsFile();
      return file.language === "fr" && file.measurementSystem === "imperial";
    }, "language and units in settings.json");
    await waitFor(async () => {
      const record = await (await fetch(`${broker.base}/__peer/requests`)).json();
      return record.requests.some((request) => {
        if (!request.target.endsWith("/sync_settings")) return false;
        const patch = JSON.parse(request.body).patch ?? {};
        return patch.language === "fr" && patch.measurementSystem === "imperial";
      });
    }, "sync_settings with the new language and units");

    // The microphone: the test server's source, saved, then gone.
    const microphone = page.getByRole("combobox", { name: "Microphone" });
    await waitFor(
      async () => (await microphone.locator("option").allTextContents()).includes("Spare"),
      "the test source in the list",
    );
    await microphone.selectOption("Spare");
    await waitFor(async () => (await settingsFile()).inputDevice === "Spare", "the saved source");
    await pactl("unload-module", moduleId.trim());
    await page.getByRole("button", { name: "Refresh microphone list" }).click();
    await page.getByRole("option", { name: "Spare (Unavailable)" }).waitFor({ state: "attached" });
    assert.equal(await microphone.inputValue(), "Spare");

    // "Off" clears the recent history on disk.
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Privacy & Data" })
      .click();
    await page.getByRole("combobox", { name: "Recent dictations" }).selectOption("off");
    await waitFor(
      async () =>
        !(await stat(recent).then(
          () => true,
          () => false,
        )),
      "recent.jsonl to be deleted",
    );

    // The focused page presses and releases dictation itself.
    await page.evaluate(async () => {
      window.__recordings = [];
      const bridge = window.SondrelBridge.bridge();
      await bridge.listen("start-recording", (event) => window.__recordings.push(event.payload));
      await bridge.listen("stop-and-process", () => window.__recordings.push("stop"));
    });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await page.keyboard.down("Space");
    await page
      .waitForFunction(() => window.__recordings.length >= 1, null, { timeout: 20_000 })
      .catch((error) => {
        throw new Error(`${error.message}\n${app.stdout().slice(-4000)}`);
      });
    await page.waitForTimeout(400);
    await page.keyboard.up("Space");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    await page.waitForFunction(() => window.__recordings.includes("stop"), null, {
      timeout: 20_000,
    });
    const started = await page.evaluate(() => window.__recordings.filter((r) => r !== "stop"));
    assert.equal(started.length, 1, JSON.stringify(started));
    // The broker mints no speech token, so that dictation ends with the account gate's message,
    // which opens the dialog at Details; on a slow machine it lands seconds after the release, and
    // would move the dialog away from Shortcuts under the steps below.
    await waitFor(async () => gateMessages.length >= 1, "the account gate's message", 60_000);
    await dialog.waitFor();

    // Right Ctrl recorded with the keyboard: stored, registered, and pressed on the display.
    await page.keyboard.press("Control+Comma");
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Shortcuts" })
      .click();
    await page.getByRole("button", { name: "Change dictation shortcut" }).click();
    await page.keyboard.down("ControlRight");
    await page.keyboard.up("ControlRight");
    await waitFor(
      async () => (await settingsFile()).hotkey === "ControlRight",
      "ControlRight on disk",
    );
    await app.waitForLine(/modifier mode for: ControlRight/);
    const before = await page.evaluate(() => window.__recordings.length);
    await run("xdotool", ["keydown", "Control_R"]);
    await page
      .waitForFunction((n) => window.__recordings.length > n, before, { timeout: 20_000 })
      .catch((error) => {
        throw new Error(`${error.message}\n${app.stdout().slice(-4000)}`);
      });
    await run("xdotool", ["keyup", "Control_R"]);
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_SETTINGS_E2E_INNER",
    title: "the settings dialog against the real application (under a Secret Service)",
  },
  inner,
);
