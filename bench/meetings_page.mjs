// The Meetings page in headless Chromium on the built page with the fake core (the library from
// web/e2e/meeting_fixtures.mjs): typing a ten-letter query into the search over a library of
// `count` meetings, the longest task (target: none over 50 ms); opening a meeting of `turns`
// turns, from the click to the document drawn and to its transcript drawn (target under 500 ms
// each); scrolling that transcript end to end, frames a second and frames over 25 ms (target
// 60 and none); one "meeting-updated" a second on that meeting for five seconds, the longest task.
// Usage: node bench/meetings_page.mjs [count] [turns]
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import {
  MEETING_HANDLERS,
  library,
  longMeeting,
  meetingData,
} from "../web/e2e/meeting_fixtures.mjs";
import { developerReplies } from "../web/e2e/settings_checks.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const count = Number(process.argv[2] ?? 1000);
const turns = Number(process.argv[3] ?? 20_000);
const now = Date.now();
// Second in the list, so that it is in view but not opened at the start.
const long = { ...longMeeting(now, turns), createdAtMs: now - 90_000 };
const data = meetingData([...library(count, now), long]);
const site = await serveBuiltPage();
const browser = await launchChromium();
const round = (ms) => +ms.toFixed(1);

try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1340, height: 850 });
  page.on("pageerror", (error) => console.error(`page error: ${error}`));
  page.on("crash", () => console.error("the page crashed"));
  await page.addInitScript({
    content: fakeCoreScript({
      replies: { ...developerReplies(false), meeting_screen_hints_set: null },
      handlers: MEETING_HANDLERS,
      data,
    }),
  });
  await page.addInitScript(() => {
    window.__tasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        window.__tasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  await page.goto(site.url("main"));
  await page.waitForSelector("[data-settings-loaded]");
  await page
    .locator(".main-nav")
    .getByRole("button", { name: "Meetings", exact: true })
    .click();
  await page.locator(".mt-row.is-selected").waitFor({ timeout: 120_000 });
  const longest = () =>
    page.evaluate(() => {
      const worst = Math.max(0, ...window.__tasks);
      window.__tasks = [];
      return worst;
    });
  await page.waitForTimeout(500);
  await longest();

  // Ten letters, one key at a time, then the list settled.
  const search = page.getByRole("searchbox", { name: "Search meetings" });
  await search.focus();
  await page.keyboard.type("budgetrevi", { delay: 30 });
  await page.waitForTimeout(500);
  const typing = await longest();
  await search.fill("");
  await page.waitForTimeout(500);
  await longest();

  // The long meeting: the document, then its transcript.
  const row = page
    .locator(".mt-row", { hasText: long.title })
    .locator(".mt-row__main");
  await row.scrollIntoViewIfNeeded();
  const opened = await page.evaluate(
    ({ title, firstText }) =>
      new Promise((settle) => {
        const row = [...document.querySelectorAll(".mt-row")].find((r) =>
          r.textContent.includes(title),
        );
        const start = performance.now();
        let documentAt = null;
        const check = () => {
          const field = document.querySelector('[aria-label="Meeting title"]');
          if (documentAt === null && field?.value === title) {
            documentAt = performance.now() - start;
            document.querySelector(".mt-tab.is-transcript")?.click();
          }
          const texts = document.querySelectorAll(".mt-turn__text");
          if (documentAt !== null && texts.length && texts[0].textContent === firstText) {
            settle({
              documentMs: documentAt,
              transcriptMs: performance.now() - start,
            });
            return;
          }
          requestAnimationFrame(check);
        };
        row.querySelector(".mt-row__main").click();
        requestAnimationFrame(check);
      }),
    { title: long.title, firstText: long.turns[0].text },
  );
  await page.waitForTimeout(500);
  const opening = await longest();

  // The transcript scrolled end to end, 1,200 px a frame.
  const scrolling = await page.evaluate(
    () =>
      new Promise((settle) => {
        const area = document.querySelector(".mt-scroll");
        area.scrollTop = 0;
        const gaps = [];
        let last = performance.now();
        const start = last;
        const step = (at) => {
          gaps.push(at - last);
          last = at;
          const end = area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
          if (end || gaps.length >= 3000) {
            const seconds = (at - start) / 1000;
            settle({
              fps: gaps.length / seconds,
              dropped: gaps.filter((gap) => gap > 25).length,
              frames: gaps.length,
              end,
            });
            return;
          }
          area.scrollTop += 1200;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  await longest();

  // One "meeting-updated" a second on the open meeting.
  for (let i = 0; i < 5; i++) {
    await page.evaluate(
      (id) => window.__fakeCore.play("meeting-updated", { id }),
      long.id,
    );
    await page.waitForTimeout(1000);
  }
  const updates = await longest();

  console.table([
    {
      case: `typing ten letters, ${count} meetings`,
      "longest task ms": round(typing),
    },
    {
      case: `opening ${turns} turns`,
      "to document ms": round(opened.documentMs),
      "to transcript ms": round(opened.transcriptMs),
      "longest task ms": round(opening),
    },
    {
      case: `scrolling ${turns} turns end to end`,
      frames: scrolling.frames,
      "reached the end": scrolling.end,
      "frames a second": round(scrolling.fps),
      "frames over 25 ms": scrolling.dropped,
    },
    {
      case: "a meeting-updated a second, 5 s",
      "longest task ms": round(updates),
    },
  ]);
} finally {
  await browser.close();
  await site.close();
}
