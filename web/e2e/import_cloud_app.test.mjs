// A recording imported in "cloud" mode by the real sondrel in the browser shell, signed in through
// the keyring against one `sondrel-peer desktop` whose meeting API takes the uploads: a 30 s m4a
// goes up as it is, a 30 s mp4 with a video track as a FLAC copy of its "audio.wav"; each ends
// "done" with the scripted speakers and turns. Then a 401 with a message, a drop in the middle of
// the upload and a cancel during a throttled one each end as they should, the next import
// starting each time (so the slot was emptied) and no "upload.flac" left behind.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { access, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import {
  CAPABILITY,
  USER,
  brokerScript,
  openMain,
  startPeer,
  startSignedIn,
  storeCredential,
  underKeyring,
} from "./signed_in.mjs";
import { bridgeScript, invokeIn, launchChromium, waitFor } from "./support.mjs";

const run = promisify(execFile);
const exists = (path) =>
  access(path).then(
    () => true,
    () => false,
  );
const sha256 = async (path) =>
  createHash("sha256")
    .update(await readFile(path))
    .digest("hex");

const TRANSCRIPT = {
  speakers: ["A", "B"],
  turns: [
    { speakerId: "A", start: 0, end: 12.5, text: "Welcome to the call." },
    { speakerId: "B", start: 12.5, end: 29, text: "Thanks for having me." },
  ],
};
const UNREACHABLE = "Couldn't reach cloud transcription. Check your connection and try again.";

function inner() {
  let scratch;
  let browser;
  let desktop;
  let app;

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-import-cloud-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    desktop?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test("cloud imports: an m4a as it is, an mp4 as FLAC, then a refusal, a drop and a cancel", async () => {
    const bodies = join(scratch, "bodies");
    await mkdir(bodies);
    const m4a = join(scratch, "call.m4a");
    const mp4 = join(scratch, "screen.mp4");
    const voice = "sine=frequency=220:duration=30";
    await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", voice, "-c:a", "aac", m4a]);
    await run("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=96x64:rate=5:duration=30",
      "-f",
      "lavfi",
      "-i",
      voice,
      "-shortest",
      "-c:v",
      "mpeg4",
      "-c:a",
      "aac",
      mp4,
    ]);

    await storeCredential();
    const meetings = {
      transcript: TRANSCRIPT,
      folder: bodies,
      faults: [
        { route: "transcribe", attempt: 3, status: 401, message: "Sign in again, please." },
        { route: "transcribe", attempt: 4, drop_after_bytes: 20_000 },
        { route: "transcribe", attempt: 5, read_rate: 4_000 },
      ],
    };
    desktop = await startPeer("desktop", scratch, "desktop", {
      broker: brokerScript(),
      speech: { api: { capabilities: [CAPABILITY], meetings } },
    });
    app = await startSignedIn({ base: desktop.base }, { opener: false });
    const page = await openMain(browser, app);
    await page.evaluate(await bridgeScript());
    await page.evaluate(async () => {
      window.importEvents = [];
      for (const name of ["import-progress", "import-finished"]) {
        await window.SondrelBridge.bridge().listen(name, (event) =>
          window.importEvents.push({ name, ...event.payload }),
        );
      }
    });
    const root = join(app.dataDir, "com.kavrint.sondrel", "meetings", USER);
    const stored = async (id) => JSON.parse(await readFile(join(root, id, "meeting.json"), "utf8"));
    const events = (id) =>
      page.evaluate(
        (meetingId) => window.importEvents.filter((e) => e.meetingId === meetingId),
        id,
      );

    // Starts an import and waits for its end: its events and its meeting.
    const importFile = async (path, { whileUploading } = {}) => {
      const id = await invokeIn(page, "import_audio_start", { path, mode: "cloud" });
      if (whileUploading) {
        await waitFor(
          async () => (await events(id)).some((e) => e.phase === "uploading"),
          "the upload's start",
        );
        await whileUploading(id);
      }
      const finished = await waitFor(
        async () => (await events(id)).find((e) => e.name === "import-finished"),
        "the import's end",
        120_000,
      );
      assert.equal(await exists(join(root, id, "upload.flac")), false, "no upload.flac is left");
      return { id, outcome: finished.outcome, events: await events(id), meeting: await stored(id) };
    };

    const done = async (path) => {
      const result = await importFile(path);
      assert.equal(result.outcome, "done", result.meeting.statusMessage);
      const phases = result.events.filter((e) => e.name === "import-progress").map((e) => e.phase);
      assert.equal(phases[0], "preparing");
      const decoded = result.events.filter((e) => e.phase === "preparing").at(-1);
      assert.equal(decoded.doneSeconds, 30);
      assert.ok(phases.includes("uploading"));
      assert.equal(phases.at(-1), "cloud");
      assert.equal(result.meeting.status, "ready");
      assert.deepEqual(result.meeting.speakers, [
        { id: "A", name: null },
        { id: "B", name: null },
      ]);
      assert.deepEqual(
        result.meeting.turns.map((t) => t.text),
        TRANSCRIPT.turns.map((t) => t.text),
      );
      return result;
    };

    // The m4a's own bytes went up.
    await done(m4a);
    assert.equal(await sha256(join(bodies, "transcribe.bin")), await sha256(m4a));

    // The mp4 went up as FLAC whose samples are the meeting's recording.
    const video = await done(mp4);
    const upload = join(bodies, "transcribe.bin");
    await run("flac", ["-s", "-t", upload]);
    const raw = join(scratch, "decoded.raw");
    await run("flac", [
      "-s",
      "-d",
      "-f",
      "--force-raw-format",
      "--endian=little",
      "--sign=signed",
      "-o",
      raw,
      upload,
    ]);
    const wav = await readFile(join(root, video.id, "audio.wav"));
    assert.ok((await readFile(raw)).equals(wav.subarray(44)), "the FLAC decodes to audio.wav");

    // A refusal with a message, then a drop in the middle of the body.
    const refused = await importFile(m4a);
    assert.equal(refused.outcome, "failed");
    assert.equal(refused.meeting.status, "failed");
    assert.equal(refused.meeting.statusMessage, "Sign in again, please.");
    const dropped = await importFile(m4a);
    assert.equal(dropped.outcome, "failed");
    assert.equal(dropped.meeting.statusMessage, UNREACHABLE);

    // A cancel while the service reads slowly.
    const cancelled = await importFile(m4a, {
      whileUploading: (id) => invokeIn(page, "import_audio_cancel", { meetingId: id }),
    });
    assert.equal(cancelled.outcome, "cancelled");
    assert.equal(cancelled.meeting.status, "stopped");
    assert.equal(cancelled.meeting.statusMessage, "Stopped before the transcript was ready.");
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_IMPORT_CLOUD_E2E_INNER",
    title: "cloud import in the real app (under a Secret Service)",
  },
  inner,
);
