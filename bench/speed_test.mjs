// One whole speed-test run in headless Chromium on the built page with the fake core, against the
// local speed-test peer throttled to 1 MB/s down and 0.5 MB/s up per transfer: the page's script
// time per 250 ms update over the two transfer phases (Chromium's ScriptDuration, which also holds
// the stream reading and progress events between updates), and the page's JavaScript heap before
// the run, at its highest during it (sampled every 500 ms) and after it.
// Usage: node bench/speed_test.mjs
import { readFile } from "node:fs/promises";

import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { defaultScript, startSpeedTestPeer } from "../web/e2e/speed_test_peer.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const source = await readFile(new URL("../web/src/overlay/cards/speedTest.ts", import.meta.url));
const HOST = new URL(/SPEED_TEST_BASE = "([^"]+)"/.exec(String(source))[1]).hostname;
const META = JSON.stringify({ clientIp: "203.0.113.7", country: "US", colo: { city: "Newark" } });

const peer = await startSpeedTestPeer({ host: HOST });
peer.script = { ...defaultScript(), meta: { status: 200, body: META } };
const site = await serveBuiltPage();
const browser = await launchChromium({
  args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1:${peer.port}`],
  contextOptions: { ignoreHTTPSErrors: true },
});
const mb = (bytes) => (bytes / 1_000_000).toFixed(1);
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 700 });
  await page.addInitScript({ content: fakeCoreScript({}) });
  await page.goto(site.url("visualizer"));
  await page.waitForFunction(() => window.__fakeCore.listening().includes("command-mode-answer"));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics: list } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
  };
  const play = (event, payload) =>
    page.evaluate(([e, p]) => window.__fakeCore.play(e, p), [event, payload]);
  const before = await metrics();
  await play("start-recording", { session_id: 1, command: true, follow_up: false, translate_to: null });
  await play("stop-and-process", { session_id: 1 });
  await play("command-mode-answer", {
    text: "",
    source_url: null,
    citations: [],
    cards: [{ type: "speed_test" }],
    mode: "initial",
    allow_follow_up: true,
  });
  await page.waitForFunction(
    () => document.querySelector('.st-dial[data-kind="download"]')?.dataset.state === "live",
  );
  const start = await metrics();
  let peak = start.JSHeapUsedSize;
  const sampler = setInterval(async () => {
    const { metrics: list } = await cdp.send("Performance.getMetrics");
    const used = list.find((m) => m.name === "JSHeapUsedSize").value;
    peak = Math.max(peak, used);
  }, 500);
  await page.getByRole("status").filter({ hasText: "Run again" }).waitFor({ timeout: 60_000 });
  clearInterval(sampler);
  const end = await metrics();
  const updates = (2 * 10_000) / 250;
  const scriptMs = ((end.ScriptDuration - start.ScriptDuration) * 1000) / updates;
  const rates = await page.locator(".st-rate").allTextContents();
  console.log(`run: ${rates[0]} Mbps down, ${rates[1]} Mbps up`);
  console.log(`script time per 250 ms update: ${scriptMs.toFixed(2)} ms`);
  console.log(
    `JS heap: ${mb(before.JSHeapUsedSize)} MB before, ${mb(peak)} MB at most during the phases, ` +
      `${mb(end.JSHeapUsedSize)} MB after (upload body ${mb(25_000_000)} MB)`,
  );
} finally {
  await browser.close();
  await site.close();
  await peer.close();
}
