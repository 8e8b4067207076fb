// The Dictionary and Cues pages and the permission checklist on the built page with a fake core:
// the error states (a refused save and removal, a permission list that does not load), the main
// window signed out, and 200 % zoom without overlap or sideways scroll (pages.test.mjs runs the
// pages against the real app). Screenshots go to e2e-output/pages/ in both chrome themes.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { themeShots, zoomPage } from "./page_checks.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("pages");
const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";

const SESSION = {
  user: { id: USER, displayName: "Ada Lovelace", email: "ada@example.com", created_at: "" },
  generation: 1,
  createdAt: "",
  lastActiveAt: "",
  idleExpiresAt: "",
  absoluteExpiresAt: "",
};

const REPLIES = {
  native_auth_get_session: SESSION,
  native_auth_prepare_dictation: null,
  native_auth_account_operation: {
    profile: { display_name: "Ada Lovelace", email: "ada@example.com" },
    identity: { provider: "google" },
    records: [],
  },
  native_auth_client_log: null,
  clear_account_gate: null,
  meetings_sync: null,
};

const stamp = (minutesAgo) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
const WORDS = [
  { id: "w1", word: "Nguyen", spokenAs: "win", updatedAt: stamp(1) },
  { id: "w2", word: "Siobhan", spokenAs: "shiv awn", updatedAt: stamp(2) },
  { id: "w3", word: "Kubernetes", updatedAt: stamp(3) },
];
const CUES = [
  "my address",
  "my email",
  "running late",
  "home wifi",
  "my phone",
  "sign-off",
  "a very long cue that someone typed out in full",
].map((trigger, i) => ({
  id: `c${i}`,
  trigger,
  expansion: `The text for ${trigger}, long enough to wrap onto a second line of the table row.`,
  updatedAt: stamp(i),
}));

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

// Runs after the fake core: "store.save" fails while window.__failSaves is set, and a stand-in
// account keeps the synced records per kind (from `records`) and answers a sync with all of them.
function installAccountAndSaves(records) {
  const kept = {};
  for (const [kind, list] of Object.entries(records)) {
    kept[kind] = new Map(list.map((record) => [record.id, record]));
  }
  const send = window.WebSocket.prototype.send;
  const reply = (socket, id, value) =>
    queueMicrotask(() => socket.onmessage?.({ data: JSON.stringify({ id, reply: value }) }));
  window.WebSocket.prototype.send = function (text) {
    const { id, call } = JSON.parse(text);
    if (call?.op === "store.save" && window.__failSaves) {
      return reply(this, id, { ok: false, error: "disk full" });
    }
    if (
      call?.cmd !== "native_auth_account_operation" ||
      call.args.operation !== "sync_account_data"
    ) {
      return send.call(this, text);
    }
    const body = call.args.body ?? {};
    kept[body.kind] ??= new Map();
    for (const change of body.changes ?? []) kept[body.kind].set(change.id, change);
    reply(this, id, { ok: true, value: { records: [...kept[body.kind].values()] } });
  };
}

// The stored lists as the account holds them.
const accountRecords = ({ personalDictionary = [], spokenSnippets = [] }) => ({
  dictionary: personalDictionary.map((entry) => ({
    id: entry.id,
    term: entry.word,
    spoken_as: entry.spokenAs ?? null,
    replacement: null,
    client_updated_at: entry.updatedAt,
    created_at: entry.updatedAt,
    deleted_at: null,
  })),
  snippets: spokenSnippets.map((cue) => ({
    id: cue.id,
    trigger: cue.trigger,
    expansion: cue.expansion,
    client_updated_at: cue.updatedAt,
    deleted_at: null,
  })),
});

// The 1100 × 720 window; at 200 % zoom the page has half the CSS pixels at twice the density.
async function openMain({ seed = {}, replies = REPLIES, zoom = 1 } = {}) {
  const page = await browser.context.newPage();
  const size = { width: 1100 / zoom, height: 720 / zoom };
  await zoomPage(page, size, zoom);
  const errors = [];
  const warnings = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => warnings.push(message.text()));
  await page.addInitScript({ content: fakeCoreScript({ seed, replies }) });
  await page.addInitScript({
    content: `(${installAccountAndSaves.toString()})(${JSON.stringify(accountRecords(seed))});`,
  });
  await page.goto(site.url("main"));
  return { page, errors, warnings };
}

const nav = (page, name) => page.locator(".main-nav").getByRole("button", { name, exact: true });
const shots = themeShots(OUT);

test("a refused save and removal keep the lists and say so", async () => {
  const { page, errors } = await openMain({
    seed: { personalDictionary: WORDS, spokenSnippets: CUES.slice(0, 2) },
  });
  await nav(page, "Dictionary").click();
  await page.getByRole("button", { name: "Edit Nguyen" }).waitFor();

  // A word the store refuses: "Couldn't save", and the list as it was.
  await page.evaluate(() => (window.__failSaves = true));
  await page.getByPlaceholder("A name or word").fill("Aoife");
  await page.keyboard.press("Enter");
  await page.getByText("Couldn't save", { exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Edit Aoife" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: /^Edit / }).count(), WORDS.length);
  await shots(page, "state-dictionary-save-failed");

  // A refused deletion puts the row back.
  await page.getByRole("button", { name: "Delete Siobhan" }).click();
  await page.getByText("Couldn't save", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Edit Siobhan" }).waitFor();

  // A refused cue edit keeps the draft open with its text; a refused removal keeps the cue.
  await nav(page, "Cues").click();
  await page.getByRole("button", { name: /“my address”/ }).click();
  const text = page.getByRole("textbox", { name: "Inserted text" }).last();
  await text.fill("Somewhere new");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page
    .getByRole("alert")
    .getByText("Couldn't save this cue. Your changes are still here. Please try again.")
    .waitFor();
  assert.equal(await text.inputValue(), "Somewhere new");
  await shots(page, "state-cue-save-failed");
  page.once("dialog", (dialog) => void dialog.accept());
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: /“my email”/ }).click();
  page.once("dialog", (dialog) => void dialog.accept());
  await page.getByRole("button", { name: "Delete my email" }).click();
  await page.getByRole("alert").getByText("Couldn't delete this cue. Please try again.").waitFor();
  await shots(page, "state-cue-delete-failed");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: /“my email”/ }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("a permission list that does not load keeps checking, and says so in the log", async () => {
  const { page, errors, warnings } = await openMain();
  await page.getByRole("button", { name: /Ada/ }).click();
  await page.getByRole("menuitem", { name: /Permissions & System/ }).click();
  const section = page.locator(".permissions-section");
  await section.getByText("Checking what Sondrel can access…").waitFor();
  await page.waitForTimeout(300);
  assert.ok(
    warnings.some((line) => line.startsWith("Failed to load permissions")),
    warnings.join("\n"),
  );
  await shots(page, "state-permissions-failed");
  assert.deepEqual(errors, []);
  await page.close();
});

test("signed out, the window offers the sign-in in place of the pages", async () => {
  const { page, errors } = await openMain({
    replies: { ...REPLIES, native_auth_get_session: null, open_settings_window: null },
  });
  await page.getByRole("heading", { name: "Sign In" }).waitFor();
  assert.equal(await page.locator(".main-nav").count(), 0);
  await shots(page, "signed-out");
  assert.deepEqual(errors, []);
  await page.close();
});

// Visible texts and controls of `root` whose boxes cross, leaving out an element and what it
// holds; each pair named by its elements' texts or labels.
function overlaps(page, root) {
  return page.evaluate((selector) => {
    const items = [];
    for (const element of document.querySelector(selector).querySelectorAll("*")) {
      const style = getComputedStyle(element);
      if (style.visibility === "hidden" || style.display === "contents") continue;
      const control = element.matches("button, input, textarea, [role=button]");
      const ownText = [...element.childNodes].some(
        (node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "",
      );
      if (!control && !ownText) continue;
      if (element.closest("[aria-hidden=true]")) continue;
      const box = element.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) continue;
      items.push({ element, box });
    }
    const name = (element) =>
      (element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40) ||
      element.tagName;
    const found = [];
    for (let i = 0; i < items.length; i++) {
      for (let j = i + 1; j < items.length; j++) {
        const a = items[i];
        const b = items[j];
        if (a.element.contains(b.element) || b.element.contains(a.element)) continue;
        const x = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
        const y = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
        if (x > 1 && y > 1) found.push(`${name(a.element)} × ${name(b.element)}`);
      }
    }
    return found;
  }, root);
}

test("200 % zoom: the pages' texts and controls do not overlap or scroll sideways", async () => {
  const { page, errors } = await openMain({
    seed: { personalDictionary: WORDS, spokenSnippets: CUES },
    zoom: 2,
  });
  const states = [
    ["Dictionary", async () => {}],
    [
      "Dictionary",
      async () => {
        await page.getByRole("button", { name: "Edit Nguyen" }).click();
        await page.getByRole("textbox", { name: "Sounds like", exact: true }).waitFor();
      },
    ],
    ["Cues", async () => {}],
    [
      "Cues",
      async () => {
        await page.getByRole("button", { name: /“my address”/ }).click();
        await page.getByRole("button", { name: "Save", exact: true }).waitFor();
      },
    ],
  ];
  let n = 0;
  for (const [name, open] of states) {
    await nav(page, name).click();
    await open();
    await page.waitForTimeout(250);
    const sideways = await page.evaluate(() => {
      const content = document.querySelector(".main-content");
      return (
        document.documentElement.scrollWidth > document.documentElement.clientWidth ||
        content.scrollWidth > content.clientWidth
      );
    });
    n += 1;
    await shots(page, `zoom-200-state-${n}-${name.toLowerCase()}`);
    assert.equal(sideways, false, `${name} ${n} scrolls sideways`);
    assert.deepEqual(await overlaps(page, ".main-content"), [], `${name} ${n}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});
