// Importing a recording file into a meeting transcribed on this computer, against the real sondrel
// in its browser shell, signed in through the keyring, with the local engine set up to "ready"
// from a small test pack: one `sondrel-peer mirror` serves it, and its runtime is the stand-in
// model server, which answers the speech requests with scripted texts and records every request.
// A page drives the import through the bridge and follows its events. The fixtures (a 95 s mp4
// with espeak-ng speech and a video track, a 10-minute tone) are made with ffmpeg at test time.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { access, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import {
  USER,
  openMain,
  startBroker,
  startPeer,
  startSignedIn,
  storeCredential,
  underKeyring,
} from "./signed_in.mjs";
import { bridgeScript, invokeIn, launchChromium, sondrelExecutable, waitFor } from "./support.mjs";

const run = promisify(execFile);

const PACK = "t-clean";
const UNREADABLE = "Sondrel can't read that file. Try an m4a, mp3, wav, or mp4 recording.";
const ANOTHER = "Another recording is already importing.";
const RATE = 16_000;
const SPOKEN_SECONDS = 95;
// The speech model answers the speed check first, then each piece in turn; the last reply repeats,
// slowed so that a long import is still running when the test interrupts it.
const SPEECH_REPLIES = [
  { content: "Ask not what your country can do for you" },
  { content: "The budget meeting starts now." },
  { content: "Sales grew in the second quarter." },
  { content: "We hire two engineers in May." },
  { content: "Questions go to the list." },
  { content: "That is all for today." },
  { content: "A later piece.", delay_ms: 400 },
];
// The text model's warm-up and writing check want forty words.
const CLEANUP_REPLIES = [{ content: Array(40).fill("word").join(" ") }];
// Spoken at these offsets (seconds) into the 95 s recording, with silence around them.
const SENTENCES = [
  [2, "Good morning everyone, this is the budget meeting."],
  [24, "Our sales grew in the second quarter."],
  [47, "We plan to hire two engineers in May."],
  [71, "Please send your questions to the list."],
];

const exists = (path) =>
  access(path).then(
    () => true,
    () => false,
  );

// Sample rate, channels and length in samples of an audio file's first stream, by ffprobe.
async function probe(path) {
  const { stdout } = await run("ffprobe", [
    "-v",
    "error",
    "-select_streams",
    "a:0",
    "-show_entries",
    "stream=sample_rate,channels,codec_name,duration_ts",
    "-of",
    "json",
    path,
  ]);
  const [stream] = JSON.parse(stdout).streams;
  return {
    codec: stream.codec_name,
    rate: Number(stream.sample_rate),
    channels: stream.channels,
    samples: Number(stream.duration_ts),
  };
}

// The WAV inside one recorded speech request: its format and sample count from its header.
function requestWav(request) {
  const body = JSON.parse(request.body);
  const parts = body.messages.flatMap((message) =>
    Array.isArray(message.content) ? message.content : [],
  );
  const audio = parts.find((part) => part.type === "input_audio");
  const wav = Buffer.from(audio.input_audio.data, "base64");
  assert.equal(wav.toString("latin1", 0, 4), "RIFF");
  assert.equal(wav.toString("latin1", 36, 40), "data");
  return {
    channels: wav.readUInt16LE(22),
    rate: wav.readUInt32LE(24),
    bits: wav.readUInt16LE(34),
    samples: wav.readUInt32LE(40) / 2,
  };
}

async function makeFixtures(folder) {
  const voices = [];
  for (const [i, [, text]] of SENTENCES.entries()) {
    const file = join(folder, `sentence-${i}.wav`);
    await run("espeak-ng", ["-w", file, text]);
    voices.push(file);
  }
  const speech = join(folder, "Budget review.mp4");
  const inputs = voices.flatMap((file) => ["-i", file]);
  const delays = SENTENCES.map(([at], i) => `[${i + 1}:a]adelay=${at * 1000}:all=1[v${i}]`);
  const mix = `${SENTENCES.map((_, i) => `[v${i}]`).join("")}amix=inputs=${SENTENCES.length}:normalize=0,apad,atrim=0:${SPOKEN_SECONDS}[a]`;
  await run("ffmpeg", [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    `testsrc2=size=160x120:rate=10:duration=${SPOKEN_SECONDS}`,
    ...inputs,
    "-filter_complex",
    [...delays, mix].join(";"),
    "-map",
    "0:v",
    "-map",
    "[a]",
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-c:a",
    "aac",
    "-ar",
    "44100",
    "-ac",
    "2",
    speech,
  ]);
  // Ten minutes of a steady tone: ten full pieces, long enough to interrupt.
  const long = join(folder, "Long call.mp3");
  await run("ffmpeg", [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:sample_rate=44100:duration=600",
    "-c:a",
    "libmp3lame",
    "-b:a",
    "64k",
    long,
  ]);
  const text = join(folder, "notes.mp3");
  await writeFile(text, "These are meeting notes, not a recording.\n".repeat(200));
  return { speech, long, text };
}

function inner() {
  let scratch;
  let browser;
  let broker;
  let mirror;
  let hosts;
  let fixtures;
  let pack;
  let record;
  let app;

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-import-e2e-"));
    browser = await launchChromium();
    fixtures = await makeFixtures(scratch);
    record = join(scratch, "speech-record.json");
    const made = await run(join(dirname(sondrelExecutable()), "tests/sondrel-test-offline-pack"), [
      join(scratch, "pack"),
      JSON.stringify({ record, replies: SPEECH_REPLIES }),
      JSON.stringify({ replies: CLEANUP_REPLIES }),
    ]);
    pack = JSON.parse(made.stdout);
    await storeCredential();
    broker = await startBroker(scratch);
    mirror = await startPeer("mirror", scratch, "mirror", { files: pack.mirror_files });
    // The model hub, the runtime releases and the raw-file host: nothing is asked of them.
    hosts = await startPeer("mirror", scratch, "hosts", { files: [] });
  });

  after(async () => {
    await browser?.close();
    if (app) await app.stop();
    broker?.stop();
    mirror?.stop();
    hosts?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // Starts sondrel (again on `home`), opens its main window with the bridge, records the import
  // events, and sets the local engine up to "ready".
  async function startReady(home) {
    app = await startSignedIn(broker, {
      opener: false,
      home,
      env: {
        SONDREL_SPEECH_URL: broker.base.replace("http:", "ws:"),
        SONDREL_UPDATE_URL: broker.base,
        SONDREL_IP_LOCATION_URL: broker.base,
        SONDREL_MODEL_MIRROR_URL: mirror.base,
        SONDREL_MODEL_HUB_URL: hosts.base,
        SONDREL_RUNTIME_RELEASES_URL: hosts.base,
        SONDREL_RAW_FILES_URL: hosts.base,
        SONDREL_TEST_OFFLINE_CATALOG: pack.catalog,
      },
    });
    const page = await openMain(browser, app);
    await page.evaluate(await bridgeScript());
    await page.evaluate(async () => {
      window.__imports = [];
      const bridge = window.SondrelBridge.bridge();
      const keep = (name) => (event) =>
        window.__imports.push({
          name,
          ...(typeof event.payload === "string" ? JSON.parse(event.payload) : event.payload),
        });
      await bridge.listen("import-progress", keep("progress"));
      await bridge.listen("import-finished", keep("finished"));
    });
    const invoke = (command, args) => invokeIn(page, command, args);
    await invoke("offline_initialize");
    await invoke("offline_start", { pack: PACK, download: true });
    const status = await waitFor(
      async () => {
        const now = await invoke("offline_status");
        return ["ready", "failed", "off"].includes(now.phase) ? now : null;
      },
      "the local engine to settle",
      240_000,
    );
    assert.equal(status.phase, "ready", JSON.stringify(status));
    const root = join(app.dataDir, "com.kavrint.sondrel", "meetings", USER);
    return {
      page,
      invoke,
      folder: (id) => join(root, id),
      stored: async (id) => JSON.parse(await readFile(join(root, id, "meeting.json"), "utf8")),
      events: (id) =>
        page.evaluate((meetingId) => window.__imports.filter((e) => e.meetingId === meetingId), id),
      // Resolves with the import's "import-finished" outcome.
      finished: (id) =>
        waitFor(
          async () =>
            (await page.evaluate(
              (meetingId) =>
                window.__imports.find((e) => e.name === "finished" && e.meetingId === meetingId),
              id,
            )) ?? null,
          `the import of ${id} to finish`,
          240_000,
        ).then((event) => event.outcome),
      // Resolves once the import has reported a first transcribed piece.
      underway: (id) =>
        waitFor(
          () =>
            page.evaluate(
              (meetingId) =>
                window.__imports.some(
                  (e) => e.name === "progress" && e.meetingId === meetingId && e.doneSeconds > 0,
                ),
              id,
            ),
          `a first piece of ${id}`,
          240_000,
        ),
    };
  }

  const speechRequests = async () => {
    if (!(await exists(record))) return [];
    return JSON.parse(await readFile(record, "utf8")).requests.filter(
      (request) => request.target === "/v1/chat/completions",
    );
  };

  // The recording left in a meeting's folder: a readable 16 kHz mono WAV whose header covers
  // every sample written.
  async function readableRecording(folder) {
    const wav = join(folder, "audio.wav");
    const bytes = await readFile(wav);
    const found = await probe(wav);
    assert.deepEqual([found.codec, found.rate, found.channels], ["pcm_s16le", RATE, 1]);
    assert.equal(bytes.readUInt32LE(4), bytes.length - 8, "the RIFF size");
    assert.equal(found.samples * 2 + 44, bytes.length, "the data size");
    return found.samples;
  }

  test("a 95 s video becomes a transcribed meeting; cancel, refusals, quit and kill", async () => {
    let computer = await startReady();
    const { invoke } = computer;

    // The import: scripted turns in time order, one request per piece, the recording kept.
    const before = (await speechRequests()).length;
    const id = await invoke("import_audio_start", { path: fixtures.speech, mode: "local" });
    assert.match(id, /^[0-9a-f-]{36}$/);
    // The meeting exists as soon as the start has answered.
    assert.equal((await computer.stored(id)).source, "import");
    assert.equal(await computer.finished(id), "done");
    const events = await computer.events(id);
    const progress = events.filter((e) => e.name === "progress");
    assert.deepEqual(progress[0], {
      name: "progress",
      meetingId: id,
      phase: "transcribing",
      doneSeconds: 0,
      durationSeconds: SPOKEN_SECONDS,
      paused: false,
    });
    assert.ok(progress.every((e) => e.phase === "transcribing" && e.paused === false));
    const done = progress.map((e) => e.doneSeconds);
    assert.deepEqual(
      done,
      [...done].sort((a, b) => a - b),
      "progress only moves forward",
    );
    assert.equal(done.at(-1), SPOKEN_SECONDS);

    const meeting = await computer.stored(id);
    assert.equal(meeting.title, "Budget review");
    assert.equal(meeting.status, "ready");
    assert.equal(meeting.source, "import");
    assert.equal(meeting.engine, "local");
    const asked = (await speechRequests()).slice(before);
    assert.ok(asked.length >= 2, `${asked.length} pieces`);
    assert.deepEqual(
      meeting.turns.map((turn) => turn.text),
      SPEECH_REPLIES.slice(before, before + asked.length).map((reply) => reply.content),
    );
    // The pieces follow each other without a gap; each request carries exactly its piece.
    let reached = 0;
    for (const [i, turn] of meeting.turns.entries()) {
      assert.equal(turn.start, reached);
      assert.ok(turn.end > turn.start);
      const wav = requestWav(asked[i]);
      assert.deepEqual([wav.rate, wav.channels, wav.bits], [RATE, 1, 16]);
      assert.equal(wav.samples, Math.round((turn.end - turn.start) * RATE));
      reached = turn.end;
    }
    const samples = await readableRecording(computer.folder(id));
    assert.equal(samples, Math.round(reached * RATE));
    assert.ok(Math.abs(samples - SPOKEN_SECONDS * RATE) <= RATE / 10, `${samples} samples`);

    // Cancel mid-import: "cancelled", the meeting stopped where it got to.
    const cancelled = await invoke("import_audio_start", { path: fixtures.long, mode: "local" });
    await computer.underway(cancelled);
    assert.equal(await invoke("import_audio_cancel", { meetingId: cancelled }), null);
    assert.equal(await computer.finished(cancelled), "cancelled");
    const stopped = await computer.stored(cancelled);
    assert.equal(stopped.status, "stopped");
    assert.match(stopped.statusMessage, /^Stopped at \d+:\d\d\.$/);
    await readableRecording(computer.folder(cancelled));

    // A file that is not a recording is refused before any meeting exists.
    const listed = (await invoke("meetings_list")).length;
    await assert.rejects(
      invoke("import_audio_start", { path: fixtures.text, mode: "local" }),
      (error) => error.message === UNREADABLE,
    );
    assert.equal((await invoke("meetings_list")).length, listed);

    // A second start while one runs is refused; the first goes on and is cancelled.
    const first = await invoke("import_audio_start", { path: fixtures.long, mode: "local" });
    await assert.rejects(
      invoke("import_audio_start", { path: fixtures.speech, mode: "local" }),
      (error) => error.message === ANOTHER,
    );
    assert.equal((await invoke("meetings_list")).length, listed + 1);
    await computer.underway(first);
    await invoke("import_audio_cancel", { meetingId: first });
    assert.equal(await computer.finished(first), "cancelled");

    // A quit mid-import: a clean exit, a readable recording, the meeting still "transcribing".
    const quitting = await invoke("import_audio_start", { path: fixtures.long, mode: "local" });
    await computer.underway(quitting);
    const home = app.home;
    await computer.page.close();
    const ended = await app.quit();
    assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
    assert.doesNotMatch(app.stderr(), /AddressSanitizer|runtime error/);
    assert.equal((await computer.stored(quitting)).status, "transcribing");
    await readableRecording(computer.folder(quitting));

    // Started again, the library repairs that meeting; then a kill -9 mid-import.
    computer = await startReady(home);
    await computer.invoke("meetings_list");
    const repaired = await computer.invoke("meeting_get", { id: quitting });
    assert.deepEqual(
      [repaired.status, repaired.statusMessage],
      ["stopped", "Stopped when Sondrel quit."],
    );
    const killed = await computer.invoke("import_audio_start", {
      path: fixtures.long,
      mode: "local",
    });
    await computer.underway(killed);
    await computer.page.close();
    assert.deepEqual(await app.kill(), { code: null, signal: "SIGKILL" });
    assert.equal((await computer.stored(killed)).status, "transcribing");
    await readableRecording(computer.folder(killed));
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_IMPORT_E2E_INNER",
    title: "importing a recording against the real app (under a Secret Service)",
  },
  inner,
);
