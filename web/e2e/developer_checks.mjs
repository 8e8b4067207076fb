// The checks of the settings dialog's Developer section, shared by its end-to-end files (which
// split the walk through its tabs so that the parts run in parallel): the built page in headless
// Chromium with a fake core and Chromium's stand-in microphone, signed in as a developer.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { axeAudit, themeShots, zoomPage } from "./page_checks.mjs";
import { assertFits, assertTabOrder, developerReplies } from "./settings_checks.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("developer");

// A store write of one of `keys` is refused, as a full disk would.
export function failWrites(page, keys) {
  return page.evaluate((failing) => {
    window.__failingKeys = failing;
    if (window.__sendWrapped) return;
    window.__sendWrapped = true;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (text) {
      const { id, call } = JSON.parse(text);
      if (call.op === "store.set" && window.__failingKeys.includes(call.args?.key)) {
        const data = JSON.stringify({ id, reply: { ok: false, error: "disk full" } });
        queueMicrotask(() => this.onmessage?.({ data }));
        return;
      }
      return send.call(this, text);
    };
  }, keys);
}

let site;
let browser;
export const shots = themeShots(OUT);
export const audit = axeAudit(OUT);

// Registers the file's page server and browser.
export function useDeveloperBrowser() {
  before(async () => {
    await mkdir(OUT, { recursive: true });
    site = await serveBuiltPage();
    browser = await launchChromium({
      args: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"],
    });
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });
}

export async function openDeveloper(zoom, { seed = {}, developer = true } = {}) {
  const page = await browser.context.newPage();
  const size = { width: 1340 / zoom, height: 850 / zoom };
  await zoomPage(page, size, zoom);
  // Still graphics, so that what the screenshots show is what was checked.
  await page.emulateMedia({ reducedMotion: "reduce" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({
    content: fakeCoreScript({
      seed: { glideVisualizerDefaultApplied: true, ...seed },
      replies: developerReplies(developer),
    }),
  });
  await page.goto(site.url("main"));
  await page.getByRole("button", { name: "Home" }).waitFor();
  await page.waitForSelector("[data-settings-loaded]");
  await page.keyboard.press("Control+Comma");
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor();
  await dialog.evaluate((element) =>
    Promise.all(element.getAnimations({ subtree: true }).map((a) => a.finished)),
  );
  return { page, errors };
}

export const rail = (page) => page.getByRole("navigation", { name: "Settings sections" });
export const devTab = (page, name) =>
  page.getByRole("tablist", { name: "Developer section" }).getByRole("tab", { name });
export const stored = (page, key) => page.evaluate((k) => window.__fakeCore.store.get(k), key);
export const waitStored = (page, key, value) =>
  page.waitForFunction(
    ([k, v]) => JSON.stringify(window.__fakeCore.store.get(k)) === JSON.stringify(v),
    [key, value],
  );

// `tab` walks the Tab order; `axe` audits. States that only change texts, colours or a drawing of
// elements already audited take the screenshots and the fit check alone.
export async function checkState(page, name, { tab = true, axe = true } = {}) {
  await page.mouse.move(1, 1);
  await assertFits(page, name);
  if (tab) await assertTabOrder(page, name);
  if (axe) await audit(page, name);
  await shots(page, name);
}

export async function openSection(page) {
  await rail(page).getByRole("button", { name: "Developer", exact: false }).click();
  await devTab(page, "Transcription").waitFor();
}

export const STYLES = [
  "Original",
  "Sondrel Glide",
  "Typing Cat",
  "Afterglow",
  "Pebble",
  "Afterglow Mini",
  "Sondrel Calm",
  "Winamp Tribute 1",
  "Winamp Tribute 2",
];
export const LAB_STYLES = [
  "Typing Cat",
  "Sondrel Glide",
  "Afterglow",
  "Pebble",
  "Afterglow Mini",
  "Ion",
  "Sondrel Calm",
];

// One walk through the tabs at `zoom`: at 200 % a few states stand for the rest (the layouts are
// the same, only narrower) and the others are only checked to fit.
export function developerWalk(zoom) {
  const at = (name) => `${name}-${zoom * 100}`;
  const ZOOMED = [
    "transcription",
    "lab-sondrel-glide",
    "gallery-original",
    "pill-editor",
    "bubble-editor",
    "logs-full",
  ];
  const check = (page, name, options) =>
    zoom === 1 || ZOOMED.some((state) => name === at(state))
      ? checkState(page, name, options)
      : assertFits(page, name);
  return { at, check };
}

// The Transcription and Commands tabs.
export async function checkTranscriptionAndCommands(page, { at, check }) {
  // Transcription: stored values snapped, a choice written whole.
  const asr = page.getByRole("combobox", { name: "ASR finalize timeout" });
  assert.equal(await asr.locator("option:checked").textContent(), "5,000 ms");
  assert.equal(
    await page
      .getByRole("combobox", { name: "Final cleanup timeout" })
      .locator("option:checked")
      .textContent(),
    "8,000 ms",
  );
  await page.getByRole("combobox", { name: "Cleanup model" }).selectOption("cerebras:gpt-oss-120b");
  await waitStored(page, "dictationCleanupModel", "cerebras:gpt-oss-120b");
  await page.getByText("medium reasoning effort", { exact: false }).waitFor();
  await page.getByRole("checkbox", { name: "ElevenLabs no_verbatim" }).check();
  await waitStored(page, "elevenLabsNoVerbatim", true);
  await check(page, at("transcription"));

  // A refused write goes back to the stored value and says so.
  await failWrites(page, ["asrFinalizeTimeoutMs"]);
  await asr.selectOption("250");
  await page.getByText("Couldn't save").waitFor();
  await page.waitForFunction(
    () => document.querySelector('select[aria-label="ASR finalize timeout"]').value === "5000",
  );
  await check(page, at("transcription-failed"), { tab: false });
  await failWrites(page, []);

  await devTab(page, "Commands").click();
  await page
    .getByRole("combobox", { name: "Finance provider for command mode" })
    .selectOption("multiProvider");
  await waitStored(page, "commandFinanceProvider", "multiProvider");
  await check(page, at("commands"));
}

// The lab in each style, then the stand-in microphone moving the meter.
export async function checkLab(page, { at, check }) {
  await devTab(page, "Visualizer").click();
  const lab = page.getByRole("region", { name: "Visualizer microphone demos" });
  await lab.getByRole("status").filter({ hasText: "Microphone off" }).waitFor();
  for (const style of LAB_STYLES) {
    await lab.getByLabel("Visualizer style").selectOption({ label: style });
    await lab.getByRole("heading", { name: style }).waitFor();
    await check(page, at(`lab-${style.replace(/\W+/g, "-").toLowerCase()}`), {
      tab: style === "Sondrel Glide",
      axe: style === "Sondrel Glide" || style === "Typing Cat",
    });
  }
  await lab.getByRole("button", { name: "Start microphone" }).click();
  await lab.getByRole("status").filter({ hasText: "Listening · " }).waitFor();
  await page.waitForFunction(
    () => parseFloat(document.querySelector("[data-testid=lab-meter]").style.width) > 0,
  );
  await check(page, at("lab-listening"), { tab: false });
  await lab.getByRole("button", { name: "Stop microphone" }).click();
  await lab.getByRole("status").filter({ hasText: "Microphone off" }).waitFor();
}

// The pill tab's gallery, the theme editors of the pill and the bubble.
export async function checkPillTab(page, { at, check }) {
  // The pill tab: the gallery with each style chosen.
  await devTab(page, "Dictation pill").click();
  const gallery = page.getByRole("group", { name: "Choose an active pill" });
  for (const style of STYLES) {
    const option = gallery.getByRole("button", { name: style, exact: true });
    await option.click();
    await page.waitForFunction(
      (name) =>
        document
          .querySelector(`.dev-gallery__option[aria-label="${name}"]`)
          ?.getAttribute("aria-pressed") === "true",
      style,
    );
    if (style === "Original" || style === "Typing Cat" || style === "Winamp Tribute 2") {
      await check(page, at(`gallery-${style.replace(/\W+/g, "-").toLowerCase()}`), {
        tab: false,
        axe: style === "Original",
      });
    }
  }
  assert.equal(await stored(page, "activeVisualizerStyle"), "winamp-tribute-2");
  // Its failure: the old style stays chosen and the alert says so.
  await failWrites(page, ["activeVisualizerStyle"]);
  await gallery.getByRole("button", { name: "Pebble", exact: true }).click();
  await page.getByRole("alert").filter({ hasText: "Could not save the visualizer" }).waitFor();
  await page.waitForFunction(
    () =>
      document
        .querySelector('.dev-gallery__option[aria-label="Winamp Tribute 2"]')
        ?.getAttribute("aria-pressed") === "true",
  );
  await check(page, at("gallery-failed"), { tab: false });
  await failWrites(page, []);

  // The original theme: a built-in preset, then an edit under it.
  await gallery.getByRole("button", { name: "Original", exact: true }).click();
  const preset = page.getByRole("combobox", { name: "Pill preset" });
  await preset.selectOption("sondrel-classic");
  await waitStored(page, "themeIdleBg", "rgba(0,0,0,0.7)");
  assert.equal(await page.getByRole("img", { name: "Unsaved changes" }).count(), 0);
  await check(page, at("pill-editor"));
  await page.getByRole("textbox", { name: "Color hex value" }).first().fill("FF0000");
  await page.getByRole("img", { name: "Unsaved changes" }).waitFor();
  await page.waitForFunction(
    () => document.querySelector('select[aria-label="Pill preset"]').value === "custom",
  );
  await waitStored(page, "themePresetSelectedPill", "custom");
  await check(page, at("pill-editor-dirty"), { tab: false, axe: false });
  // Save with no name: the preset "Custom".
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.waitForFunction(() =>
    window.__fakeCore.store.get("themeCustomPillPresets")?.some((p) => p.name === "Custom"),
  );
  await page.getByRole("option", { name: "Custom · Custom" }).waitFor({ state: "attached" });
  await page.getByRole("tab", { name: /Active/ }).click();
  await page.getByText("Audio bars").waitFor();
  await check(page, at("pill-editor-active"), { tab: false });

  await page.getByRole("button", { name: "Bubble", exact: true }).click();
  await page.getByRole("heading", { name: "Text Bubble" }).waitFor();
  await check(page, at("bubble-editor"));
  await page.getByRole("combobox", { name: "Bubble preset" }).selectOption("paper-note");
  await waitStored(page, "themeBubbleTextColor", "#7C2D12");
  await page.getByRole("textbox", { name: "Text hex value" }).fill("00FF00");
  await page.getByRole("img", { name: "Unsaved changes" }).waitFor();
  await check(page, at("bubble-editor-dirty"), { tab: false, axe: false });
}

// The log tab: empty, full, copied, and back on the next line.
export async function checkLogs(page, { at, check }) {
  await devTab(page, "Logs").click();
  await page.getByText("No output yet. Start a dictation to see logs here.").waitFor();
  assert.ok(await page.getByRole("button", { name: "Copy developer logs" }).isDisabled());
  await check(page, at("logs-empty"), { tab: false });
  await page.evaluate(() => {
    window.__fakeCore.play("start-recording", {});
    window.__fakeCore.play("dev-log", "✓ connected to the speech service");
    window.__fakeCore.play("dev-log", "cleanup model cerebras:gpt-oss-120b");
    window.__fakeCore.play("dev-log", "✗ cleanup timed out ✓ raw text pasted");
  });
  await page.getByText("raw text pasted", { exact: false }).waitFor();
  const colours = await page
    .locator(".dev-terminal__line")
    .evaluateAll((lines) => lines.map((l) => getComputedStyle(l).color));
  assert.deepEqual(colours, [
    "rgb(200, 200, 200)",
    "rgb(0, 255, 65)",
    "rgb(200, 200, 200)",
    "rgb(255, 107, 107)",
  ]);
  await check(page, at("logs-full"));
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.getByRole("button", { name: "Copy developer logs" }).click();
  await page.getByRole("button", { name: "Developer logs copied" }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /── Session started ──\n.*✓ connected[^\n]*\n.*\n.*raw text pasted$/);
  await check(page, at("logs-copied"), { tab: false, axe: false });
  await page.evaluate(() => window.__fakeCore.play("dev-log", "one more"));
  await page.getByRole("button", { name: "Copy developer logs" }).waitFor();
}

// A developer's dialog at `zoom` with the timeouts seeded off their steps, on its Developer section.
export async function openDeveloperSection(zoom) {
  const opened = await openDeveloper(zoom, {
    seed: { asrFinalizeTimeoutMs: 6500, finalCleanupTimeoutMs: 10000 },
  });
  await openSection(opened.page);
  return opened;
}
