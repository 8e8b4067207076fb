// The Meetings page on the built page in headless Chromium with a fake core whose meetings
// commands read their arguments from a generated library (meeting_fixtures.mjs): 1,000 meetings
// with search, no match and a tag filter; each kind of meeting (live and paused with the live
// partial and the app offer, importing with both bars, ready, single voice, many speakers,
// stopped, failed); both notices, both delete dialogs, the create menu, every page tone, both
// chrome themes and 200 % zoom. The list, its rows, the document and the player are worked by
// keyboard alone; Tab reaches every control with a ring and a name; axe-core audits each group.
// Screenshots go to e2e-output/meetings/.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import {
  MEETING_HANDLERS,
  kinds,
  library,
  longMeeting,
  meeting,
  meetingData,
} from "./meeting_fixtures.mjs";
import { axeAudit, themeShots } from "./page_checks.mjs";
import { developerReplies } from "./settings_checks.mjs";
import { launchChromium, waitFor } from "./support.mjs";

const OUT = outputDir("meetings");
const NOW = Date.now();
let site;
let browser;
const shots = themeShots(OUT);
const audit = axeAudit(OUT);

before(async () => {
  await mkdir(OUT, { recursive: true });
  site = await serveBuiltPage();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openMeetings(data, { width = 1340, height = 850 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({
    content: fakeCoreScript({
      replies: { ...developerReplies(false), meeting_screen_hints_set: null },
      handlers: MEETING_HANDLERS,
      data,
    }),
  });
  await page.goto(site.url("main"));
  await page.waitForSelector("[data-settings-loaded]");
  await page.locator(".main-nav").getByRole("button", { name: "Meetings", exact: true }).click();
  await page.getByRole("region", { name: "Meetings" }).waitFor();
  return { page, errors };
}

const rows = (page) => page.locator(".mt-list .mt-row__title");
const title = (page) => page.getByRole("textbox", { name: "Meeting title" });
const row = (page, name) => page.locator(".mt-row", { hasText: name }).locator(".mt-row__main");
const calls = (page, cmd) =>
  page.evaluate((name) => window.__fakeCore.calls.filter((c) => c.cmd === name), cmd);
const play = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeCore.play(e, p), [event, payload]);

async function open(page, name) {
  await row(page, name).click();
  await waitFor(async () => (await title(page).inputValue()) === name, `the ${name} document`);
}

async function sidewaysScroll(page) {
  return page.evaluate(
    () => document.documentElement.scrollWidth > document.documentElement.clientWidth,
  );
}

// Tabs from the search field through the page until focus comes back round: every stop named
// and ringed. Resolves with the names reached, in order.
async function walkTabs(page, what, limit = 80) {
  await page.getByRole("searchbox", { name: "Search meetings" }).focus();
  const reached = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const info = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      const style = getComputedStyle(element);
      const name =
        element.getAttribute("aria-label") ||
        (element.labels && element.labels[0]?.textContent?.trim()) ||
        element.textContent?.trim() ||
        element.getAttribute("title");
      return {
        name,
        search: element.getAttribute("aria-label") === "Search meetings",
        ring:
          (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1) ||
          style.boxShadow !== "none",
        html: element.outerHTML.slice(0, 100),
      };
    });
    if (info === null || info.search) break;
    assert.ok(info.name, `${what}: no name for ${info.html}`);
    assert.ok(info.ring, `${what}: no focus ring on ${info.html}`);
    reached.push(info.name);
  }
  await page.mouse.move(1, 1);
  return reached;
}

test("a thousand meetings: days, search, no match, a tag filter, a row by keyboard, at 200 %", async () => {
  const records = library(1000, NOW);
  const { page, errors } = await openMeetings(meetingData(records));
  await waitFor(async () => (await rows(page).count()) > 0, "the rows");
  await waitFor(async () => (await title(page).inputValue()) === records[0].title, "the first");
  const labels = await page.locator(".mt-group__label").allTextContents();
  assert.equal(labels[0], "Today");
  assert.ok(labels.includes("Yesterday"), labels.join());
  // Only the rows in view are drawn, each placed in the whole list's order.
  const drawn = await page.locator(".mt-list [role=listitem]").count();
  assert.ok(drawn > 5 && drawn < 100, `${drawn} rows drawn`);
  const first = page.locator(".mt-list [role=listitem]").first();
  assert.equal(await first.getAttribute("aria-setsize"), "1000");
  assert.equal(await first.getAttribute("aria-posinset"), "1");
  await shots(page, "library-1000");
  await audit(page, "library");
  // Scrolled to the end: the last meeting drawn, the selected first one kept.
  await page.locator(".mt-list__rows").evaluate((list) => (list.scrollTop = list.scrollHeight));
  await page.locator(".mt-row", { hasText: records[999].title }).waitFor();
  await page.locator(".mt-row.is-selected", { hasText: records[0].title }).waitFor({
    state: "attached",
  });
  await page.locator(".mt-list__rows").evaluate((list) => (list.scrollTop = 0));

  const search = page.getByRole("searchbox", { name: "Search meetings" });
  await search.fill("design critique 42");
  await waitFor(
    async () => (await rows(page).allTextContents()).join() === "Design critique 42",
    "one match",
  );
  await search.fill("no such words");
  await page.getByText("No meetings match.").waitFor();
  await shots(page, "no-match");
  await search.fill("");

  await page.getByRole("button", { name: "Filter by tag" }).click();
  await page.getByRole("option", { name: /^finance/ }).click();
  const tagged = page.locator(".mt-list .mt-row__tags");
  await waitFor(async () => (await rows(page).count()) > 0, "the finance rows");
  for (const label of await tagged.evaluateAll((els) => els.map((e) => e.ariaLabel))) {
    assert.match(label, /finance/);
  }
  assert.equal(await tagged.count(), await rows(page).count());
  await shots(page, "tag-filter");
  await page.getByRole("button", { name: /^Filter by tag/ }).click();
  await page.getByRole("option", { name: /^All tags/ }).click();

  // By keyboard alone: into the rows, open the second meeting, on through its document.
  await search.focus();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(() => document.activeElement?.classList.contains("mt-row__main"))) {
      break;
    }
  }
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  const focusedRow = await page.evaluate(() => document.activeElement?.textContent ?? "");
  await page.keyboard.press("Enter");
  await waitFor(
    async () => focusedRow.startsWith(await title(page).inputValue()),
    "the document opened by Enter",
  );

  // 200 %: the same page, narrower.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", {
    width: 670,
    height: 425,
    deviceScaleFactor: 2,
    mobile: false,
  });
  await page.waitForTimeout(450);
  assert.equal(await sidewaysScroll(page), false, "200 % scrolls sideways");
  await shots(page, "zoom-200");
  await audit(page, "zoom-200");
  assert.deepEqual(errors, []);
  await page.close();
});

test("each kind of meeting, the live reports, both notices, the dialogs, menu and tones", async () => {
  const k = kinds(NOW);
  const broken = meeting("00000000-0000-4000-8000-00000000aaaa", NOW, { title: "Unreadable" });
  const vantor = meeting("00000000-0000-4000-8000-00000000bbbb", NOW - 40 * 86_400_000 - 1, {
    title: "Local summary",
  });
  const data = meetingData([broken, vantor, ...Object.values(k)], {
    failing: { [broken.id]: "The meeting folder could not be read.", [vantor.id]: "vantor-off" },
    app: "Zoom",
  });
  const { page, errors } = await openMeetings(data);

  // The newest one fails: passed over with the core's words; the live one opens instead.
  const notice = page.locator(".mt-notice");
  await notice.getByText("The meeting folder could not be read.").waitFor();
  await waitFor(async () => (await title(page).inputValue()) === k.live.title, "the live one");
  // Asked a bounded number of times, not for ever.
  const asked = async () =>
    (await calls(page, "meeting_get")).filter((c) => c.args.id === broken.id).length;
  const first = await asked();
  await page.waitForTimeout(300);
  assert.equal(await asked(), first);
  await shots(page, "notice-core");
  await page.getByRole("button", { name: "Dismiss" }).click();

  // Live: the recorder's reports, the partial, the app offer; then paused.
  const recorder = {
    meetingId: k.live.id,
    elapsedSeconds: 65,
    micLevel: 0.4,
    systemLevel: 0.2,
    paused: false,
    systemAudio: true,
    microphone: true,
  };
  await play(page, "meeting-recorder", recorder);
  await play(page, "meeting-live-partial", { meetingId: k.live.id, text: "and the next item is" });
  await page.locator(".mt-live-partial", { hasText: "and the next item is" }).waitFor();
  await page.locator(".mt-offer").waitFor();
  await page.locator(".mt-docbar").getByText("Live").first().waitFor();
  await shots(page, "live");
  await audit(page, "live");
  await page.locator(".mt-docbar").getByRole("button", { name: "Pause" }).click();
  await waitFor(async () => (await calls(page, "meeting_record_pause")).length === 1, "pause");
  assert.deepEqual((await calls(page, "meeting_record_pause"))[0].args, { paused: true });
  await play(page, "meeting-recorder", { ...recorder, paused: true, elapsedSeconds: 70 });
  await page.locator(".mt-docbar").getByRole("button", { name: "Resume" }).waitFor();
  await page.locator(".mt-row", { hasText: k.live.title }).getByText("Paused").waitFor();
  await shots(page, "paused");
  await page.locator(".mt-offer").getByRole("button").first().click();
  await waitFor(
    async () => (await calls(page, "meeting_screen_hints_set")).length === 1,
    "screen hints set from the offer",
  );

  // Importing: the determinate bar while uploading, the running one in the cloud, Stop.
  await open(page, k.importing.title);
  const progress = {
    meetingId: k.importing.id,
    phase: "uploading",
    doneSeconds: 30,
    durationSeconds: 120,
    paused: false,
  };
  await play(page, "import-progress", progress);
  const bar = page.locator(".mt-row", { hasText: k.importing.title }).locator(".mt-bar__fill");
  await waitFor(async () => (await bar.getAttribute("style"))?.includes("25%"), "a 25 % bar");
  await page.locator(".mt-row", { hasText: "Uploading · 25%" }).waitFor();
  await shots(page, "importing-uploading");
  await play(page, "import-progress", { ...progress, phase: "cloud" });
  await waitFor(
    async () => (await bar.getAttribute("class"))?.includes("is-indeterminate"),
    "the running bar",
  );
  await shots(page, "importing-cloud");
  await page.locator(".mt-docbar").getByRole("button", { name: "Stop" }).click();
  await page.locator(".mt-docbar").getByRole("button", { name: "Stopping…" }).waitFor();
  assert.deepEqual((await calls(page, "import_audio_cancel"))[0]?.args, {
    meetingId: k.importing.id,
  });
  await play(page, "import-finished", { meetingId: k.importing.id, outcome: "cancelled" });
  // The core then keeps it as stopped and says so.
  await page.evaluate((id) => {
    window.__fakeCore.data.details[id].status = "stopped";
    window.__fakeCore.play("meeting-updated", { id });
  }, k.importing.id);
  await page.locator(".mt-docbar").getByRole("button", { name: /^Stop/ }).waitFor({
    state: "detached",
  });
  await waitFor(async () => (await bar.count()) === 0, "no bar once finished");

  // The finished kinds, each in its views.
  for (const [record, name] of [
    [k.ready, "ready"],
    [k.single, "single-voice"],
    [k.many, "many-speakers"],
    [k.stopped, "stopped"],
    [k.failed, "failed"],
  ]) {
    await open(page, record.title);
    await page.getByRole("tab", { name: "AI Summary" }).click();
    await shots(page, `${name}-summary`);
    await page.getByRole("tab", { name: "Transcript" }).click();
    await shots(page, `${name}-transcript`);
  }
  await audit(page, "failed");

  // The page tones on the ready meeting; then the whole page by keyboard alone.
  await open(page, k.ready.title);
  for (const tone of ["Black", "White", "Paper", "Normal"]) {
    await page.getByRole("radio", { name: tone }).click();
    await shots(page, `tone-${tone.toLowerCase()}`);
  }
  await audit(page, "ready");
  const reached = await walkTabs(page, "ready", 120);
  for (const name of ["Meeting title", "Play", "Playback position", "Transcript", "Delete"]) {
    assert.ok(reached.includes(name), `${name} not reached: ${reached.join(" | ")}`);
  }
  await page.getByRole("slider", { name: "Playback position" }).focus();
  await page.keyboard.press("End");
  await waitFor(
    async () =>
      Number(
        await page.getByRole("slider", { name: "Playback position" }).getAttribute("aria-valuenow"),
      ) > 0,
    "the position moved by keyboard",
  );

  // Both delete dialogs: with audio (two choices) from the bar, without from a row.
  await page.locator(".mt-docbar").getByRole("button", { name: "Delete", exact: true }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByRole("button", { name: "Delete audio only" }).waitFor();
  await shots(page, "delete-with-audio");
  await audit(page, "delete dialog");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  const stoppedRow = page.locator(".mt-row", { hasText: k.stopped.title });
  await stoppedRow.hover();
  await stoppedRow.getByRole("button", { name: `Delete ${k.stopped.title}` }).click();
  assert.equal(await dialog.getByRole("button", { name: "Delete audio only" }).count(), 0);
  await shots(page, "delete-meeting");
  await dialog.getByRole("button", { name: "Delete meeting" }).click();
  await stoppedRow.waitFor({ state: "detached" });
  assert.deepEqual((await calls(page, "meeting_delete"))[0].args, { id: k.stopped.id });

  // The create menu, shut while a meeting records, then opened and walked by keyboard.
  const create = page.getByRole("button", { name: "Import or transcribe" });
  assert.ok(await create.isDisabled());
  await page.evaluate((id) => {
    window.__fakeCore.data.details[id].status = "ready";
    window.__fakeCore.play("meeting-updated", { id });
  }, k.live.id);
  await waitFor(async () => !(await create.isDisabled()), "the create menu open to use");
  await create.focus();
  await page.keyboard.press("Enter");
  const menu = page.getByRole("menu", { name: "Import or transcribe" });
  await menu.waitFor();
  await page.keyboard.press("ArrowDown");
  await shots(page, "create-menu");
  await audit(page, "create menu");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });

  // The Vantor notice, from a document the core cannot open without it.
  await row(page, vantor.title).click();
  await notice.getByRole("button", { name: "Open Vantor" }).waitFor();
  await shots(page, "notice-vantor");
  assert.equal(await sidewaysScroll(page), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a three-hour transcript: drawn in part, in reading order, the focused turn kept", async () => {
  const long = longMeeting(NOW, 20_000);
  const { page, errors } = await openMeetings(meetingData([long]));
  await waitFor(async () => (await title(page).inputValue()) === long.title, "the long one");
  await page.getByRole("tab", { name: "Transcript" }).click();
  const items = page.getByRole("list", { name: "Transcript" }).getByRole("listitem");
  await items.first().waitFor();
  const drawn = await items.count();
  assert.ok(drawn > 3 && drawn < 200, `${drawn} blocks drawn`);
  assert.equal(await items.first().getAttribute("aria-setsize"), "20000");
  assert.equal(await items.first().getAttribute("aria-posinset"), "1");
  await shots(page, "long-transcript");
  await audit(page, "long transcript");

  // A focused time button stays drawn while the view moves to the end and back.
  const firstTime = page.locator('[data-turn="0"] .mt-turn__time');
  await firstTime.focus();
  const sheet = page.locator(".mt-scroll");
  await sheet.evaluate((area) => (area.scrollTop = area.scrollHeight));
  const last = long.turns[long.turns.length - 1].text;
  await page.locator(".mt-turn__text", { hasText: last }).waitFor();
  assert.equal(await page.locator('[data-turn="0"]').count(), 1, "the focused turn is kept");
  const positions = await items.evaluateAll((els) => els.map((el) => Number(el.ariaPosInSet)));
  assert.deepEqual(
    positions,
    [...positions].sort((a, b) => a - b),
    "blocks in reading order",
  );
  assert.equal(positions.at(-1), 20000);
  await shots(page, "long-transcript-end");
  assert.deepEqual(errors, []);
  await page.close();
});

test("no meetings yet: the empty page and its actions", async () => {
  const { page, errors } = await openMeetings(meetingData([]));
  await page.getByText("Start your next meeting").waitFor();
  await shots(page, "empty");
  await audit(page, "empty");
  const reached = await walkTabs(page, "empty");
  assert.ok(
    reached.some((name) => /Start meeting/.test(name)),
    reached.join(" | "),
  );
  assert.deepEqual(errors, []);
  await page.close();
});
