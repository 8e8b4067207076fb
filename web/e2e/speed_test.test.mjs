// The speed-test card in the answer bubble on the built page in headless Chromium, with a fake
// core and the local speed-test peer standing in for the public service: Chromium resolves the
// service's host to the peer and accepts its certificate, so the page runs unchanged. One run
// that fails at the latency probes, "Run again" into a live measurement, and one whole throttled
// run to its verdict and summary. Screenshots go to e2e-output/speed-test/.
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { defaultScript, startSpeedTestPeer } from "./speed_test_peer.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("speed-test");
const here = dirname(fileURLToPath(import.meta.url));

// The page's own constant names the service.
const source = await readFile(join(here, "../src/overlay/cards/speedTest.ts"), "utf8");
const BASE = /SPEED_TEST_BASE = "([^"]+)"/.exec(source)[1];
const HOST = new URL(BASE).hostname;

const META = JSON.stringify({
  clientIp: "203.0.113.7",
  city: "Brooklyn",
  region: "New York",
  country: "US",
  asOrganization: "Example Networks, LLC",
  colo: { city: "Newark", cca2: "US" },
});

let site;
let peer;
let browser;

before(async () => {
  await mkdir(OUT, { recursive: true });
  peer = await startSpeedTestPeer({ host: HOST });
  site = await serveBuiltPage();
  browser = await launchChromium({
    args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1:${peer.port}`],
    contextOptions: { ignoreHTTPSErrors: true },
  });
});

after(async () => {
  await browser?.close();
  await site?.close();
  await peer?.close();
});

const play = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeCore.play(e, p), [event, payload]);
const calls = (page, command) =>
  page.evaluate(
    (c) => window.__fakeCore.calls.filter((call) => call.cmd === c).map((call) => call.args),
    command,
  );
const shoot = (page, name) =>
  page.screenshot({ path: join(OUT, `${name}.png`), animations: "disabled" });

async function askForSpeedTest(replies) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 700 });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  // The copies the bubble makes, without the system clipboard.
  await page.addInitScript(() => {
    window.__copied = [];
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: async (text) => void window.__copied.push(text) },
    });
  });
  await page.addInitScript({
    content: fakeCoreScript({ seed: { commandHotkey: "Control+Alt+Shift+Space" }, replies }),
  });
  await page.goto(site.url("visualizer"));
  await page.waitForFunction(() => window.__fakeCore.listening().includes("command-mode-answer"));
  await page.addStyleTag({
    content: "html { background: linear-gradient(135deg, #3a4a66, #6a5a7a) !important; }",
  });
  await play(page, "start-recording", {
    session_id: 1,
    command: true,
    follow_up: false,
    translate_to: null,
  });
  await play(page, "asr-transcript", {
    session_id: 1,
    utterance_id: 0,
    text: "Run a speed test",
    is_final: true,
  });
  await play(page, "stop-and-process", { session_id: 1 });
  await play(page, "command-mode-working", { active: true, question: "" });
  await play(page, "command-mode-answer", {
    text: "",
    source_url: null,
    citations: [],
    cards: [{ type: "speed_test" }],
    mode: "initial",
    allow_follow_up: true,
  });
  await page.getByRole("group", { name: "Internet Speed Test" }).waitFor();
  return { page, errors };
}

const dialStates = (page) =>
  page.locator(".st-dial").evaluateAll((dials) => dials.map((d) => d.dataset.state));
const rates = (page) => page.locator(".st-rate").allTextContents();

test("a run that cannot reach the service, then Run again into a live measurement", async () => {
  peer.script = { ...defaultScript(), probeStatus: 500, meta: { status: 500, body: "" } };
  const { page, errors } = await askForSpeedTest({});
  const alert = page.getByRole("alert");
  await alert.waitFor();
  assert.equal(
    await alert.locator(".st-verdict").textContent(),
    "Couldn't reach the speed test server. Check your connection and try again.",
  );
  assert.deepEqual(await dialStates(page), ["waiting", "waiting"]);
  assert.deepEqual(await page.locator(".st-fact dt").allTextContents(), ["Ping", "Jitter"]);
  assert.equal(await page.locator(".st-ip").count(), 0);
  await shoot(page, "error");

  // Slow probes hold the card at "ping" long enough to see it wait; no Timing-Allow-Origin, so
  // the page times the probes itself.
  peer.script = {
    ...defaultScript(),
    probeDelayMs: 150,
    timingAllowOrigin: false,
    meta: { status: 200, body: META },
  };
  await page.getByRole("button", { name: "Run again" }).click();
  await page.waitForFunction(() => !document.querySelector('[role="alert"]'));
  assert.deepEqual(await dialStates(page), ["waiting", "waiting"]);
  await shoot(page, "waiting");
  await page.waitForFunction(() => {
    const dial = document.querySelector('.st-dial[data-kind="download"]');
    return dial?.dataset.state === "live" && dial.querySelector(".st-tip");
  });
  const ping = await page.locator(".st-fact").first().locator("dd").textContent();
  assert.match(ping, /^\d+ ms$/);
  await shoot(page, "live");
  // Closing the page ends the measurement with it.
  assert.deepEqual(errors, []);
  await page.close();
});

test("a whole throttled run to its verdict, summary and address", async () => {
  peer.script = { ...defaultScript(), failTransfers: 2, meta: { status: 200, body: META } };
  const { page, errors } = await askForSpeedTest({ speed_test_vpn_active: true });
  const status = page.getByRole("status").filter({ hasText: "Run again" });
  await status.waitFor({ timeout: 60_000 });
  assert.deepEqual(await dialStates(page), ["done", "done"]);

  const [down, up] = await rates(page);
  const downRate = Number(down);
  const word =
    downRate >= 100 ? "Fast." : downRate >= 25 ? "Good." : downRate >= 10 ? "Okay." : "Slow.";
  assert.equal(await status.locator("b").textContent(), word);
  const facts = await page.locator(".st-fact").evaluateAll((rows) =>
    rows.map((row) => [row.querySelector("dt").textContent, row.querySelector("dd").textContent]),
  );
  assert.deepEqual(
    facts.map(([label]) => label),
    ["Ping", "Jitter", "From", "ISP", "Server"],
  );
  assert.deepEqual(facts.slice(2), [
    ["From", "🇺🇸 Brooklyn, NY"],
    ["ISP", "Example Networks"],
    ["Server", "🇺🇸 Newark"],
  ]);
  const [ping, jitter] = facts.slice(0, 2).map(([, value]) => value.replace(" ms", ""));
  const summary =
    `Internet Speed Test: ${down} Mbps down, ${up} Mbps up, ${ping} ms ping, ${jitter} ms jitter.` +
    " ISP: Example Networks. Server: Newark. Measured through a VPN.";

  assert.equal(
    await page.locator(".st-vpn").textContent(),
    "lockMeasured through your VPN. Your normal connection may be faster.",
  );
  // The follow-up conversation and the bubble's Copy both hold the summary.
  const armed = await calls(page, "arm_follow_up");
  const lastTurns = armed[armed.length - 1].turns;
  assert.equal(lastTurns[lastTurns.length - 1].text, summary);
  await page.locator(".ov-dock").getByRole("button", { name: "Copy", exact: true }).click();
  await page.waitForFunction(() => window.__copied.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__copied), [summary]);

  const chip = page.locator(".st-ip");
  assert.equal(await chip.getAttribute("title"), "Copy IP address");
  assert.equal(await chip.textContent(), "203.0.113.7content_copy");
  await shoot(page, "done-vpn");
  await chip.click();
  await page.waitForFunction(() => document.querySelector(".st-ip")?.textContent === "Copied");
  assert.deepEqual(await page.evaluate(() => window.__copied), [summary, "203.0.113.7"]);

  // The failed transfers were retried, and the body went up through a preflighted request.
  assert.ok(peer.requests.some((r) => r.method === "OPTIONS" && r.path === "/__up"));
  assert.ok(peer.requests.filter((r) => r.path === "/__down" && r.bytes === "50000000").length > 6);
  assert.deepEqual(errors, []);
  await page.close();
});
