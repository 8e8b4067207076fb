// One keystroke in a long note in headless Chromium, on the notes bench page: from the key press
// (the event's time stamp) to the commit that shows the new Markdown in the draft and the list
// row, for notes of 5,000 and 20,000 words. Median and worst of the runs; target under 16 ms.
// Usage: node bench/notes_keystroke.mjs [runs]
import { serveHarness } from "../web/e2e/harness_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 40);
const site = await serveHarness("notes_bench");
const browser = await launchChromium();
const round = (ms) => +ms.toFixed(2);
try {
  const rows = [];
  for (const words of [5000, 20000]) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(site.url(`?words=${words}`));
    await page.waitForFunction(() => window.__ready === true);
    await page.getByRole("textbox", { name: "Note body" }).click();
    await page.keyboard.press("Control+End");
    await page.evaluate(() => {
      window.__presses = [];
      window.addEventListener(
        "keydown",
        (event) => window.__presses.push(event.timeStamp),
        true,
      );
    });
    const times = [];
    for (let i = 0; i < runs; i++) {
      const before = await page.evaluate(() => window.__commits.length);
      await page.keyboard.press("a");
      await page.waitForFunction((n) => window.__commits.length > n, before);
      const [pressed, committed] = await page.evaluate(() => [
        window.__presses.at(-1),
        window.__commits.at(-1),
      ]);
      times.push(committed - pressed);
    }
    times.sort((a, b) => a - b);
    rows.push({
      words,
      runs,
      "median ms": round(times[Math.floor(times.length / 2)]),
      "worst ms": round(times[times.length - 1]),
    });
    await page.close();
  }
  console.table(rows);
} finally {
  await browser.close();
  await site.close();
}
