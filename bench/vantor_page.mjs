// The Vantor page's script work per "offline-status-changed" during a download, on the built page
// with the fake core in headless Chromium: each event makes the page read `offline_status`
// (answered with a few more bytes downloaded each time) and draw the new bar, size line, badge
// and sidebar entry. 900 events, one after the other's drawing:
//   - script time per event: Chromium's own ScriptDuration over the run, divided by the events
//     (target: under 2 ms);
//   - event to drawn: from the event's arrival to the bar's new value in the page (median, 95th
//     percentile and worst), which adds the page's scheduling to its script work.
// Usage: node bench/vantor_page.mjs
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { developerReplies } from "../web/e2e/settings_checks.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const EVENTS = Number(process.env.EVENTS ?? 900);
const TOTAL = 3_000_000_000;
const IDS = [
  "essential-quick",
  "essential-clear",
  "essential-natural",
  "enhanced-polished",
];
const status = {
  keepReady: false,
  dictation: true,
  phase: "downloading",
  pack: "essential-clear",
  installed: null,
  downloadedBytes: 0,
  downloadBytes: TOTAL,
  diskBytes: 0,
  memoryBytes: 0,
  totalMemoryBytes: 16e9,
  totalDiskBytes: 500e9,
  benchmarkMs: null,
  error: null,
  packs: IDS.map((id) => ({
    id,
    downloadBytes: TOTAL,
    downloaded: false,
    cachedBytes: 0,
    removableBytes: 0,
    eligible: id !== "enhanced-polished",
    reason: id === "enhanced-polished" ? "Not enough system memory." : "",
  })),
};

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

const site = await serveBuiltPage();
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1240, height: 1000 });
  await page.addInitScript({
    content: fakeCoreScript({
      replies: {
        ...developerReplies(false),
        offline_initialize: null,
        offline_show_notice: null,
      },
      data: { status },
      handlers: {
        // Each read finds the download a little further on, as during a real one: one more
        // whole MB on the size line every time.
        offline_status: (args, core) => {
          const now = core.data.status;
          now.downloadedBytes = Math.min(
            now.downloadBytes,
            now.downloadedBytes + 999_999,
          );
          return { ...now };
        },
        open_settings_window: () => null,
      },
    }),
  });
  await page.goto(site.url("main"));
  await page.waitForSelector("[data-settings-loaded]");
  await page.locator(".vantor-nav-label").click();
  await page.getByRole("progressbar", { name: "AI models download" }).waitFor();

  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async (name) =>
    (await cdp.send("Performance.getMetrics")).metrics.find(
      (m) => m.name === name,
    ).value;
  const scriptBefore = await metric("ScriptDuration");
  const taskBefore = await metric("TaskDuration");
  const delays = await page.evaluate(async (count) => {
    const detail = document.querySelector(".vantor-setup__detail");
    const times = [];
    for (let i = 0; i < count; i++) {
      const before = detail.textContent;
      const drawn = new Promise((settle) => {
        const watch = new MutationObserver(() => {
          if (detail.textContent === before) return;
          watch.disconnect();
          settle(performance.now());
        });
        watch.observe(detail, {
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
      const start = performance.now();
      window.__fakeCore.play("offline-status-changed", { enabled: true });
      const late = new Promise((settle) =>
        setTimeout(() => settle(null), 5000),
      );
      const at = await Promise.race([drawn, late]);
      if (at === null)
        return {
          stuck: i,
          text: detail.textContent,
          connected: detail.isConnected,
        };
      times.push(at - start);
      // Between events the page idles, as between a real download's progress events.
      await new Promise((settle) =>
        requestAnimationFrame(() => setTimeout(settle, 0)),
      );
    }
    return times;
  }, EVENTS);
  if (!Array.isArray(delays))
    throw new Error(`no drawing after an event: ${JSON.stringify(delays)}`);
  const scriptMs = ((await metric("ScriptDuration")) - scriptBefore) * 1000;
  const taskMs = ((await metric("TaskDuration")) - taskBefore) * 1000;
  const detail = await page.locator(".vantor-setup__detail").textContent();
  console.log(`after ${EVENTS} events the page reads "${detail}"`);
  console.log(
    `script time per "offline-status-changed" (refresh and render): ` +
      `${(scriptMs / EVENTS).toFixed(3)} ms (target under 2 ms); ` +
      `all main-thread work ${(taskMs / EVENTS).toFixed(3)} ms per event, the loop's own included`,
  );
  console.log(
    `event to drawn: median ${quantile(delays, 0.5).toFixed(3)} ms, ` +
      `95th percentile ${quantile(delays, 0.95).toFixed(3)} ms, ` +
      `worst ${Math.max(...delays).toFixed(3)} ms`,
  );
  await page.close();
} finally {
  await browser.close();
  await site.close();
}
