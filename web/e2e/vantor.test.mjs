// The Vantor page, its sidebar entry and the tray popover's Vantor row on the built page in
// headless Chromium with a fake core: every phase with the local engine serving dictation or not,
// idle and with a command in flight; the slider and the go control by keyboard alone; axe-core
// over the main states. Screenshots go to e2e-output/vantor/.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { axeAudit } from "./page_checks.mjs";
import { developerReplies } from "./settings_checks.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("vantor");
const SHOTS = process.env.SONDREL_E2E_SHOTS !== "0";
const PHASES = [
  "off",
  "standby",
  "downloading",
  "verifying",
  "installing",
  "loading",
  "checking",
  "ready",
  "failed",
];
const IDS = ["essential-quick", "essential-clear", "essential-natural", "enhanced-polished"];

let site;
let browser;
const audit = axeAudit(OUT);

before(async () => {
  await mkdir(OUT, { recursive: true });
  site = await serveBuiltPage();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

function statusOf(phase, dictation) {
  return {
    keepReady: false,
    dictation,
    phase,
    pack: phase === "off" ? null : "essential-clear",
    installed: "essential-clear",
    downloadedBytes: phase === "downloading" || phase === "verifying" ? 1_200_000_000 : 0,
    downloadBytes: phase === "downloading" || phase === "verifying" ? 3_000_000_000 : 0,
    diskBytes: 2_000_000_000,
    memoryBytes: 0,
    totalMemoryBytes: 16e9,
    totalDiskBytes: 500e9,
    benchmarkMs: null,
    error: phase === "failed" ? "The download was interrupted." : null,
    packs: IDS.map((id) => ({
      id,
      downloadBytes: 3e9,
      downloaded: id === "essential-clear",
      cachedBytes: id === "essential-clear" ? 2e9 : 0,
      removableBytes: id === "essential-clear" ? 1.2e9 : 0,
      eligible: id !== "enhanced-polished",
      reason: id === "enhanced-polished" ? "Needs 16 GB of memory" : "",
    })),
  };
}

// Every offline command answers at once, or, while `core.data.hold` is set, only when the test
// lets it go, so that the views stay busy.
const held = (args, core) =>
  core.data.hold
    ? new Promise((release) => {
        core.data.releases.push(release);
      })
    : null;

async function open(label, status, { width = 1240, height = 1500 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({
    content: fakeCoreScript({
      replies: { ...developerReplies(false), offline_initialize: null, offline_show_notice: null },
      data: { status, hold: false, releases: [] },
      handlers: {
        offline_status: (args, core) => core.data.status,
        offline_start: held,
        offline_stop: held,
        offline_set_keep_ready: held,
        offline_remove: held,
        offline_remove_pack: held,
        open_settings_window: () => null,
      },
    }),
  });
  await page.goto(site.url(label));
  if (label === "main") {
    await page.waitForSelector("[data-settings-loaded]");
    await page.locator(".vantor-nav-label").click();
    await page.getByRole("heading", { level: 1, name: "Vantor" }).waitFor();
  } else {
    await page.locator(".vantor-tray").waitFor();
  }
  return { page, errors };
}

const calls = (page, cmd) =>
  page.evaluate((name) => window.__fakeCore.calls.filter((c) => c.cmd === name), cmd);

// Holds the next command in flight and starts one from whatever this state offers.
async function makeBusy(page, scope) {
  await page.evaluate(() => {
    window.__fakeCore.data.hold = true;
  });
  const candidates = [
    scope.getByRole("switch", { name: "Sondrel Vantor" }),
    scope.getByRole("button", { name: /^(Pause|Cancel|Retry setup)$/ }),
    scope.getByRole("button", { name: /^(Turn on|Get|Switch to|Finish downloading) / }),
  ];
  for (const candidate of candidates) {
    const first = candidate.first();
    if ((await first.count()) === 0) continue;
    if ((await first.getAttribute("aria-disabled")) === "true" || (await first.isDisabled()))
      continue;
    await first.click();
    // The indicator reads the setup's label while one runs, else "Applying Vantor changes".
    await scope.locator(".vantor-activity").first().waitFor();
    return true;
  }
  return false;
}

async function shot(locator, name) {
  if (!SHOTS) return;
  await locator.screenshot({ path: join(OUT, `${name}.png`) });
}

test("the page and its sidebar entry in every phase, idle and busy", async () => {
  for (const phase of PHASES) {
    for (const dictation of [false, true]) {
      for (const busy of [false, true]) {
        const name = `${phase}-${dictation ? "dictation" : "meetings"}-${busy ? "busy" : "idle"}`;
        const { page, errors } = await open("main", statusOf(phase, dictation));
        const entry = page.locator(".vantor-nav");
        const inProgress = !["off", "standby", "ready", "failed"].includes(phase);
        if (busy && !(await makeBusy(page, page.locator("main")))) {
          await page.close();
          continue;
        }
        // The sidebar shows the indicator instead of the switch exactly when the rules say.
        const pulsing = busy || (inProgress && dictation);
        assert.equal(await entry.getByRole("status").count(), pulsing ? 1 : 0, name);
        assert.equal(await entry.getByRole("switch").count(), pulsing ? 0 : 1, name);
        const panel = page.locator(".vantor-setup");
        assert.equal(await panel.count(), inProgress || phase === "failed" ? 1 : 0, name);
        await shot(page.locator(".vantor-page"), `page-${name}`);
        await shot(entry, `nav-${name}`);
        assert.deepEqual(errors, [], name);
        await page.close();
      }
    }
  }
});

test("the tray row in every phase, idle and busy", async () => {
  for (const phase of PHASES) {
    for (const dictation of [false, true]) {
      for (const busy of [false, true]) {
        const name = `${phase}-${dictation ? "dictation" : "meetings"}-${busy ? "busy" : "idle"}`;
        const { page, errors } = await open("tray-popover", statusOf(phase, dictation), {
          width: 360,
          height: 520,
        });
        const row = page.locator(".vantor-tray");
        if (busy && !(await makeBusy(page, row))) {
          await page.close();
          continue;
        }
        const label = row.getByRole("button", { name: "Sondrel Vantor" });
        assert.match(await label.getAttribute("title"), / Open Vantor settings\.$/, name);
        await shot(row, `tray-${name}`);
        assert.deepEqual(errors, [], name);
        await page.close();
      }
    }
  }
});

test("the tray row's text opens the settings window, then asks for the page", async () => {
  const { page } = await open("tray-popover", statusOf("off", false), { width: 360, height: 520 });
  await page.locator(".vantor-tray__label").click();
  await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === "event.emit_to"));
  const steps = await page.evaluate(() =>
    window.__fakeCore.calls
      .filter((c) => c.cmd === "open_settings_window" || c.cmd === "event.emit_to")
      .map((c) => (c.args.event ? `${c.cmd} ${c.args.target} ${c.args.event}` : c.cmd)),
  );
  assert.deepEqual(steps, ["open_settings_window", "event.emit_to main open-vantor-settings"]);
  await page.close();
});

test("the slider and the go control by keyboard alone", async () => {
  const { page, errors } = await open("main", statusOf("off", false));
  const group = page.getByRole("radiogroup", { name: "How big should your AI be?" });
  const checked = () => group.locator("[role='radio'][aria-checked='true'] .vantor-stop__name");
  // Tab from the top of the window reaches the checked stop, the group's only one in the order.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Tab");
  for (let i = 0; i < 40; i++) {
    if (await page.evaluate(() => document.activeElement?.getAttribute("role") === "radio")) break;
    await page.keyboard.press("Tab");
  }
  assert.equal(await checked().textContent(), "Clear");
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute("aria-checked")),
    "true",
  );
  for (const [key, name] of [
    ["ArrowLeft", "Quick"],
    ["ArrowLeft", "Quick"],
    ["ArrowRight", "Clear"],
    ["ArrowUp", "Natural"],
    ["ArrowRight", "Polished"],
    ["ArrowRight", "Polished"],
    ["ArrowDown", "Natural"],
  ]) {
    await page.keyboard.press(key);
    assert.equal(await checked().textContent(), name, key);
    assert.equal(
      await page.evaluate(
        () => document.activeElement?.querySelector(".vantor-stop__name")?.textContent,
      ),
      name,
    );
  }
  // Out of the group, the next stop is the go control for Natural.
  await page.keyboard.press("Tab");
  assert.equal(
    await page.evaluate(() => document.activeElement?.textContent),
    "Get Natural and turn on",
  );
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === "offline_start"));
  assert.deepEqual(
    (await calls(page, "offline_start")).map((c) => c.args),
    [{ pack: "essential-natural", download: true }],
  );
  assert.deepEqual(errors, []);
  await page.close();
});

test("axe-core finds nothing but contrast in the main states", async () => {
  for (const [name, phase, dictation] of [
    ["off", "off", false],
    ["downloading", "downloading", true],
    ["failed", "failed", false],
    ["on", "ready", true],
  ]) {
    const { page } = await open("main", statusOf(phase, dictation));
    await audit(page, name);
    if (name === "on") {
      await page.getByRole("button", { name: "Remove from this computer" }).click();
      await page.getByRole("dialog", { name: "Remove Clear from this computer?" }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
      await audit(page, "remove-one dialog");
      await page.keyboard.press("Escape");
      assert.equal(await page.getByRole("dialog").count(), 0);
    }
    await page.close();
  }
});

test("a narrow window stacks the stage and scrolls only downwards", async () => {
  const { page, errors } = await open("main", statusOf("downloading", false), { width: 780 });
  const sideways = await page
    .locator(".vantor-page")
    .evaluate((element) => element.scrollWidth - element.clientWidth);
  assert.ok(sideways <= 0, `the page scrolls ${sideways} px sideways`);
  await shot(page.locator(".vantor-page"), "page-narrow-downloading");
  assert.deepEqual(errors, []);
  await page.close();
});
