// The real sondrel signed in, for the end-to-end tests of the main window: the broker peer stands
// in for the account service, gnome-keyring keeps the credential, and the URL opener runs
// browser_stand_in.mjs, which follows the sign-in page to the app's loopback listener.
//
// The credential store needs a Secret Service: a test file hands its tests to `underKeyring`,
// which runs the file again under scripts/with-dictation-desktop (gnome-keyring), inside
// scripts/with-test-desktop when there is no display and session bus yet.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { sondrelExecutable, startSondrel } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const projectRoot = resolve(here, "../..");

export const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const CREDENTIAL = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
export const ACCOUNT_STATE = {
  profile: { display_name: "Ada Lovelace", email: "ada@example.com" },
  identity: { provider: "google" },
  shared_data: { dictionary: [], snippets: [], notes: [] },
};
export const JSON_HEADERS = { "Content-Type": "application/json" };

// With `variable` set to "1" (the inner run) registers the tests of `inner`; else one test,
// `title`, that runs `file` (the test's import.meta.url) again under the keyring and passes when
// the inner run's TAP summary matches `passes` and shows no failure.
export function underKeyring(
  { file, variable, title, passes = /^# pass [1-9]/m, skip = false },
  inner,
) {
  if (process.env[variable] === "1") {
    inner();
    return;
  }
  test(title, { skip }, async () => {
    // The runner's own variables would make the inner run report to this one and run nothing.
    const env = { ...process.env, [variable]: "1" };
    delete env.NODE_TEST_CONTEXT;
    const command = [
      join(projectRoot, "scripts/with-dictation-desktop"),
      process.execPath,
      "--test",
      "--test-reporter=tap",
      fileURLToPath(file),
    ];
    // The keyring needs a session bus; outside a test desktop the test makes one.
    const desktop = process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS;
    const args = desktop
      ? command
      : [join(projectRoot, "scripts/with-test-desktop"), "bash", ...command];
    const child = spawn("bash", args, { stdio: ["ignore", "pipe", "pipe"], env });
    let text = "";
    child.stdout.on("data", (chunk) => (text += chunk));
    child.stderr.on("data", (chunk) => (text += chunk));
    const code = await new Promise((settle) => child.once("exit", settle));
    assert.equal(code, 0, text);
    assert.match(text, passes, text);
    assert.match(text, /^# fail 0$/m, text);
  });
}

// SONDREL_PEER_EXE, else the sondrel-peer of the build that sondrel comes from.
export function peerExecutable() {
  if (process.env.SONDREL_PEER_EXE) return process.env.SONDREL_PEER_EXE;
  return join(dirname(sondrelExecutable()), "tests/peers/sondrel-peer");
}

// Starts `sondrel-peer broker` with its script in `scratch` as `name`.json: the session user USER
// with CREDENTIAL, `accountState` as the account state, an empty reply to every sync unless
// `keepsRecords` (then the peer keeps what is synced), `routes` scripted after those, and `fields`
// added to the script. Resolves with the peer's base address and its stop.
export async function startBroker(
  scratch,
  {
    name = "broker",
    accountState = ACCOUNT_STATE,
    keepsRecords = false,
    routes: extraRoutes = [],
    fields = {},
  } = {},
) {
  const script = join(scratch, `${name}.json`);
  const routes = [
    {
      method: "POST",
      path: "/api/account/get_account_state",
      replies: [{ headers: JSON_HEADERS, body: JSON.stringify(accountState) }],
    },
  ];
  if (!keepsRecords) {
    routes.push({
      method: "POST",
      path: "/api/account/sync_account_data",
      replies: [{ headers: JSON_HEADERS, body: JSON.stringify({ records: [] }) }],
    });
  }
  routes.push(...extraRoutes);
  await writeFile(
    script,
    JSON.stringify({ credential: CREDENTIAL, user_id: USER, routes, ...fields }),
  );
  const child = spawn(peerExecutable(), ["broker", "--script", script], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((settle, fail) => {
    createInterface({ input: child.stdout }).once("line", settle);
    child.once("exit", (code) => fail(new Error(`the broker peer ended (${code})`)));
  });
  return { base: `http://127.0.0.1:${line.split(" ").pop()}`, stop: () => child.kill("SIGTERM") };
}

// Starts sondrel against `broker` and the session's keyring, with `env` added; without `opener`
// it has no URL opener, so it can only restore a sign-in from the keyring.
export function startSignedIn(broker, { env = {}, opener = true } = {}) {
  return startSondrel({
    env: {
      SONDREL_AUTH_URL: broker.base,
      SONDREL_API_URL: broker.base,
      ...(opener ? { SONDREL_BROWSER_URL_OPENER: join(here, "browser_stand_in.mjs") } : {}),
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "detect_leaks=0",
      ...env,
    },
  });
}

// A new page on the app's main window at 1100 × 760; with `signIn` it signs in through the
// browser stand-in, else the sign-in comes from the keyring. Resolves once the signed-in frame
// shows.
export async function openMain(browser, app, { signIn = false } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.goto(app.address("main"));
  if (signIn) await page.getByRole("button", { name: "Continue with Google" }).click();
  await page.getByRole("button", { name: "Home" }).waitFor({ timeout: 60_000 });
  return page;
}
