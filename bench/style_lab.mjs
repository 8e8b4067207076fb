// Two figures of the settings dialog's style lab and the Style page in headless Chromium, on the
// built page with the fake core: the lab's script cost per display frame with Chromium's
// stand-in microphone running, per lab style (Chromium's script-time counter over a few seconds,
// divided by the frames drawn); and the longest main-thread task while the Style page switches
// through its tabs and every style and level.
// Usage: node bench/style_lab.mjs [seconds]
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { developerReplies } from "../web/e2e/settings_checks.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const seconds = Number(process.argv[2] ?? 4);
const LAB_STYLES = [
  "cat",
  "glide",
  "afterglow",
  "pebble",
  "mini",
  "ion",
  "calm",
];

const site = await serveBuiltPage();
const browser = await launchChromium({
  args: [
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
  ],
});

async function openMain(developer) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1340, height: 850 });
  await page.addInitScript({
    content: fakeCoreScript({
      seed: { glideVisualizerDefaultApplied: true },
      replies: developerReplies(developer),
    }),
  });
  await page.goto(site.url("main"));
  await page.waitForSelector("[data-settings-loaded]");
  return page;
}

const lab = [];
const styles = [];
try {
  const page = await openMain(true);
  await page.keyboard.press("Control+Comma");
  await page
    .getByRole("navigation", { name: "Settings sections" })
    .getByRole("button", { name: "Developer", exact: false })
    .click();
  await page.getByRole("tab", { name: "Visualizer" }).click();
  const region = page.getByRole("region", {
    name: "Visualizer microphone demos",
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async () =>
    Object.fromEntries(
      (await cdp.send("Performance.getMetrics")).metrics.map((m) => [
        m.name,
        m.value,
      ]),
    );
  for (const style of LAB_STYLES) {
    await region.getByLabel("Visualizer style").selectOption(style);
    await region.getByRole("button", { name: "Start microphone" }).click();
    await region
      .getByRole("status")
      .filter({ hasText: "Listening · " })
      .waitFor();
    await page.evaluate(() => {
      window.__frames = 0;
      const count = () => {
        window.__frames++;
        window.__counting = requestAnimationFrame(count);
      };
      window.__counting = requestAnimationFrame(count);
    });
    const before = await metric();
    await page.waitForTimeout(seconds * 1000);
    const after = await metric();
    const frames = await page.evaluate(() => {
      cancelAnimationFrame(window.__counting);
      return window.__frames;
    });
    lab.push({
      style,
      frames,
      fps: +(frames / (after.Timestamp - before.Timestamp || seconds)).toFixed(
        1,
      ),
      scriptMsPerFrame: +(
        ((after.ScriptDuration - before.ScriptDuration) * 1000) /
        frames
      ).toFixed(3),
    });
    await region.getByRole("button", { name: "Stop microphone" }).click();
    await region
      .getByRole("status")
      .filter({ hasText: "Microphone off" })
      .waitFor();
  }
  await page.close();

  const stylePage = await openMain(false);
  await stylePage
    .locator(".main-nav")
    .getByRole("button", { name: "Style", exact: true })
    .click();
  await stylePage
    .getByRole("tablist", { name: "Dictation style areas" })
    .waitFor();
  await stylePage.evaluate(() => {
    window.__longest = 0;
    window.__long = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.__longest = Math.max(window.__longest, entry.duration);
        window.__long++;
      }
    }).observe({ type: "longtask", buffered: false });
  });
  const tabs = ["Personal", "Work", "Email", "Everything else"];
  let switches = 0;
  for (const tab of tabs) {
    await stylePage.getByRole("tab", { name: tab }).click();
    switches++;
    for (const style of ["Formal", "Casual", "Very casual", "Excited"]) {
      await stylePage
        .getByRole("radio", { name: new RegExp(`^${style}`) })
        .click();
      switches++;
    }
  }
  await stylePage.getByRole("tab", { name: "Auto Cleanup" }).click();
  for (const level of [
    "Word for word",
    "No stumbles",
    "Clear sentences",
    "Ready to send",
  ]) {
    await stylePage
      .getByRole("radio", { name: new RegExp(`^${level}`) })
      .click();
    switches++;
  }
  await stylePage.waitForTimeout(300);
  const { longest, count } = await stylePage.evaluate(() => ({
    longest: window.__longest,
    count: window.__long,
  }));
  styles.push({
    switches,
    tasksOver50ms: count,
    longestTaskMs: +longest.toFixed(1),
  });
  await stylePage.close();
} finally {
  await browser.close();
  await site.close();
}
console.log(
  "Style lab, microphone on (target under 4 ms of script per frame):",
);
console.table(lab);
console.log("Style page switching (target: no task over 50 ms):");
console.table(styles);
