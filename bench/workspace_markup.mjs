// The meeting markup and the tag list in headless Chromium, on their test-only bench page.
// 1. Parse and first render (React render, style and layout) of the fullest summary the meeting
//    AI keeps (16 highlights, 12 decisions, 20 action items, 40 topics of six points, 10 open
//    questions, three citations each) and of 40 answers of 2,000 characters: the first (cold)
//    run and the median and worst of the warm runs.
// 2. Typing into the tag list over a vocabulary of 2,000 tags: the longest task the page ran
//    (long tasks are those over 50 ms) and the longest keystroke as the event timing saw it.
// The last column lays out the same texts as plain paragraphs without React or markup, as a
// measure of the machine.
// Usage: node bench/workspace_markup.mjs [runs]
import { serveHarness } from "../web/e2e/harness_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 30);
const site = await serveHarness("markup_bench");
const browser = await launchChromium();
const round = (ms) => +ms.toFixed(2);
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1340, height: 850 });
  await page.goto(site.url());
  await page.waitForFunction(() => typeof window.benchMarkup === "function");

  const rows = [];
  for (const what of ["summary", "answers", "both"]) {
    const cold = await page.evaluate((w) => window.benchMarkup(w), what);
    const warm = [];
    for (let i = 0; i < runs; i++)
      warm.push(await page.evaluate((w) => window.benchMarkup(w), what));
    const baseline = [];
    for (let i = 0; i < runs; i++)
      baseline.push(await page.evaluate((w) => window.benchBaseline(w), what));
    baseline.sort((a, b) => a - b);
    const total = (r) => r.parseMs + r.renderMs;
    warm.sort((a, b) => total(a) - total(b));
    const median = warm[Math.floor(warm.length / 2)];
    const worst = warm[warm.length - 1];
    rows.push({
      case: what,
      pieces: cold.pieces,
      elements: cold.nodes,
      "cold parse ms": round(cold.parseMs),
      "cold render ms": round(cold.renderMs),
      "median parse ms": round(median.parseMs),
      "median render ms": round(median.renderMs),
      "of it React ms": round(median.reactMs),
      "median total ms": round(total(median)),
      "worst total ms": round(total(worst)),
      "plain text alone ms": round(baseline[Math.floor(baseline.length / 2)]),
    });
  }
  console.table(rows);

  await page.evaluate(() => {
    window.__long = [];
    window.__events = [];
    new PerformanceObserver((list) =>
      window.__long.push(...list.getEntries().map((e) => e.duration)),
    ).observe({
      type: "longtask",
    });
    new PerformanceObserver((list) =>
      window.__events.push(
        ...list
          .getEntries()
          .map((e) => ({ name: e.name, duration: e.duration })),
      ),
    ).observe({ type: "event", durationThreshold: 16 });
    window.showTagField();
  });
  await page.getByRole("button", { name: "Tag", exact: true }).click();
  await page.getByRole("combobox", { name: "Tag name" }).waitFor();
  const typed = "review 1z gamma";
  const started = Date.now();
  for (let pass = 0; pass < 3; pass++) {
    await page.keyboard.type(typed, { delay: 30 });
    for (let i = 0; i < typed.length; i++)
      await page.keyboard.press("Backspace", { delay: 0 });
    await page.keyboard.press("ArrowDown");
  }
  await page.waitForTimeout(300);
  const { long, events, options } = await page.evaluate(() => ({
    long: window.__long,
    events: window.__events,
    options: document.querySelectorAll("[role=option]").length,
  }));
  const keyEvents = events.filter((e) => /key|input/.test(e.name));
  console.table([
    {
      case: "tag list, 2,000 tags",
      keystrokes: 3 * (2 * typed.length + 1),
      "seconds typing": round((Date.now() - started) / 1000),
      "tasks over 50 ms": long.length,
      "longest task over 50 ms": long.length
        ? round(Math.max(...long))
        : "none",
      "keystrokes over 16 ms": keyEvents.length,
      "longest keystroke ms": keyEvents.length
        ? round(Math.max(...keyEvents.map((e) => e.duration)))
        : "under 16",
      "options at the end": options,
    },
  ]);
  await page.close();
} finally {
  await browser.close();
  await site.close();
}
