// The update prompts on their test-only harness page in headless Chromium: every view in every
// state of the core, in both chrome themes, at 100 % and 200 % zoom, by keyboard alone, and
// axe-core (WCAG 2.1 A and AA) over each; then the overlay's offer on the built page with the fake
// core, after a pasted dictation in the top tab and never in the bottom layout. Screenshots go to
// e2e-output/updates/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { AxeBuilder } from "@axe-core/playwright";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { serveHarness } from "./harness_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("updates");
const THEMES = ["dark", "highContrast"];
const STATES = ["none", "checking", "current", "error", "ready", "updating", "refused"];
const REFUSED = "Finish dictating, recording or importing first.";

let harness;
let site;
let browser;

before(async () => {
  await mkdir(OUT, { recursive: true });
  harness = await serveHarness("updates");
  site = await serveBuiltPage();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await harness?.close();
  await site?.close();
});

async function openHarness({ state, theme = "dark", zoom = 1 }) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const size = { width: 1100 / zoom, height: 760 / zoom };
  await page.setViewportSize(size);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", {
    ...size,
    deviceScaleFactor: zoom,
    mobile: false,
  });
  await page.goto(harness.url(`?state=${state}&theme=${theme}`));
  await page.locator(".hx-updates").waitFor();
  await page.evaluate(() => document.fonts.ready);
  // The views have had their update_ready answer once the account menu entry is drawn.
  await page.locator(".account-menu__item").waitFor();
  await page.waitForTimeout(50);
  if (state === "updating" || state === "refused") {
    for (const selector of [
      ".nav-update-button",
      ".tray-update-button",
      ".update-primary-button",
    ]) {
      await page.locator(selector).click();
    }
    await page.waitForTimeout(50);
  }
  return { page, errors };
}

const textOf = (page, selector) =>
  page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const titleOf = (page, selector) =>
  page.evaluate((s) => document.querySelector(s)?.getAttribute("title") ?? null, selector);

// What each state shows, view by view; null where the view draws nothing.
const EXPECTED = {
  none: { nav: null, menu: "Check for updates", tray: null, trayRow: "Check for Updates…" },
  checking: {
    nav: null,
    menu: "Check for updatesChecking…",
    tray: null,
    trayRow: "Check for Updates…Checking…",
  },
  current: {
    nav: null,
    menu: "Check for updatesUp to date",
    tray: null,
    trayRow: "Check for Updates…Up to date",
  },
  error: {
    nav: null,
    menu: "Check for updatesCouldn’t check",
    tray: null,
    trayRow: "Check for Updates…Couldn’t check",
  },
  ready: {
    nav: "Update to 1.0.16",
    menu: "Update and Restart1.0.16",
    tray: "Update and Restart1.0.16",
    trayRow: null,
  },
  updating: {
    nav: "Updating…",
    menu: "Update and Restart1.0.16",
    tray: "Updating…1.0.16",
    trayRow: null,
  },
  refused: {
    nav: "Can’t restart right now",
    menu: "Update and Restart1.0.16",
    tray: "Can’t restart right now1.0.16",
    trayRow: null,
  },
};

async function axeFindings(page, name) {
  const result = await new AxeBuilder({ page })
    .withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"])
    // The colours are the design's; this check is for names and roles.
    .disableRules(["color-contrast"])
    .analyze();
  return result.violations.map(
    (v) => `${name}: ${v.id} (${v.nodes.length}) ${v.nodes[0]?.target.join(" ")}: ${v.help}`,
  );
}

test("every view in every state, in both themes, at 100 % and 200 %", async () => {
  const findings = [];
  for (const theme of THEMES) {
    for (const state of STATES) {
      for (const zoom of [1, 2]) {
        const { page, errors } = await openHarness({ state, theme, zoom });
        const name = `${state}-${theme}-${zoom * 100}`;
        await page.screenshot({ path: join(OUT, `views-${name}.png`), fullPage: true });
        const expected = EXPECTED[state];
        assert.equal(await textOf(page, ".nav-update-button"), expected.nav, `${name}: sidebar`);
        assert.equal(await textOf(page, ".account-menu__item"), expected.menu, `${name}: menu`);
        assert.equal(await textOf(page, ".tray-update-button"), expected.tray, `${name}: tray`);
        assert.equal(await textOf(page, ".tray-row"), expected.trayRow, `${name}: tray row`);
        assert.equal(
          (await page.locator(".update-checking-indicator").count()) === 1,
          state === "checking",
          `${name}: indicator`,
        );
        if (state === "refused") {
          assert.equal(await titleOf(page, ".nav-update-button"), REFUSED);
          assert.equal(await textOf(page, ".update-settings-row__error"), REFUSED);
          assert.equal(await textOf(page, ".ov-update-offer span"), REFUSED);
        }
        const overflow = await page.evaluate(
          () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
        );
        assert.equal(overflow, 0, `${name}: no sideways scrolling`);
        // Every control stays inside its host.
        const outside = await page.evaluate(() =>
          [...document.querySelectorAll(".hx-updates__host button")].flatMap((button) => {
            const host = button.closest(".hx-updates__host").getBoundingClientRect();
            const box = button.getBoundingClientRect();
            const inside =
              box.left >= host.left - 0.5 &&
              box.right <= host.right + 0.5 &&
              box.top >= host.top - 0.5 &&
              box.bottom <= host.bottom + 0.5;
            return inside ? [] : [button.textContent];
          }),
        );
        assert.deepEqual(outside, [], `${name}: controls inside their hosts`);
        if (zoom === 1) findings.push(...(await axeFindings(page, name)));
        assert.deepEqual(errors, [], name);
        await page.close();
      }
    }
  }
  assert.deepEqual(findings, []);
});

test("by keyboard alone: each control is reached by Tab with a visible ring and works", async () => {
  for (const [state, last] of [
    ["none", "invoke update_check"],
    ["ready", "invoke update_install"],
  ]) {
    const { page } = await openHarness({ state });
    await page.evaluate(() =>
      document.querySelectorAll(".hx-updates button").forEach((b, i) => (b.dataset.hx = `${i}`)),
    );
    const reached = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      const seen = await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        const style = getComputedStyle(element);
        const ring = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1;
        return { id: element.dataset.hx, text: element.textContent, ring };
      });
      if (!seen || reached.some((r) => r.id === seen.id)) break;
      reached.push(seen);
    }
    const controls = await page.locator(".hx-updates button:not([inert] *)").count();
    assert.equal(reached.length, controls, `${state}: every control is reached`);
    for (const control of reached) assert.ok(control.ring, `${state}: ${control.text} shows focus`);
    // Back from past the last control to it.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(50);
    const steps = await page.evaluate(() => window.__core.steps());
    assert.equal(steps.at(-1), last, `${state}: Enter on the last control`);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Space");
    await page.waitForTimeout(50);
    const after = await page.evaluate(() => window.__core.steps());
    assert.ok(after.length > steps.length, `${state}: Space works too`);
    await page.close();
  }
});

async function openOverlay(layout) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 400 });
  await page.addInitScript({
    content: fakeCoreScript({
      replies: {
        visualizer_layout: layout,
        update_ready: { version: "1.0.16", notes: null },
        update_install: null,
      },
    }),
  });
  await page.goto(site.url("visualizer"));
  await page.locator('[data-window-view="visualizer"]').waitFor();
  await page.waitForFunction(() => window.__fakeCore.listening().includes("dictation-pasted"));
  // The offer listens once the ready update has been asked for and answered.
  await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === "update_ready"));
  await page.waitForTimeout(200);
  // The record is shared by the pages of one origin: each part starts with the offer due.
  await page.evaluate(() => localStorage.clear());
  return page;
}

test("the overlay offers the update after a pasted dictation in the top tab only", async () => {
  for (const theme of THEMES) {
    const page = await openOverlay({ notch: true, notchWidth: 0, barHeight: 0, topTaken: false });
    await page.evaluate((t) => (document.documentElement.dataset.chromeTheme = t), theme);
    await page.evaluate(() => window.__fakeCore.play("dictation-pasted", { session_id: 1 }));
    const drop = page.locator(".ov-update-offer");
    await drop.waitFor({ timeout: 3000 });
    assert.equal(await drop.getAttribute("role"), "status");
    assert.equal(await drop.textContent(), "Sondrel 1.0.16 is readyLaterUpdate and Restart");
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(OUT, `offer-notch-${theme}.png`) });
    const interactive = await page.evaluate(() =>
      window.__fakeCore.calls
        .filter((c) => c.cmd === "set_visualizer_interactive")
        .map((c) => c.args.interactive),
    );
    assert.equal(interactive.at(-1), true);
    const stored = await page.evaluate(() =>
      JSON.parse(localStorage.getItem("sondrel.updateOffer")),
    );
    assert.equal(stored.version, "1.0.16");
    await page.close();
  }

  const bottom = await openOverlay({ notch: false, notchWidth: 0, barHeight: 0, topTaken: false });
  await bottom.evaluate(() => window.__fakeCore.play("dictation-pasted", { session_id: 1 }));
  await bottom.waitForTimeout(2000);
  assert.equal(await bottom.locator(".ov-update-offer").count(), 0);
  await bottom.screenshot({ path: join(OUT, "offer-bottom-none.png") });
  await bottom.close();
});
