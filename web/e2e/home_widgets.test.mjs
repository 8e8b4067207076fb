// The Home widgets on their test-only harness page in headless Chromium, with an in-page fake
// core: every widget while loading, ready but empty, and full; the weather card in each sky; the
// "Add widgets" gallery; both chrome themes; 200 % zoom; the keyboard through the beads and the
// copy buttons. Screenshots go to e2e-output/widgets/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { outputDir } from "./fake_core_page.mjs";
import { serveHarness } from "./harness_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("widgets");
const THEMES = ["dark", "highContrast"];

let site;
let browser;

before(async () => {
  await mkdir(OUT, { recursive: true });
  site = await serveHarness("home_widgets");
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function open(query, { zoom = 1, reducedMotion = true } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
  const size = { width: 1340 / zoom, height: 850 / zoom };
  await page.setViewportSize(size);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", {
    ...size,
    deviceScaleFactor: zoom,
    mobile: false,
  });
  await page.goto(site.url(query));
  await page.locator(".home-widget__card").first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

// Text that runs out of its card or its ellipsis box, by widget.
function overflowing(page) {
  return page.evaluate(() => {
    const found = [];
    for (const card of document.querySelectorAll(".home-widget__card")) {
      const name = card.closest("[aria-label]")?.getAttribute("aria-label");
      if (card.scrollWidth > card.clientWidth + 1) found.push(`${name}: card`);
      for (const text of card.querySelectorAll(
        ".widget-ellipsis, .weather-card__place, .widget-recent__text, .widget-head__title",
      )) {
        const box = text.getBoundingClientRect();
        const outer = card.getBoundingClientRect();
        if (box.right > outer.right + 1 || box.left < outer.left - 1) {
          found.push(`${name}: ${text.className}`);
        }
      }
    }
    return found;
  });
}

const shoot = (page, name) => page.screenshot({ path: join(OUT, `${name}.png`), fullPage: true });

test("every widget loading, empty and full, in both themes and at 200 %", async () => {
  for (const theme of THEMES) {
    for (const state of ["loading", "empty", "full"]) {
      for (const zoom of [1, 2]) {
        const { page, errors } = await open(`?theme=${theme}&state=${state}`, { zoom });
        if (state === "full") await page.getByText("Launch sync with").waitFor();
        if (state === "empty") await page.getByText("Weather unavailable · Retry").waitFor();
        await shoot(page, `home-${state}-${theme}-${zoom * 100}`);
        assert.deepEqual(await overflowing(page), [], `${state} ${theme} ${zoom}`);
        assert.deepEqual(errors, []);
        await page.close();
      }
    }
  }
});

test("the weather card in each sky, by day and night, in both phases, loading and failed", async () => {
  for (const theme of THEMES) {
    for (const zoom of [1, 2]) {
      const { page, errors } = await open(`?view=weather&theme=${theme}`, { zoom });
      await shoot(page, `weather-${theme}-${zoom * 100}`);
      assert.deepEqual(await overflowing(page), [], `weather ${theme} ${zoom}`);
      const card = (name) => page.locator(`[data-case="${name}"] .weather-card`);
      assert.equal(await card("sunrise").getAttribute("data-phase"), "sunrise");
      assert.match(await card("sunrise").textContent(), /Sunrise at 6:20 AM/);
      assert.equal(await card("sunset").getAttribute("data-phase"), "sunset");
      assert.match(await card("rain with chances").textContent(), /Rain until/);
      assert.ok((await card("rain with chances").locator(".weather-strip__chance").count()) === 5);
      assert.match(await card("high and low").textContent(), /High.*Low/);
      assert.doesNotMatch(await card("high and low").textContent(), / · H /);
      assert.equal(
        await card("clear night").locator(".weather-card__decoration circle").count(),
        11,
      );
      assert.equal(
        await card("cloudy night").locator(".weather-card__decoration circle").count(),
        3,
      );
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
});

test("the gallery shows the widgets not on Home at half scale", async () => {
  for (const theme of THEMES) {
    const { page, errors } = await open(`?theme=${theme}&state=full&layout=default`);
    await page.getByRole("button", { name: "Edit widgets" }).click();
    const gallery = page.getByRole("complementary", { name: "Add widgets" });
    await gallery.waitFor();
    await page.getByText("Latest note").first().waitFor();
    await shoot(page, `gallery-${theme}`);
    assert.ok((await gallery.locator(".home-gallery__item").count()) === 6);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("the keyboard reaches the beads and the copy buttons, with their labels", async () => {
  const { page, errors } = await open("?state=full");
  await page.getByText("Launch sync with").waitFor();
  const labels = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    labels.push(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")));
  }
  // Tabbing wraps round the page, so each label is counted once.
  const beads = [
    ...new Set(labels.filter((label) => /^[A-Z][a-z]{2} \d+: [\d,]+ words/.test(label ?? ""))),
  ];
  assert.equal(beads.length, 30, labels.join("\n"));
  assert.match(beads[29], /^Jun 17: [\d,]+ words, meeting day$/);
  assert.ok(labels.includes("Copy"), labels.join("\n"));

  // The focused bead's readout replaces the axis.
  await page
    .getByRole("group", { name: "Words per day for the last 30 days" })
    .locator("[tabindex]")
    .last()
    .focus();
  await page.locator(".widget-beads__readout").waitFor();
  assert.match(await page.locator(".widget-beads__readout").textContent(), /^Today · /);
  await shoot(page, "keyboard-bead");
  await page.getByRole("button", { name: "Copy" }).first().focus();
  await shoot(page, "keyboard-copy");
  assert.deepEqual(errors, []);
  await page.close();
});
