// The Notes page against the real sondrel in its browser shell, signed in as the account test
// does (gnome-keyring): the broker peer keeps the synced notes and answers "generate_note_title"
// from its script, first with a title and a tag, then with a server error. Screenshots go to
// E2E_OUTPUT_DIR/notes-app (else web/e2e-output/notes-app).
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { axeAudit, themeShots } from "./page_checks.mjs";
import {
  CREDENTIAL,
  JSON_HEADERS,
  openMain,
  startBroker,
  startSignedIn,
  underKeyring,
} from "./signed_in.mjs";
import { launchChromium, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const output = join(process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"), "notes-app");

const GENERATED = { title: "Weekend errands", category: "Errands" };
const TITLE_PATH = "/api/account/generate_note_title";

function inner() {
  let scratch;
  let browser;
  let app;
  let broker;

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-notes-e2e-"));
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

  // The peer's synced notes, with `changes` sent as another device would.
  const syncNotes = async (changes = []) => {
    const reply = await fetch(`${broker.base}/api/account/sync_account_data`, {
      method: "POST",
      headers: { ...JSON_HEADERS, Authorization: `Bearer ${CREDENTIAL}` },
      body: JSON.stringify({ kind: "notes", changes }),
    });
    return (await reply.json()).records;
  };
  const titleRequests = async () => {
    const record = await (await fetch(`${broker.base}/__peer/requests`)).json();
    return record.requests
      .filter((request) => request.target === TITLE_PATH)
      .map((request) => JSON.parse(request.body));
  };
  const storedNotes = async () => {
    const found = [];
    const walk = async (folder) => {
      for (const entry of await readdir(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (entry.isDirectory()) await walk(path);
        else if (entry.name === "settings.json") found.push(path);
      }
    };
    await walk(app.dataDir);
    if (found.length !== 1) return [];
    return JSON.parse(await readFile(found[0], "utf8")).localNotes ?? [];
  };

  test("a typed note synced and titled, a note from the peer, and a failing generation", async () => {
    broker = await startBroker(scratch, {
      keepsRecords: true,
      routes: [
        {
          method: "POST",
          path: TITLE_PATH,
          replies: [
            { headers: JSON_HEADERS, body: JSON.stringify(GENERATED) },
            { status: 500, headers: JSON_HEADERS, body: '{"error":"internal"}' },
          ],
        },
      ],
    });
    app = await startSignedIn(broker);
    const page = await openMain(browser, app, { signIn: true });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const nav = (name) => page.locator(".main-nav").getByRole("button", { name, exact: true });

    await nav("Notes").click();
    await page.getByText("Your notes live here").waitFor();
    await shots(page, "empty");
    await audit(page, "notes empty");

    // A new note by keyboard; eight words bring the generated title and tag at the autosave.
    await page.getByRole("button", { name: "New note" }).first().focus();
    await page.keyboard.press("Enter");
    await page.getByRole("textbox", { name: "Note body" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.closest("[data-note-page]") !== null);
    const typed = "Buy milk, bread, apples and coffee for the weekend";
    await page.keyboard.type(typed);
    await waitFor(
      async () => (await storedNotes()).some((note) => note.body === typed),
      "the autosave to reach localNotes",
    );
    await waitFor(
      async () =>
        (await syncNotes()).some(
          (record) => record.body === typed && record.title === GENERATED.title,
        ),
      "the peer to keep the titled note",
    );
    const [asked] = await titleRequests();
    assert.equal(asked.body, typed);
    assert.deepEqual(asked.categories, []);
    const title = page.getByRole("textbox", { name: "Note title" });
    await waitFor(async () => (await title.inputValue()) === GENERATED.title, "the title");
    const [stored] = await storedNotes();
    assert.equal(stored.category, GENERATED.category);
    assert.ok(stored.color, "the generated tag brings its colour");
    await page.getByText("Saved").waitFor();
    await shots(page, "titled");

    // A note another device synced appears when the page is entered again.
    const stamp = new Date().toISOString();
    await syncNotes([
      {
        id: "5b0c4a7e-2f57-4c2e-9d0e-6f1c2a3b4c5d",
        title: "From the phone",
        body: "Written on the train",
        category: "",
        color: "",
        client_updated_at: stamp,
        deleted_at: null,
      },
    ]);
    await nav("Home").click();
    await nav("Notes").click();
    await page.getByRole("button", { name: /^From the phone/ }).waitFor();
    await shots(page, "from-peer");

    // The next note's generation fails: the note keeps the title of its first line.
    await page.getByRole("button", { name: "New note" }).first().click();
    await page.getByRole("textbox", { name: "Note body" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.closest("[data-note-page]") !== null);
    const second = "Call the printer about the poster on Friday";
    await page.keyboard.type(second);
    await waitFor(async () => (await titleRequests()).length === 2, "the second generation");
    // The tags in use go with it, most used first.
    assert.deepEqual((await titleRequests())[1].categories, [GENERATED.category]);
    // Leaving the page flushes the note; nothing asks again and nothing fails on screen.
    await nav("Home").click();
    await waitFor(
      async () =>
        (await syncNotes()).some((record) => record.body === second && record.title === second),
      "the peer to keep the second note under its first line",
    );
    const kept = (await storedNotes()).find((note) => note.body === second);
    assert.equal(kept.title, second);
    assert.equal(kept.category, undefined);
    assert.equal((await titleRequests()).length, 2);
    await nav("Notes").click();
    await page.getByRole("button", { name: new RegExp(`^${second}`) }).waitFor();
    await shots(page, "generation-failed");
    assert.deepEqual(errors, []);
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_NOTES_E2E_INNER",
    title: "the Notes page against the real app (under a Secret Service)",
  },
  inner,
);
