// The update prompts of the main window against the real sondrel in its browser shell, signed in
// as the account test does (the broker peer, gnome-keyring), with `sondrel-peer update`: the
// account menu's check that finds nothing, and a check that downloads 1.0.16 whose sidebar
// button is refused because the build does not run from a versioned install.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { launchChromium, sondrelExecutable, startSondrel } from "./support.mjs";
import { nothingNew, offer, skip, stopPeers } from "./update_peer.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const projectRoot = resolve(here, "../..");

const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";
const CREDENTIAL = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const ACCOUNT_STATE = {
  profile: { display_name: "Ada Lovelace", email: "ada@example.com" },
  identity: { provider: "google" },
  shared_data: { dictionary: [], snippets: [], notes: [] },
};
const JSON_HEADERS = { "Content-Type": "application/json" };

function runUnderKeyring() {
  test("the main window's update prompts (under a Secret Service)", { skip }, async () => {
    const env = { ...process.env, SONDREL_UPDATE_MAIN_E2E_INNER: "1" };
    delete env.NODE_TEST_CONTEXT;
    const inner = [
      join(projectRoot, "scripts/with-dictation-desktop"),
      process.execPath,
      "--test",
      "--test-reporter=tap",
      fileURLToPath(import.meta.url),
    ];
    const desktop = process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS;
    const args = desktop
      ? inner
      : [join(projectRoot, "scripts/with-test-desktop"), "bash", ...inner];
    const child = spawn("bash", args, { stdio: ["ignore", "pipe", "pipe"], env });
    let text = "";
    child.stdout.on("data", (chunk) => (text += chunk));
    child.stderr.on("data", (chunk) => (text += chunk));
    const code = await new Promise((settle) => child.once("exit", settle));
    assert.equal(code, 0, text);
    assert.match(text, /^# pass 2$/m, text);
    assert.match(text, /^# fail 0$/m, text);
  });
}

async function startBroker(scratch, name) {
  const script = join(scratch, `${name}.json`);
  const routes = [
    {
      method: "POST",
      path: "/api/account/get_account_state",
      replies: [{ headers: JSON_HEADERS, body: JSON.stringify(ACCOUNT_STATE) }],
    },
    {
      method: "POST",
      path: "/api/account/sync_account_data",
      replies: [{ headers: JSON_HEADERS, body: JSON.stringify({ records: [] }) }],
    },
  ];
  await writeFile(script, JSON.stringify({ credential: CREDENTIAL, user_id: USER, routes }));
  const peer = join(dirname(sondrelExecutable()), "tests/peers/sondrel-peer");
  const child = spawn(peer, ["broker", "--script", script], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((settle, fail) => {
    createInterface({ input: child.stdout }).once("line", settle);
    child.once("exit", (code) => fail(new Error(`the broker peer ended (${code})`)));
  });
  return { base: `http://127.0.0.1:${line.split(" ").pop()}`, stop: () => child.kill("SIGTERM") };
}

function inner() {
  let scratch;
  let browser;
  const running = [];

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-update-main-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    for (const { app, broker } of running) {
      if (app) await app.stop();
      broker?.stop();
    }
    stopPeers();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // The first part signs in through the browser stand-in; the later one restores the sign-in
  // from the keyring.
  async function open(name, updates, { signIn }) {
    const broker = await startBroker(scratch, name);
    const app = await startSondrel({
      env: {
        SONDREL_AUTH_URL: broker.base,
        SONDREL_API_URL: broker.base,
        SONDREL_UPDATE_URL: updates,
        SONDREL_BROWSER_URL_OPENER: join(here, "browser_stand_in.mjs"),
        DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
        ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "detect_leaks=0",
      },
    });
    running.push({ app, broker });
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.goto(app.address("main"));
    if (signIn) await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("button", { name: "Home" }).waitFor({ timeout: 60_000 });
    return { app, page };
  }

  test("the account menu's check that finds nothing says Up to date for 10 s", async () => {
    const { page } = await open("none", await nothingNew(scratch), { signIn: true });
    await page.getByRole("button", { name: /Ada/ }).first().click();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    await page.getByRole("button", { name: /Ada/ }).first().click();
    const note = page.locator(".update-menu-note", { hasText: "Up to date" });
    await note.waitFor({ timeout: 30_000 });
    const shownAt = Date.now();
    await page.locator(".update-menu-note").waitFor({ state: "detached", timeout: 15_000 });
    const gone = Date.now() - shownAt;
    assert.ok(gone > 8_000 && gone < 11_500, `the note went after ${gone} ms`);
    await page.close();
  });

  test("a downloaded update shows in the sidebar; its refused install shows for 4 s", async () => {
    const { page } = await open("offer", await offer(scratch, "main"), { signIn: false });
    await page.getByRole("button", { name: /Ada/ }).first().click();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    const nav = page.locator(".nav-update-button");
    await nav.waitFor({ timeout: 30_000 });
    assert.equal(await nav.textContent(), "Update to 1.0.16");
    await nav.click();
    await page
      .locator(".nav-update-button__label", { hasText: "Can’t restart right now" })
      .waitFor({ timeout: 30_000 });
    assert.match(
      (await nav.getAttribute("title")) ?? "",
      /not installed in a folder it can update/,
    );
    const refusedAt = Date.now();
    await page
      .locator(".nav-update-button__label", { hasText: "Update to 1.0.16" })
      .waitFor({ timeout: 10_000 });
    const shown = Date.now() - refusedAt;
    assert.ok(shown > 3_000 && shown < 5_500, `the failure showed for ${shown} ms`);
    await page.close();
  });
}

if (process.env.SONDREL_UPDATE_MAIN_E2E_INNER === "1") inner();
else runUnderKeyring();
