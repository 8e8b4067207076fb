// One keystroke in the Dictionary search over 200 words and in the Cues search over 1,000 cues,
// in headless Chromium on the lists bench page: from the key press (the event's time stamp) to
// the list's change in the page, and to the frame after it (the list painted). The keys
// alternate between a character that narrows the list and Backspace, so every press changes it.
// Median and worst of the runs; target under 16 ms.
// Usage: node bench/lists_search.mjs [runs]
import { serveHarness } from "../web/e2e/harness_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 40);
const site = await serveHarness("lists_bench");
const browser = await launchChromium();
const round = (ms) => +ms.toFixed(2);
const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return [
    round(sorted[Math.floor(sorted.length / 2)]),
    round(sorted[sorted.length - 1]),
  ];
};

const cases = [
  {
    name: "dictionary, 200 words",
    page: "dictionary",
    list: ".dictionary-words",
    key: "1",
  },
  { name: "cues, 1,000 cues", page: "cues", list: ".cues-table", key: "7" },
];

try {
  const rows = [];
  for (const { name, page: which, list, key } of cases) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.goto(site.url(`?page=${which}`));
    if (which === "dictionary") {
      // The button opens the search with the focus in it.
      await page.getByRole("button", { name: "Search dictionary" }).click();
    } else {
      await page.getByRole("searchbox", { name: "Search cues" }).focus();
    }
    await page.evaluate((selector) => {
      window.__presses = [];
      window.__changes = [];
      window.__painted = [];
      window.addEventListener(
        "keydown",
        (event) => window.__presses.push(event.timeStamp),
        true,
      );
      const target = document.querySelector(selector);
      new MutationObserver(() => {
        if (window.__changes.length === window.__presses.length) return;
        window.__changes.push(performance.now());
        // The frame after the change has painted it.
        requestAnimationFrame(() =>
          setTimeout(() => window.__painted.push(performance.now()), 0),
        );
      }).observe(target, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    }, list);
    const changed = [];
    const painted = [];
    for (let i = 0; i < runs; i++) {
      await page.keyboard.press(i % 2 === 0 ? key : "Backspace");
      await page.waitForFunction((n) => window.__painted.length > n, i);
      const [pressed, change, paint] = await page.evaluate(() => [
        window.__presses.at(-1),
        window.__changes.at(-1),
        window.__painted.at(-1),
      ]);
      changed.push(change - pressed);
      painted.push(paint - pressed);
    }
    const [changeMedian, changeWorst] = stats(changed);
    const [paintMedian, paintWorst] = stats(painted);
    rows.push({
      case: name,
      runs,
      "to list change, median ms": changeMedian,
      "worst ms": changeWorst,
      "to paint, median ms": paintMedian,
      "worst ms ": paintWorst,
    });
    await page.close();
  }
  console.table(rows);
} finally {
  await browser.close();
  await site.close();
}
