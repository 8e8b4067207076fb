// The Notes page on the built page in headless Chromium with a fake core, signed in: the empty
// page, a note typed by keyboard and autosaved into "localNotes", the generated title and tag at
// the flush, the list with its groups, and the failing saves (notes_app.test.mjs runs the page
// against the real app). Screenshots of each state in both chrome themes go to
// e2e-output/notes/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { AxeBuilder } from "@axe-core/playwright";

import { zoomPage } from "./page_checks.mjs";
import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("notes");
const THEMES = ["dark", "highContrast"];
const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";

const SESSION = {
  user: { id: USER, displayName: "Ada Lovelace", email: "ada@example.com", created_at: "" },
  generation: 1,
  createdAt: "",
  lastActiveAt: "",
  idleExpiresAt: "",
  absoluteExpiresAt: "",
};

// The fake core answers every account operation with one value, which holds what each needs:
// the account state, no synced records, and a generated title and category.
const ACCOUNT_REPLY = {
  profile: { display_name: "Ada Lovelace", email: "ada@example.com" },
  identity: { provider: "google" },
  records: [],
  title: "Shopping for the weekend",
  category: "errands",
};

const REPLIES = {
  native_auth_get_session: SESSION,
  native_auth_prepare_dictation: null,
  native_auth_account_operation: ACCOUNT_REPLY,
  native_auth_client_log: null,
  clear_account_gate: null,
  meetings_sync: null,
};

let site;
let browser;

before(async () => {
  await mkdir(OUT, { recursive: true });
  site = await serveBuiltPage();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// Runs after the fake core: a stand-in account server that keeps synced records per kind and
// answers a sync with all of them, as the account service does.
function installRecordServer(records) {
  const kept = { notes: new Map(records.map((record) => [record.id, record])) };
  window.__syncedNotes = () => [...kept.notes.values()];
  const send = window.WebSocket.prototype.send;
  window.WebSocket.prototype.send = function (text) {
    const { id, call } = JSON.parse(text);
    const body = call?.args?.body;
    if (call?.op === "store.save" && window.__failSaves) {
      const reply = { ok: false, error: "disk full" };
      queueMicrotask(() => this.onmessage?.({ data: JSON.stringify({ id, reply }) }));
      return;
    }
    if (
      call?.cmd !== "native_auth_account_operation" ||
      call.args.operation !== "sync_account_data"
    ) {
      return send.call(this, text);
    }
    const kind = body?.kind ?? "notes";
    kept[kind] ??= new Map();
    for (const change of body?.changes ?? []) kept[kind].set(change.id, change);
    const value = { records: [...kept[kind].values()] };
    queueMicrotask(() =>
      this.onmessage?.({ data: JSON.stringify({ id, reply: { ok: true, value } }) }),
    );
  };
}

// The 1100 × 720 window; at 200 % zoom the page has half the CSS pixels at twice the density.
async function openNotes(seed = {}, zoom = 1) {
  const page = await browser.context.newPage();
  const size = { width: 1100 / zoom, height: 720 / zoom };
  await zoomPage(page, size, zoom);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({ content: fakeCoreScript({ seed, replies: REPLIES }) });
  const records = (seed.localNotes ?? []).map(({ updatedAt, ...note }) => ({
    ...note,
    client_updated_at: updatedAt,
    deleted_at: null,
  }));
  await page.addInitScript({
    content: `(${installRecordServer.toString()})(${JSON.stringify(records)});`,
  });
  await page.goto(site.url("main"));
  await page.getByRole("button", { name: "Notes" }).click();
  await page.getByRole("region", { name: "Notes" }).waitFor();
  return { page, errors };
}

async function shoot(page, name) {
  for (const theme of THEMES) {
    await page.evaluate(
      (value) => document.documentElement.setAttribute("data-chrome-theme", value),
      theme,
    );
    await page.screenshot({ path: join(OUT, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-chrome-theme", "dark"));
}

const storedNotes = (page) => page.evaluate(() => window.__fakeCore.store.get("localNotes") ?? []);

test("an empty page, a typed note autosaved, and its generated title at the flush", async () => {
  const { page, errors } = await openNotes();
  await page.getByText("Your notes live here").waitFor();
  await shoot(page, "empty");

  await page.getByRole("button", { name: "New note" }).first().click();
  const body = page.getByRole("textbox", { name: "Note body" });
  await body.waitFor();
  await page.waitForFunction(() => document.activeElement?.closest("[data-note-page]") !== null);
  await page.keyboard.type("Milk, bread and apples");
  await page.getByText("Saved").waitFor();
  await page.waitForFunction(() => (window.__fakeCore.store.get("localNotes") ?? []).length === 1);
  const [saved] = await storedNotes(page);
  assert.equal(saved.body, "Milk, bread and apples");
  assert.equal(saved.title, "Milk, bread and apples");
  // The edit reached the account through sync.
  await page.waitForFunction(() =>
    window.__syncedNotes().some((record) => record.body === "Milk, bread and apples"),
  );
  await shoot(page, "typed");

  // Closing the note by leaving the page flushes it, which asks for a title and a tag.
  await page.getByRole("button", { name: "Home" }).click();
  await page.waitForFunction(
    () => window.__fakeCore.store.get("localNotes")?.[0]?.title === "Shopping for the weekend",
  );
  const [titled] = await storedNotes(page);
  assert.equal(titled.category, "Errands");
  assert.ok(titled.color);
  await page.getByRole("button", { name: "Notes" }).click();
  await page.getByRole("textbox", { name: "Note title" }).waitFor();
  assert.equal(
    await page.getByRole("textbox", { name: "Note title" }).inputValue(),
    "Shopping for the weekend",
  );
  await shoot(page, "titled");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a full list with groups, tags and the untagged filter", async () => {
  const now = Date.now();
  const day = 86_400_000;
  const note = (id, title, body, ago, extra = {}) => ({
    id,
    title,
    body,
    updatedAt: new Date(now - ago).toISOString(),
    ...extra,
  });
  const { page, errors } = await openNotes({
    localNotes: [
      note("1", "Weekly plan", "# Weekly plan\n\n- Review **drafts**\n- Call the printer", 0, {
        category: "Work",
        color: "blue",
      }),
      note("2", "Recipe ideas", "A soup with *lots* of ginger", day, { category: "Home" }),
      note("3", "Loose thought", "Maybe a walk after lunch", 3 * day),
      note("4", "Old trip", "Packing list for the coast", 60 * day, { category: "Travel" }),
    ],
  });
  await page.getByRole("textbox", { name: "Note title" }).waitFor();
  assert.equal(await page.getByRole("textbox", { name: "Note title" }).inputValue(), "Weekly plan");
  for (const group of ["Today", "Yesterday", "Previous 7 days"]) {
    await page.getByRole("group", { name: group }).waitFor();
  }
  await shoot(page, "full");

  await page.getByRole("button", { name: "Filter by tag" }).click();
  await page.getByRole("option", { name: /Untagged/ }).click();
  await page.getByText("Maybe a walk after lunch").waitFor();
  assert.equal(await page.locator(".note-row").count(), 1);
  await shoot(page, "untagged");
  assert.deepEqual(errors, []);
  await page.close();
});

test("copy, the four tones, delete by keyboard, a failing save and dictation", async () => {
  const stamp = new Date().toISOString();
  const { page, errors } = await openNotes({
    localNotes: [
      { id: "1", title: "Plan", body: "# Plan\n\n- one\n- two", updatedAt: stamp },
      { id: "2", title: "Other", body: "Other text", updatedAt: "2026-01-01T00:00:00.000Z" },
    ],
  });
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const title = page.getByRole("textbox", { name: "Note title" });
  await title.waitFor();

  await page.getByRole("button", { name: "Copy note as Markdown" }).click();
  await page.getByText("Copied").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "# Plan\n\n- one\n- two");

  for (const tone of ["Black", "White", "Paper", "Normal"]) {
    await page.getByRole("radio", { name: tone }).click();
    await shoot(page, `tone-${tone.toLowerCase()}`);
  }

  // A save the store refuses shows the error and keeps the text; selecting another note then
  // is refused, so nothing typed is lost.
  await page.evaluate(() => (window.__failSaves = true));
  await title.fill("Plan for Monday");
  await page.getByText("Couldn’t save").waitFor();
  await shoot(page, "save-error");
  await page.getByRole("button", { name: /^Other/ }).click();
  await page.waitForTimeout(300);
  assert.equal(await title.inputValue(), "Plan for Monday");
  // Leaving the page is refused the same way.
  await page.getByRole("button", { name: "Home" }).click();
  await page.waitForTimeout(300);
  assert.equal(
    await page
      .locator(".main-nav")
      .getByRole("button", { name: "Notes" })
      .getAttribute("aria-current"),
    "page",
  );
  assert.equal(await title.inputValue(), "Plan for Monday");
  await page.evaluate(() => (window.__failSaves = false));
  await title.fill("Plan for Tuesday");
  await page.getByText("Saved").waitFor();

  // Delete by keyboard: the button, then the dialog's danger action.
  await page.getByRole("button", { name: "Delete note" }).focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Delete “Plan for Tuesday”?").waitFor();
  await shoot(page, "delete-confirm");
  await dialog.getByRole("button", { name: "Delete note" }).focus();
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => window.__fakeCore.store.get("localNotes").length === 1);

  // A dictation started while the list has the focus opens a new, focused note.
  await page.getByRole("searchbox", { name: "Search notes" }).focus();
  await page.evaluate(() => window.__fakeCore.play("start-recording", { session_id: 7 }));
  await page.getByText("Not saved yet").waitFor();
  await page.waitForFunction(() => document.activeElement?.closest("[data-note-page]") !== null);
  await shoot(page, "dictation-new-note");
  assert.deepEqual(errors, []);
  await page.close();
});

test("200 % zoom without sideways scroll, and axe-core findings but colour contrast", async () => {
  const stamp = new Date().toISOString();
  const { page, errors } = await openNotes(
    {
      localNotes: [
        {
          id: "1",
          title: "A long title for a note that has to wrap somewhere",
          body: "# Heading\n\nSome text with a [link](https://example.com) and `code`.",
          updatedAt: stamp,
          category: "Work",
        },
      ],
    },
    2,
  );
  await page.getByRole("textbox", { name: "Note title" }).waitFor();
  const overflow = await page.evaluate(
    () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
  );
  assert.equal(overflow, 0);
  await shoot(page, "zoom-200");
  const result = await new AxeBuilder({ page })
    .withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"])
    .analyze();
  const contrast = result.violations.filter((v) => v.id === "color-contrast");
  const others = result.violations.filter((v) => v.id !== "color-contrast");
  console.log(
    `# notes axe: colour contrast ${contrast.map((v) => v.nodes.length).join("") || 0} node(s)`,
  );
  assert.deepEqual(
    others.map((v) => `${v.id} (${v.nodes.length}) ${v.nodes[0]?.target.join(" ")}: ${v.help}`),
    [],
  );
  assert.deepEqual(errors, []);
  await page.close();
});
