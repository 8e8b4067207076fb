// The update prompts against the real sondrel in its browser shell and `sondrel-peer update`,
// through the tray popover's tab (it needs no sign-in): a check that finds nothing, a check that
// downloads 1.0.16, two tabs checking at once, and an install refused because the program does
// not run from a versioned install.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { launchChromium, sondrelExecutable, startSondrel } from "./support.mjs";

const program = sondrelExecutable();
const build = dirname(program);
const keyDir = join(build, "updater-test-key");
const peerExe = join(build, "tests", "peers", "sondrel-peer");
const haveMinisign = (() => {
  try {
    execFileSync("minisign", ["-v"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();
const skip =
  !existsSync(join(keyDir, "minisign.key")) || !existsSync(peerExe) || !haveMinisign
    ? "needs a build with SONDREL_UPDATER_TEST_KEY=ON, sondrel-peer and minisign"
    : false;

let scratch;
let browser;
const peers = [];

function startPeer(script) {
  return new Promise((settle, fail) => {
    const child = spawn(peerExe, ["update", "--script", script], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    peers.push(child);
    createInterface({ input: child.stdout }).once("line", (line) => {
      const match = /^listening on (\d+)$/.exec(line);
      if (match) settle(Number(match[1]));
      else fail(new Error(`the peer said ${line}`));
    });
    child.once("exit", (code) => fail(new Error(`the peer ended with ${code}`)));
  });
}

async function peerRequests(address) {
  const response = await fetch(`${address}/__peer/requests`);
  return (await response.json()).requests;
}

// The peer offering 1.0.16: the build's program packed and signed with the build's test key.
// `delayMs` holds the package back so that two checks overlap.
async function offer(name, delayMs = 0) {
  const staging = join(scratch, name, "sondrel-1.0.16");
  await mkdir(staging, { recursive: true });
  await copyFile(program, join(staging, "sondrel"));
  execFileSync("chmod", ["755", join(staging, "sondrel")]);
  const pkg = join(scratch, `${name}.tgz`);
  execFileSync("tar", ["-czf", pkg, "-C", dirname(staging), "sondrel-1.0.16"]);
  execFileSync("minisign", ["-S", "-s", join(keyDir, "minisign.key"), "-m", pkg, "-t", "x"]);
  const signature = (await readFile(`${pkg}.minisig`)).toString("base64");
  const manifest = join(scratch, `${name}.json`);
  const script = join(scratch, `${name}.script.json`);
  await writeFile(manifest, "{}");
  await writeFile(
    script,
    JSON.stringify({
      files: { "/updates/linux.json": manifest, "/p/sondrel-1.0.16.tgz": pkg },
      file_delays_ms: { "/p/sondrel-1.0.16.tgz": delayMs },
    }),
  );
  const port = await startPeer(script);
  await writeFile(
    manifest,
    JSON.stringify({
      version: "1.0.16",
      platforms: {
        "linux-x86_64": { url: `http://127.0.0.1:${port}/p/sondrel-1.0.16.tgz`, signature },
      },
    }),
  );
  return `http://127.0.0.1:${port}`;
}

async function openTray(app) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 360, height: 420 });
  await page.goto(app.address("tray-popover"));
  await page.locator('[data-window-view="tray-popover"]').waitFor();
  return page;
}

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(join(tmpdir(), "sondrel-e2e-prompts-"));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const peer of peers) peer.kill("SIGTERM");
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test("a check that finds nothing says Up to date for 10 s", { skip }, async () => {
  const script = join(scratch, "none.script.json");
  await writeFile(
    script,
    JSON.stringify({
      routes: [{ method: "GET", path: "/updates/linux.json", replies: [{ status: 204 }] }],
    }),
  );
  const port = await startPeer(script);
  const app = await startSondrel({ env: { SONDREL_UPDATE_URL: `http://127.0.0.1:${port}` } });
  try {
    const tray = await openTray(app);
    const row = tray.locator(".tray-row");
    await row.click();
    await tray.locator(".tray-row__value", { hasText: "Up to date" }).waitFor();
    const shownAt = Date.now();
    await tray.locator(".tray-row__value").waitFor({ state: "detached", timeout: 15_000 });
    const gone = Date.now() - shownAt;
    assert.ok(gone > 9_000 && gone < 11_500, `the note went after ${gone} ms`);
    assert.equal(await row.textContent(), "Check for Updates…");
  } finally {
    await app.stop();
  }
});

test(
  "a check that downloads 1.0.16, from two tabs at once, fetches it once",
  { skip },
  async () => {
    const updates = await offer("good", 800);
    const app = await startSondrel({ env: { SONDREL_UPDATE_URL: updates } });
    try {
      const first = await openTray(app);
      const second = await openTray(app);
      await Promise.all([first.locator(".tray-row").click(), second.locator(".tray-row").click()]);
      for (const tray of [first, second]) {
        const button = tray.locator(".tray-update-button");
        await button.waitFor({ timeout: 30_000 });
        assert.equal(await button.textContent(), "Update and Restart1.0.16");
        assert.equal(await tray.locator(".tray-row").count(), 0);
      }
      const gets = (await peerRequests(updates)).filter(
        (r) => r.method === "GET" && r.target.startsWith("/p/sondrel-1.0.16.tgz"),
      );
      assert.equal(gets.length, 1);

      // The program runs from the build folder, not from a versioned install.
      await first.locator(".tray-update-button").click();
      await first
        .locator(".tray-update-button__text", { hasText: "Can’t restart right now" })
        .waitFor({ timeout: 30_000 });
      const why = await first.locator(".tray-update-button").getAttribute("title");
      assert.match(why ?? "", /not installed in a folder it can update/);
      // Still pending: a freshly opened tab offers it again.
      const third = await openTray(app);
      await third.locator(".tray-update-button").waitFor();
      assert.equal(await third.locator(".tray-update-button__version").textContent(), "1.0.16");
    } finally {
      await app.stop();
    }
  },
);
