// Self-update through the real application: sondrel runs in its browser shell from a versioned
// install in a temporary folder, the update peer offers 1.0.16 (the same program plus a marker,
// signed with the build's test key), and update_check then update_install go through the page's
// bridge. The process restarts into versions/1.0.16 and the version it replaced stays.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import {
  copyFile,
  mkdir,
  mkdtemp,
  readFile,
  readlink,
  rm,
  symlink,
  writeFile,
} from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import {
  invokeIn,
  launchChromium,
  openBridgePage,
  sondrelExecutable,
  startSondrel,
} from "./support.mjs";

// The build's program, before a test points SONDREL_EXE at its install.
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

// Starts `sondrel-peer update` on `script`; resolves with its port.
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

async function invokeFrom(address, command) {
  const page = await openBridgePage(browser, address);
  try {
    return await invokeIn(page, command);
  } finally {
    await page.close();
  }
}

// A versioned install of this build's program as 1.0.15 under `root`.
async function versionedInstall(root) {
  await mkdir(join(root, "versions", "1.0.15"), { recursive: true });
  await copyFile(program, join(root, "versions", "1.0.15", "sondrel"));
  execFileSync("chmod", ["755", join(root, "versions", "1.0.15", "sondrel")]);
  await symlink("versions/1.0.15", join(root, "current"));
}

// The peer offering 1.0.16 from `folder` (the package's top folder, "sondrel-1.0.16"), packed
// and signed with the build's test key; resolves with the update address.
async function offer(name, folder) {
  const pkg = join(scratch, `${name}.tgz`);
  execFileSync("tar", ["-czf", pkg, "-C", dirname(folder), "sondrel-1.0.16"]);
  execFileSync("minisign", [
    "-S",
    "-s",
    join(keyDir, "minisign.key"),
    "-m",
    pkg,
    "-t",
    "sondrel 1.0.16",
  ]);
  const signature = (await readFile(`${pkg}.minisig`)).toString("base64");
  const manifest = join(scratch, `${name}.json`);
  const script = join(scratch, `${name}.script.json`);
  await writeFile(manifest, "{}");
  await writeFile(
    script,
    JSON.stringify({ files: { "/updates/linux.json": manifest, "/p/sondrel-1.0.16.tgz": pkg } }),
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

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(join(tmpdir(), "sondrel-e2e-update-"));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const peer of peers) peer.kill("SIGTERM");
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test("update_check and update_install restart the app into the new version", { skip }, async () => {
  const root = join(scratch, "app");
  await versionedInstall(root);
  // The package: the same program, plus a marker that only the new version's folder has.
  const staging = join(scratch, "package", "sondrel-1.0.16");
  await mkdir(staging, { recursive: true });
  await copyFile(program, join(staging, "sondrel"));
  execFileSync("chmod", ["755", join(staging, "sondrel")]);
  await writeFile(join(staging, "marker"), "1.0.16\n");
  const updates = await offer("good", staging);

  process.env.SONDREL_EXE = join(root, "current", "sondrel");
  const app = await startSondrel({ env: { SONDREL_UPDATE_URL: updates } });
  try {
    const exe = () => readlink(`/proc/${app.pid}/exe`);
    assert.equal(await exe(), join(root, "versions", "1.0.15", "sondrel"));
    const firstMain = app.address("main");

    assert.deepEqual(await invokeFrom(firstMain, "update_check"), {
      version: "1.0.16",
      notes: null,
    });
    // The reply may or may not arrive before the process is replaced.
    await invokeFrom(firstMain, "update_install").catch(() => {});

    await app.waitForLine(/\[Updater\] installing 1\.0\.16/);
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline) {
      const now = await exe().catch(() => "");
      if (
        now === join(root, "versions", "1.0.16", "sondrel") &&
        app.address("main") !== firstMain
      ) {
        break;
      }
      await new Promise((settle) => setTimeout(settle, 200));
    }
    assert.equal(await exe(), join(root, "versions", "1.0.16", "sondrel"), app.stderr());
    assert.notEqual(app.address("main"), firstMain, "the new process announces its windows");
    assert.equal(await readlink(join(root, "current")), "versions/1.0.16");
    assert.ok(
      existsSync(join(root, "versions", "1.0.15", "sondrel")),
      "the replaced version stays",
    );
    assert.equal(await readFile(join(root, "current", "marker"), "utf8"), "1.0.16\n");

    assert.equal(await invokeFrom(app.address("main"), "update_ready"), null);
  } finally {
    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
  }
});

test("a package without the program fails to install and stays pending", { skip }, async () => {
  const root = join(scratch, "app-bad");
  await versionedInstall(root);
  const staging = join(scratch, "bad-package", "sondrel-1.0.16");
  await mkdir(staging, { recursive: true });
  await writeFile(join(staging, "marker"), "no program here\n");
  const updates = await offer("bad", staging);

  process.env.SONDREL_EXE = join(root, "current", "sondrel");
  const app = await startSondrel({ env: { SONDREL_UPDATE_URL: updates } });
  try {
    const pending = { version: "1.0.16", notes: null };
    assert.deepEqual(await invokeFrom(app.address("main"), "update_check"), pending);
    await assert.rejects(invokeFrom(app.address("main"), "update_install"), (error) => {
      assert.match(String(error?.message ?? error), /invalid updater binary format/);
      return true;
    });
    assert.equal(await readlink(join(root, "current")), "versions/1.0.15");
    assert.equal(
      await readlink(`/proc/${app.pid}/exe`),
      join(root, "versions", "1.0.15", "sondrel"),
    );
    assert.deepEqual(await invokeFrom(app.address("main"), "update_ready"), pending);
  } finally {
    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
  }
});
