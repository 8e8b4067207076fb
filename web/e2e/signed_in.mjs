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

// The broker's script: the session user USER with CREDENTIAL, `accountState` as the account
// state (or `accountReplies`, the account-state replies in turn, the last one repeated), an empty
// reply to every sync unless `keepsRecords` (then the peer keeps what is synced), `routes`
// scripted after those, and `fields` added.
export function brokerScript({
  accountState = ACCOUNT_STATE,
  accountReplies = [{ headers: JSON_HEADERS, body: JSON.stringify(accountState) }],
  keepsRecords = false,
  routes: extraRoutes = [],
  fields = {},
} = {}) {
  const routes = [
    { method: "POST", path: "/api/account/get_account_state", replies: accountReplies },
  ];
  if (!keepsRecords) {
    routes.push({
      method: "POST",
      path: "/api/account/sync_account_data",
      replies: [{ headers: JSON_HEADERS, body: JSON.stringify({ records: [] }) }],
    });
  }
  routes.push(...extraRoutes);
  return { credential: CREDENTIAL, user_id: USER, routes, ...fields };
}

// The capability the broker peer hands out for USER, which the api peer is told to accept.
const base64url = (text) => Buffer.from(text).toString("base64url");
export const CAPABILITY = [
  base64url('{"alg":"peer"}'),
  base64url(JSON.stringify({ sub: USER })),
  base64url("peer-signature"),
].join(".");

// Starts `sondrel-peer KIND` with `script` written to `scratch`/`name`.json. Resolves with the
// peer's port and base address, the requests it has recorded so far, and its stop.
export async function startPeer(kind, scratch, name, script) {
  const file = join(scratch, `${name}.json`);
  await writeFile(file, JSON.stringify(script));
  const child = spawn(peerExecutable(), [kind, "--script", file], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((settle, fail) => {
    createInterface({ input: child.stdout }).once("line", settle);
    child.once("exit", (code) => fail(new Error(`the ${kind} peer ended (${code})`)));
  });
  const port = line.split(" ").pop();
  const base = `http://127.0.0.1:${port}`;
  return {
    port,
    base,
    requests: async () => (await (await fetch(`${base}/__peer/requests`)).json()).requests,
    stop: () => child.kill("SIGTERM"),
  };
}

// Starts `sondrel-peer broker` with brokerScript(`options`) as `name`.json in `scratch`. Resolves
// with the peer's base address and its stop.
export async function startBroker(scratch, { name = "broker", ...options } = {}) {
  const peer = await startPeer("broker", scratch, name, brokerScript(options));
  return { base: peer.base, stop: peer.stop };
}

// The application's keyring entry, where a signed-in session keeps its credential.
export const KEYRING_SERVICE = "did.avudadorived.oreriv-avuz.u1";

// Puts CREDENTIAL in the session's keyring as a sign-in would have left it.
export async function storeCredential() {
  const child = spawn(
    "secret-tool",
    ["store", "--label=Sondrel", "service", KEYRING_SERVICE, "account", "account"],
    { stdio: ["pipe", "inherit", "inherit"] },
  );
  child.stdin.end(CREDENTIAL);
  const code = await new Promise((settle) => child.once("exit", settle));
  if (code !== 0) throw new Error(`secret-tool store ended with ${code}`);
}

// Starts sondrel against `broker` and the session's keyring, with `env` added; without `opener`
// it has no URL opener, so it can only restore a sign-in from the keyring. `home` starts it again
// on a killed run's home.
export function startSignedIn(broker, { env = {}, opener = true, home } = {}) {
  return startSondrel({
    home,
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
