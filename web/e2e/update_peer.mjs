// `sondrel-peer update` for the end-to-end tests of the update prompts: an update server that
// answers nothing new, or offers 1.0.16 as the build's own program, packed and signed with the
// build's test key.
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { copyFile, mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

import { sondrelExecutable } from "./support.mjs";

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
export const skip =
  !existsSync(join(keyDir, "minisign.key")) || !existsSync(peerExe) || !haveMinisign
    ? "needs a build with SONDREL_UPDATER_TEST_KEY=ON, sondrel-peer and minisign"
    : false;

const peers = [];

export const stopPeers = () => {
  for (const peer of peers) peer.kill("SIGTERM");
};

export function startPeer(script) {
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

export async function peerRequests(address) {
  const response = await fetch(`${address}/__peer/requests`);
  return (await response.json()).requests;
}

// The peer offering 1.0.16: the build's program packed and signed with the build's test key.
// `delayMs` holds the package back so that two checks overlap.
export async function offer(scratch, name, delayMs = 0) {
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

// The peer answering the manifest with 204: no update.
export async function nothingNew(scratch) {
  const script = join(scratch, "none.script.json");
  await writeFile(
    script,
    JSON.stringify({
      routes: [{ method: "GET", path: "/updates/linux.json", replies: [{ status: 204 }] }],
    }),
  );
  return `http://127.0.0.1:${await startPeer(script)}`;
}
