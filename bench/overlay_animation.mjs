// Script cost of the overlay's animation per display frame in headless Chromium, on the built
// page with the fake core, while level frames arrive every 34 ms. For each pill style (bottom
// layout) and the top tab's meter: Chromium's own script-time counter over a few seconds of
// recording, divided by the frames the page drew in that time.
// Usage: node bench/overlay_animation.mjs [seconds]
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const seconds = Number(process.argv[2] ?? 4);
const BOTTOM = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };
const NOTCH = { notch: true, notchWidth: 0, barHeight: 0, topTaken: false };
const CASES = [
  ["notch meter", NOTCH, "glide"],
  ...[
    "original",
    "glide",
    "cat",
    "afterglow",
    "pebble",
    "mini",
    "calm",
    "winamp-tribute-1",
    "winamp-tribute-2",
  ].map((style) => [`pill ${style}`, BOTTOM, style]),
];

const site = await serveBuiltPage();
const browser = await launchChromium();
const rows = [];
try {
  for (const [name, layout, style] of CASES) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 900, height: 800 });
    await page.addInitScript({
      content: fakeCoreScript({
        seed: {
          activeVisualizerStyle: style,
          glideVisualizerDefaultApplied: true,
        },
        replies: { visualizer_layout: layout },
      }),
    });
    await page.goto(site.url("visualizer"));
    await page.waitForFunction(() =>
      window.__fakeCore.listening().includes("start-recording"),
    );
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.evaluate(() => {
      window.__fakeCore.play("start-recording", {
        session_id: 1,
        command: false,
        follow_up: false,
        translate_to: null,
      });
      window.__fakeCore.play("stream-ready", { session_id: 1 });
      window.__stop = window.__fakeCore.streamFrames(1, 0.025, 34);
    });
    await page.waitForTimeout(500);
    const metric = async () =>
      Object.fromEntries(
        (await cdp.send("Performance.getMetrics")).metrics.map((m) => [
          m.name,
          m.value,
        ]),
      );
    await page.evaluate(() => {
      window.__frames = 0;
      const count = () => {
        window.__frames++;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
    });
    const before = await metric();
    await page.waitForTimeout(seconds * 1000);
    const after = await metric();
    const frames = await page.evaluate(() => window.__frames);
    const scriptMs = (after.ScriptDuration - before.ScriptDuration) * 1000;
    const taskMs = (after.TaskDuration - before.TaskDuration) * 1000;
    rows.push({
      case: name,
      frames,
      fps: +(frames / (after.Timestamp - before.Timestamp || seconds)).toFixed(
        1,
      ),
      scriptMsPerFrame: +(scriptMs / frames).toFixed(3),
      mainThreadMsPerFrame: +(taskMs / frames).toFixed(3),
    });
    await page.evaluate(() => window.__stop());
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}
console.table(rows);
