// The style lab's microphone in Chromium against a PulseAudio server of the test's own, whose
// null sink's monitor (remapped as a plain source) is the default source: while espeak-ng speaks
// into the sink the meter fills and the Afterglow dots (still in silence) move; "Stop microphone"
// turns it off; a saved microphone that is not there is named as unavailable. The page runs with
// a fake core, signed in as a developer.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { fakeCoreScript, serveBuiltPage } from "./fake_core_page.mjs";
import { developerReplies } from "./settings_checks.mjs";
import { launchChromium, startPulse } from "./support.mjs";

let scratch;
let pulse;
let site;
let browser;

function pactl(...args) {
  const child = spawn("pactl", args, {
    stdio: "ignore",
    env: { ...process.env, PULSE_SERVER: pulse.address },
  });
  return new Promise((settle) => child.once("exit", settle));
}

// Speaks into the sink again and again until stopped.
function speakIntoSink() {
  let running = true;
  let child = null;
  const env = { ...process.env, PULSE_SERVER: pulse.address, PULSE_SINK: "vmic" };
  const next = () => {
    if (!running) return;
    child = spawn("espeak-ng", ["This is the microphone lab, listening to a voice."], {
      stdio: "ignore",
      env,
    });
    child.once("exit", next);
  };
  next();
  return () => {
    running = false;
    child?.kill("SIGTERM");
  };
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), "sondrel-lab-pulse-"));
  pulse = await startPulse(join(scratch, "pulse"));
  // Chromium lists no monitor sources as microphones: the monitor is heard through a plain
  // source remapped from it.
  assert.equal(
    await pactl("load-module", "module-remap-source", "master=vmic.monitor", "source_name=labmic"),
    0,
  );
  assert.equal(await pactl("set-default-source", "labmic"), 0);
  site = await serveBuiltPage();
  browser = await launchChromium({
    args: ["--use-fake-ui-for-media-stream"],
    env: { PULSE_SERVER: pulse.address },
  });
});

after(async () => {
  await browser?.close();
  await site?.close();
  await pulse?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function openLab(seed = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1340, height: 850 });
  await page.addInitScript({
    content: fakeCoreScript({
      seed: { glideVisualizerDefaultApplied: true, ...seed },
      replies: developerReplies(true),
    }),
  });
  await page.goto(site.url("main"));
  await page.waitForSelector("[data-settings-loaded]");
  await page.keyboard.press("Control+Comma");
  await page
    .getByRole("navigation", { name: "Settings sections" })
    .getByRole("button", { name: "Developer", exact: false })
    .click();
  await page.getByRole("tab", { name: "Visualizer" }).click();
  return { page, lab: page.getByRole("region", { name: "Visualizer microphone demos" }) };
}

const meterWidth = (page) =>
  page.evaluate(() => parseFloat(document.querySelector("[data-testid=lab-meter]").style.width));
const drawing = (page) => page.evaluate(() => document.querySelector(".dev-lab__stage").innerHTML);

test("a voice in the sink fills the meter and moves the dots; stopping turns it off", async () => {
  const { page, lab } = await openLab();
  await lab.getByLabel("Visualizer style").selectOption("afterglow");
  await lab.getByRole("button", { name: "Pause motion" }).waitFor();
  const silent = await drawing(page);
  const stop = speakIntoSink();
  try {
    await lab.getByRole("button", { name: "Start microphone" }).click();
    await lab.getByRole("status").filter({ hasText: "Listening · " }).waitFor();
    await page.waitForFunction(
      () => parseFloat(document.querySelector("[data-testid=lab-meter]").style.width) > 5,
    );
    await page.waitForFunction(
      (still) => document.querySelector(".dev-lab__stage").innerHTML !== still,
      silent,
    );
  } finally {
    stop();
  }
  await lab.getByRole("button", { name: "Stop microphone" }).click();
  await lab.getByRole("status").filter({ hasText: "Microphone off" }).waitFor();
  assert.equal(await meterWidth(page), 0);
  await page.close();
});

test("a saved microphone that is not there is named as unavailable", async () => {
  const { page, lab } = await openLab({ inputDevice: "Studio Mic" });
  await lab.getByRole("button", { name: "Start microphone" }).click();
  await lab.getByRole("alert").filter({ hasText: "“Studio Mic” is unavailable." }).waitFor();
  await lab.getByRole("status").filter({ hasText: "Microphone off" }).waitFor();
  await page.close();
});
