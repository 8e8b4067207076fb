// Meeting sync between two real sondrel processes in the browser shell, each with a home of its own
// ("Desk A" and "Laptop B"), both signed in to one account through the keyring, against one
// `sondrel-peer desktop`: a meeting and its audio's computer travel, a rename goes out by the
// background pass; a reply cut after the service applied the changes keeps everything local; a
// computer killed during a slow fetch starts again on readable files and converges; a deletion
// reaches the other computer.
import assert from "node:assert/strict";
import { access, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  USER,
  brokerScript,
  openMain,
  startPeer,
  startSignedIn,
  storeCredential,
  underKeyring,
} from "./signed_in.mjs";
import { bridgeScript, invokeIn, launchChromium, silentWav, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURE = resolve(here, "../../tests/meetings/golden/meeting.pretty.json");

const exists = (path) =>
  access(path).then(
    () => true,
    () => false,
  );

function inner() {
  let scratch;
  let browser;
  let desktop;
  const apps = [];

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-meeting-sync-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    for (const app of apps) await app.stop();
    desktop?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // One computer: the process, its main window signed in with the page bridge loaded, and its
  // meetings folder.
  async function computer(name, home) {
    const app = await startSignedIn(
      { base: desktop.base },
      { opener: false, home, env: { COMPUTERNAME: name } },
    );
    apps.push(app);
    const page = await openMain(browser, app);
    await page.evaluate(await bridgeScript());
    const root = join(app.dataDir, "com.kavrint.sondrel", "meetings", USER);
    // The page syncs the meetings once after sign-in; its pass ends with the state file.
    await waitFor(() => exists(join(root, ".sync.json")), `${name}'s first pass`);
    const invoke = (command, args) => invokeIn(page, command, args);
    return {
      app,
      page,
      invoke,
      root,
      folder: (id) => join(root, id),
      stored: async (id) => JSON.parse(await readFile(join(root, id, "meeting.json"), "utf8")),
      state: () => readFile(join(root, ".sync.json"), "utf8"),
      sync: () => invoke("meetings_sync"),
    };
  }

  const control = async (faults) => {
    const url = `${desktop.base}/api/__peer/sync_meetings`;
    if (faults === undefined) {
      const read = await (await fetch(url)).json();
      assert.deepEqual(read.violations, [], "the client sent a body the service refuses");
      return read;
    }
    const posted = await fetch(url, { method: "POST", body: JSON.stringify(faults) });
    assert.equal(posted.status, 200);
    return undefined;
  };
  const rows = async () => (await control()).tables[USER] ?? {};
  // A slow reply with no delay: the request passes as it is, and the next fault is the next's.
  const asIs = { kind: "slow", delay_ms: 0 };

  test("two computers share their meetings, through a cut reply and a kill", async () => {
    await storeCredential();
    desktop = await startPeer("desktop", scratch, "desktop", { broker: brokerScript() });
    const [a, b] = await Promise.all([computer("Desk A"), computer("Laptop B")]);

    // A holds the fixture meeting and its audio.
    const fixture = JSON.parse(await readFile(FIXTURE, "utf8"));
    const id = fixture.id;
    await mkdir(a.folder(id), { recursive: true });
    await writeFile(join(a.folder(id), "meeting.json"), JSON.stringify(fixture, null, 2));
    await writeFile(join(a.folder(id), "audio.wav"), silentWav());

    assert.equal(await a.sync(), null);
    assert.equal((await a.stored(id)).audioDevice.name, "Desk A", "stamped with A");
    assert.equal(await b.sync(), null);
    assert.deepEqual(
      (await b.invoke("meetings_list")).map((item) => item.id),
      [id],
    );
    const detail = await b.invoke("meeting_get", { id });
    assert.equal(detail.audioElsewhere, "Desk A");
    assert.equal(detail.title, fixture.title);

    // B's rename goes out by the background pass 4 s later; A's pass brings it in.
    await b.invoke("meeting_set_title", { id, title: "Renamed on the laptop" });
    await waitFor(
      async () => (await rows())[id]?.meeting?.title === "Renamed on the laptop",
      "the rename at the service",
    );
    assert.equal(await a.sync(), null);
    assert.equal((await a.stored(id)).title, "Renamed on the laptop");

    // Four meetings made on A. The service applies their upload but the reply is cut mid-body:
    // the pass fails and A keeps every meeting and the state file of the last pass.
    const ids = [1, 2, 3, 4].map((n) => `4a5b6c7d-0000-4000-8000-00000000000${n}`);
    for (const [n, made] of ids.entries()) {
      const meeting = { ...fixture, id: made, title: `Meeting ${n + 1}` };
      meeting.updatedAtMs = fixture.updatedAtMs + n;
      await mkdir(a.folder(made), { recursive: true });
      await writeFile(join(a.folder(made), "meeting.json"), JSON.stringify(meeting, null, 2));
    }
    const stateBefore = await a.state();
    await control([asIs, { kind: "applied_cut" }]);
    await assert.rejects(a.sync());
    assert.equal(await a.state(), stateBefore);
    for (const made of ids) assert.equal((await a.stored(made)).id, made);
    assert.deepEqual(
      Object.keys(await rows()).filter((row) => ids.includes(row)),
      ids,
    );
    assert.equal(await a.sync(), null);
    assert.deepEqual(JSON.parse(await a.state()).synced, [...ids, id].sort());

    // B fetches them in groups of 3: the first group lands, the second stalls at the service, and
    // B is killed. Every document it left reads, and so does its state file.
    const sent = (await control()).requests;
    await control([asIs, asIs, { kind: "slow", delay_ms: 60_000 }]);
    const stalled = b.sync().catch(() => "killed");
    await waitFor(async () => (await control()).requests === sent + 3, "the slow fetch");
    await b.page.close();
    await b.app.kill();
    apps.splice(apps.indexOf(b.app), 1);
    assert.equal(await stalled, "killed");
    const left = (await readdir(b.root, { withFileTypes: true })).filter((e) => e.isDirectory());
    assert.deepEqual(left.map((e) => e.name).sort(), [...ids.slice(0, 3), id].sort());
    for (const entry of left) assert.equal((await b.stored(entry.name)).id, entry.name);
    JSON.parse(await b.state());

    // B starts again on its home; the next passes converge.
    const again = await computer("Laptop B", b.app.home);
    assert.equal(await again.sync(), null);
    assert.equal(await a.sync(), null);
    const service = await rows();
    const live = Object.keys(service).filter((row) => !service[row].deleted);
    assert.deepEqual(live, [...ids, id].sort());
    for (const side of [a, again]) {
      assert.deepEqual(JSON.parse(await side.state()).synced, live);
      for (const made of live) {
        const { title, updatedAtMs } = await side.stored(made);
        assert.deepEqual(
          { title, updatedAtMs },
          {
            title: service[made].meeting.title,
            updatedAtMs: service[made].meeting.updatedAtMs,
          },
        );
      }
    }

    // B's deletion goes out with its next pass; A's pass removes A's folder, audio and all.
    await again.invoke("meeting_delete", { id });
    assert.equal(await again.sync(), null);
    assert.equal((await rows())[id].deleted, true);
    assert.equal(await a.sync(), null);
    assert.equal(await exists(a.folder(id)), false);
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_MEETING_SYNC_E2E_INNER",
    title: "meeting sync between two real apps (under a Secret Service)",
  },
  inner,
);
