// The overlay window on the built page in headless Chromium with a fake core: a dictation from
// press to paste in the top tab, the bottom pill in every style, and the notices. Screenshots of
// every state go to e2e-output/overlay/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("overlay");
const BOTTOM = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };
const STYLES = [
  "original",
  "glide",
  "cat",
  "afterglow",
  "pebble",
  "mini",
  "calm",
  "winamp-tribute-1",
  "winamp-tribute-2",
];

let site;
let browser;

before(async () => {
  await mkdir(OUT, { recursive: true });
  site = await serveBuiltPage();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openOverlay(options) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 800 });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({ content: fakeCoreScript(options) });
  await page.goto(site.url("visualizer"));
  await page.locator('[data-window-view="visualizer"]').waitFor();
  // Subscriptions are in place once the core has been asked for the layout.
  await page.waitForFunction(() => window.__fakeCore.listening().includes("start-recording"));
  return { page, errors };
}

const play = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeCore.play(e, p), [event, payload]);
const calls = (page, command) =>
  page.evaluate(
    (c) => window.__fakeCore.calls.filter((call) => call.cmd === c).map((call) => call.args),
    command,
  );
const press = (session, extra = {}) => ({
  session_id: session,
  command: false,
  follow_up: false,
  translate_to: null,
  ...extra,
});

async function shootTab(page, name) {
  const box = await page.locator(".ov-tab").boundingBox();
  await page.screenshot({
    path: join(OUT, `${name}.png`),
    omitBackground: true,
    clip: {
      x: Math.max(0, box.x - 20),
      y: 0,
      width: Math.min(900, box.width + 40),
      height: box.height + 20,
    },
  });
}

test("a dictation in the top tab: rest, listening, live words, working, Pasted, rest", async () => {
  const { page, errors } = await openOverlay({ seed: { showLiveTranscriptBubble: true } });
  const tab = page.locator(".ov-tab");
  const status = page.locator(".ov-wing--right");

  await page.locator('.ov-tab[data-presence="resting"]').waitFor();
  await page.waitForTimeout(300);
  assert.equal((await tab.boundingBox()).width, 129);
  await shootTab(page, "notch-1-rest");

  await play(page, "start-recording", press(1));
  await play(page, "stream-ready", { session_id: 1 });
  await page.evaluate(() => (window.__stop = window.__fakeCore.streamFrames(1, 0.02)));
  await page.locator('.ov-wing--right[data-status="listening"] .ov-meter').waitFor();
  await page.waitForTimeout(600);
  assert.equal((await tab.boundingBox()).width, 153);
  const bars = await page.$$eval(".ov-meter rect", (rects) =>
    rects.map((r) => Number(r.getAttribute("height"))),
  );
  assert.ok(Math.max(...bars) > 8, `the meter moves with the voice: ${bars}`);
  await shootTab(page, "notch-2-listening");

  await play(page, "asr-transcript", {
    session_id: 1,
    utterance_id: 0,
    text: "Schedule the review",
    is_final: true,
  });
  await play(page, "asr-transcript", {
    session_id: 1,
    utterance_id: 1,
    text: "for Thursday",
    is_final: false,
  });
  await page.locator(".ov-live-notch").waitFor();
  assert.equal(await page.locator(".ov-live-last").textContent(), "for Thursday");
  await page.waitForTimeout(300);
  assert.equal((await tab.boundingBox()).width, 440);
  await shootTab(page, "notch-3-live-words");

  // A late frame or release of an older dictation changes nothing.
  await play(page, "stop-and-process", { session_id: 0 });
  assert.equal(await status.getAttribute("data-status"), "listening");

  await page.evaluate(() => window.__stop());
  await play(page, "stop-and-process", { session_id: 1 });
  await page.locator('.ov-working[aria-label="Cleaning up"]').waitFor();
  await page.waitForTimeout(400);
  await shootTab(page, "notch-4-working");

  // The core's order: the paste, then the end of the finishing.
  await play(page, "dictation-pasted", { session_id: 1 });
  await play(page, "paste-complete", { session_id: 1 });
  await page.locator(".ov-pasted").waitFor();
  assert.equal(await page.locator(".ov-pasted b").textContent(), "Pasted");
  await page.waitForTimeout(250);
  await shootTab(page, "notch-5-pasted");
  // A transcript after the paste never reopens the words.
  await play(page, "asr-transcript", {
    session_id: 1,
    utterance_id: 2,
    text: "late",
    is_final: true,
  });

  await page.locator('.ov-tab[data-presence="resting"]').waitFor({ timeout: 5000 });
  await page.waitForTimeout(300);
  assert.equal((await tab.boundingBox()).width, 129);
  assert.equal(await page.locator(".ov-live-notch").count(), 0);
  await shootTab(page, "notch-6-rest-again");

  const marks = (await calls(page, "record_dictation_mark")).map((a) => a.name);
  assert.deepEqual(marks, ["ui_show_received", "ui_rendered"]);
  const busy = (await calls(page, "visualizer_notch_busy")).map((a) => a.busy);
  assert.deepEqual(busy, [false, true, false]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a silent press shows No audio, a recovery makes the tab interactive, Escape resets", async () => {
  const { page, errors } = await openOverlay({});
  await play(page, "start-recording", press(4));
  await page.locator(".ov-no-audio").waitFor({ timeout: 6000 });
  await page.locator(".ov-drop[role=alert]").waitFor();
  await page.waitForTimeout(300);
  await shootTab(page, "notch-7-no-audio");
  await play(page, "stop-and-process", { session_id: 4 });
  await play(page, "paste-complete", { session_id: 4 });

  await play(page, "speech-recovery", {
    sessionId: 4,
    message: "The text could not be pasted.",
    action: "Copy original",
  });
  await page.locator(".ov-drop--action button").waitFor();
  await page.waitForFunction(() =>
    window.__fakeCore.calls.some((c) => c.cmd === "set_visualizer_hit_region" && c.args.region),
  );
  await page.waitForTimeout(300);
  await shootTab(page, "notch-8-recovery");
  const regions = (await calls(page, "set_visualizer_hit_region")).map((a) => a.region);
  const box = await page.locator(".ov-tab").boundingBox();
  const region = regions.at(-1);
  assert.ok(
    region.x <= box.x + 1 && region.x + region.width >= box.x + box.width - 1,
    JSON.stringify(region),
  );
  await page.locator(".ov-drop--action button").click();
  await page.locator(".ov-drop--action button", { hasText: "Copied" }).waitFor();
  assert.deepEqual(await calls(page, "copy_speech_recovery"), [{ sessionId: 4 }]);

  await page.keyboard.press("Escape");
  await page.waitForFunction(() =>
    window.__fakeCore.calls.some((c) => c.cmd === "panic_reset_overlay"),
  );
  await play(page, "overlay-panic-reset", { epoch: 1 });
  await page.waitForFunction(() => {
    const sent = window.__fakeCore.calls.filter((c) => c.cmd === "set_visualizer_hit_region");
    return sent.length > 0 && sent.at(-1).args.region === null;
  });
  const interactive = (await calls(page, "set_visualizer_interactive")).map((a) => a.interactive);
  assert.equal(interactive.at(-1), false);
  assert.ok(interactive.includes(true));
  // Each region went out once: no two in a row are equal.
  const sent = (await calls(page, "set_visualizer_hit_region")).map((a) =>
    JSON.stringify(a.region),
  );
  for (let i = 1; i < sent.length; i++) assert.notEqual(sent[i], sent[i - 1]);
  assert.deepEqual(errors, []);
  await page.close();
});

async function shootPill(page, name) {
  const box = await page.locator(".ov-pill").boundingBox();
  return page.screenshot({
    path: join(OUT, `${name}.png`),
    omitBackground: true,
    clip: { x: box.x - 30, y: box.y - 20, width: box.width + 60, height: box.height + 30 },
    scale: "device",
  });
}

test("every pill style at rest and at speech level, in the bottom layout", async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 800 });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({ content: fakeCoreScript({ replies: { visualizer_layout: BOTTOM } }) });
  await page.goto(site.url("visualizer"));
  await page.waitForFunction(() => window.__fakeCore.listening().includes("start-recording"));
  await page.locator('.ov-pill[data-state="idle"]').waitFor();
  await page.waitForTimeout(400);
  await shootPill(page, "pill-idle");

  let session = 10;
  for (const style of STYLES) {
    session++;
    await play(page, "setting-changed", { key: "activeVisualizerStyle", value: style });
    await play(page, "start-recording", press(session));
    await page.locator(`.ov-pill[data-state="active"][data-style="${style}"]`).waitFor();
    await page.evaluate((s) => (window.__stop = window.__fakeCore.streamFrames(s, 0)), session);
    await page.waitForTimeout(900);
    const rest = await shootPill(page, `pill-${style}-rest`);
    await page.evaluate(() => window.__stop());
    await page.evaluate((s) => (window.__stop = window.__fakeCore.streamFrames(s, 0.03)), session);
    await page.waitForTimeout(700);
    const speech = await shootPill(page, `pill-${style}-speech`);
    assert.ok(!rest.equals(speech), `${style} does not answer the voice`);
    await page.evaluate(() => window.__stop());
    const size = await page.locator(".ov-pill").boundingBox();
    assert.deepEqual([size.width, size.height], style === "cat" ? [200, 60] : [100, 30], style);
    await play(page, "stop-and-process", { session_id: session });
    await play(page, "paste-complete", { session_id: session });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test("the bottom stack: live words, assistant caption, notices and the paste failure", async () => {
  const { page, errors } = await openOverlay({ replies: { visualizer_layout: BOTTOM } });
  await play(page, "start-recording", press(30, { translate_to: "Spanish" }));
  await page.evaluate(() => (window.__stop = window.__fakeCore.streamFrames(30, 0.02)));
  await play(page, "asr-transcript", {
    session_id: 30,
    utterance_id: 0,
    text: "Where is the nearest train station",
    is_final: true,
  });
  await play(page, "asr-transcript", {
    session_id: 30,
    utterance_id: 1,
    text: "from here",
    is_final: false,
  });
  await page.locator(".ov-caption", { hasText: "Translating to Spanish" }).waitFor();
  await page.locator(".ov-live-bubble[aria-live]").waitFor();
  await play(page, "audio-device-warning", {
    sessionId: 30,
    message: "The saved microphone is unavailable, so the system default is used.",
  });
  await play(page, "paste-injection-failed", { reason: "blocked", clipboardReady: true });
  await page.locator(".ov-toast--paste-failure").waitFor();
  await page.waitForTimeout(500);
  await page.screenshot({
    path: join(OUT, "bottom-stack.png"),
    omitBackground: true,
    clip: { x: 100, y: 560, width: 700, height: 240 },
  });
  const text = await page.locator(".ov-toast--paste-failure").textContent();
  assert.doesNotMatch(text, /Windows/);
  await page.evaluate(() => window.__stop());
  assert.deepEqual(errors, []);
  await page.close();
});
