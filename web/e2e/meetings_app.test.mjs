// The Meetings page against the real sondrel in its browser shell, signed in as the account test
// does (gnome-keyring), with meetings written into the account's meetings folder as the recorder
// would leave them, beside a folder whose id the store refuses. Screenshots go to
// E2E_OUTPUT_DIR/meetings-app (else web/e2e-output/meetings-app).
import assert from "node:assert/strict";
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { axeAudit, themeShots } from "./page_checks.mjs";
import { USER, openMain, startBroker, startSignedIn, underKeyring } from "./signed_in.mjs";
import { launchChromium, silentWav, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const output = join(process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"), "meetings-app");

const DAY = 86_400_000;
const IDS = {
  budget: "1b2c3d4e-0000-4000-8000-000000000001",
  standup: "1b2c3d4e-0000-4000-8000-000000000002",
  retro: "1b2c3d4e-0000-4000-8000-000000000003",
  interview: "1b2c3d4e-0000-4000-8000-000000000004",
};

function meeting(id, title, createdAtMs, { tags = [], turns, speakers, status = "ready" } = {}) {
  return {
    id,
    title,
    createdAtMs,
    durationSeconds: 75,
    source: "recording",
    engine: "cloud",
    summaryEngine: "cloud",
    status,
    statusMessage: status === "failed" ? "Couldn't reach the transcription service." : null,
    speakers: speakers ?? [
      { id: "s1", name: "Ana" },
      { id: "s2", name: null },
    ],
    turns: turns ?? [
      { speakerId: "s1", start: 0, end: 4, text: `${title}: let us begin.` },
      { speakerId: "s2", start: 4, end: 9, text: "Sounds good to me." },
      { speakerId: "s1", start: 65, end: 70, text: "Then we are done." },
    ],
    tags,
  };
}

const exists = (path) =>
  access(path).then(
    () => true,
    () => false,
  );

function inner() {
  let scratch;
  let browser;
  let app;
  let broker;

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-meetings-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (app) {
      const ended = await app.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
    }
    broker?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  const shots = themeShots(output);
  const audit = axeAudit(output);

  test("the library by day, search, tag filter, a document, renames and both deletes", async () => {
    broker = await startBroker(scratch);
    app = await startSignedIn(broker);
    const root = join(app.dataDir, "com.kavrint.sondrel", "meetings", USER);
    const folder = (id) => join(root, id);
    const now = Date.now();
    const seeded = [
      // Listed (its file parses) but refused by the store: the page must pass over it.
      meeting("x", "Refused folder", now + 60_000),
      meeting(IDS.budget, "Budget review", now - 60_000, { tags: ["finance"] }),
      meeting(IDS.standup, "Standup", now - DAY, { tags: ["eng"] }),
      meeting(IDS.retro, "Sprint retro", now - 10 * DAY, { tags: ["eng"] }),
      meeting(IDS.interview, "Interview", now - 70 * DAY, { status: "failed", turns: [] }),
    ];
    for (const record of seeded) {
      await mkdir(folder(record.id), { recursive: true });
      await writeFile(join(folder(record.id), "meeting.json"), JSON.stringify(record, null, 2));
    }
    await writeFile(join(folder(IDS.budget), "audio.wav"), silentWav());
    // A damaged file beside them is left out of the list.
    await mkdir(folder("2b2c3d4e-0000-4000-8000-000000000009"), { recursive: true });
    await writeFile(join(folder("2b2c3d4e-0000-4000-8000-000000000009"), "meeting.json"), "{ not json");
    const stored = async (id) => JSON.parse(await readFile(join(folder(id), "meeting.json"), "utf8"));

    const page = await openMain(browser, app, { signIn: true });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.locator(".main-nav").getByRole("button", { name: "Meetings", exact: true }).click();

    // The groups in the core's order; the refused folder is skipped with the core's words.
    const rows = page.locator(".mt-list .mt-row__title");
    await waitFor(async () => (await rows.count()) === 5, "five listed meetings");
    const labels = await page.locator(".mt-group__label").allTextContents();
    assert.deepEqual(labels.slice(0, 3), ["Today", "Yesterday", "Previous 30 days"]);
    assert.equal(labels.length, 4);
    const title = page.getByRole("textbox", { name: "Meeting title" });
    await waitFor(async () => (await title.inputValue()) === "Budget review", "the first openable");
    await page.locator(".mt-notice").waitFor();
    assert.ok((await page.locator(".mt-notice").textContent()).trim().length > 0);
    await page.getByRole("button", { name: "Dismiss" }).click();
    await shots(page, "library");
    await audit(page, "meetings library");

    // Search across title, preview, tags and people; then nothing matches.
    const search = page.getByRole("searchbox", { name: "Search meetings" });
    await search.fill("RETRO");
    await waitFor(async () => (await rows.allTextContents()).join() === "Sprint retro", "search");
    await search.fill("no such words");
    await page.getByText("No meetings match.").waitFor();
    await search.fill("");

    // The tag filter.
    await page.getByRole("button", { name: "Filter by tag" }).click();
    await page.getByRole("option", { name: /^eng/ }).click();
    await waitFor(
      async () => (await rows.allTextContents()).join() === "Standup,Sprint retro",
      "the eng filter",
    );
    await shots(page, "filtered");
    await page.getByRole("button", { name: /^Filter by tag/ }).click();
    await page.getByRole("option", { name: /^All tags/ }).click();

    // Open a meeting: its facts and its transcript.
    await page.getByRole("button", { name: /^Standup/ }).click();
    await waitFor(async () => (await title.inputValue()) === "Standup", "the standup document");
    const facts = await page.locator(".mt-facts").textContent();
    assert.match(facts, /1 min · \d+ words · 2 speakers · Transcribed in the cloud · Audio deleted/);
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.locator(".mt-turn__text", { hasText: "Sounds good to me." }).waitFor();
    assert.deepEqual(await page.locator(".mt-turn__time").allTextContents(), ["0:00", "0:04", "1:05"]);

    // A new title lands in meeting.json and the page follows "meeting-updated".
    await title.fill("Daily standup");
    await title.press("Enter");
    await waitFor(async () => (await stored(IDS.standup)).title === "Daily standup", "the title");
    await page.locator(".mt-row__title", { hasText: "Daily standup" }).waitFor();

    // Renaming the second speaker to the first's name merges them.
    await page.locator(".mt-chip", { hasText: "Speaker 2" }).click();
    const chip = page.getByRole("textbox", { name: "Speaker name" });
    await chip.fill("Ana");
    await chip.press("Enter");
    await waitFor(
      async () => (await stored(IDS.standup)).turns.every((turn) => turn.speakerId === "s1"),
      "the merged speakers",
    );
    await waitFor(async () => (await page.locator(".mt-chip").count()) === 1, "one chip");
    await shots(page, "document");

    // The selected meeting with audio: delete only the audio.
    await page.getByRole("button", { name: /^Budget review/ }).click();
    await waitFor(async () => (await title.inputValue()) === "Budget review", "the budget document");
    await page.locator(".mt-player").waitFor();
    await page.locator(".mt-docbar").getByRole("button", { name: "Delete", exact: true }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Delete “Budget review”?").waitFor();
    await shots(page, "delete-audio-dialog");
    await dialog.getByRole("button", { name: "Delete audio only" }).click();
    await waitFor(async () => !(await exists(join(folder(IDS.budget), "audio.wav"))), "no audio");
    await waitFor(
      async () => /Audio deleted/.test(await page.locator(".mt-facts").textContent()),
      "the facts to say so",
    );
    assert.equal(await page.locator(".mt-player").count(), 0);

    // Another meeting from its row: the whole folder goes.
    const retroRow = page.locator(".mt-row", { hasText: "Sprint retro" });
    await retroRow.hover();
    await retroRow.getByRole("button", { name: "Delete Sprint retro" }).click();
    assert.equal(await dialog.getByRole("button").filter({ hasText: "Delete audio only" }).count(), 0);
    await dialog.getByRole("button", { name: "Delete meeting" }).click();
    await waitFor(async () => !(await exists(folder(IDS.retro))), "the retro folder gone");
    await waitFor(async () => (await rows.count()) === 4, "four meetings left");
    // Still on the same document: no loop through the refused folder.
    assert.equal(await title.inputValue(), "Budget review");
    assert.deepEqual(errors, []);
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_MEETINGS_E2E_INNER",
    title: "the Meetings page against the real app (under a Secret Service)",
  },
  inner,
);
