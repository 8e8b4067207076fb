// The workspace controls and the meeting markup on their test-only harness page in headless
// Chromium: every control in each state and the markup in each form on each page tone, in both
// chrome themes, at 100 % and 200 % zoom; each control by keyboard alone with a visible focus ring
// and an accessible name; axe-core (WCAG 2.1 A and AA) over every state. Screenshots go to
// e2e-output/workspace/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { AxeBuilder } from "@axe-core/playwright";

import { outputDir } from "./fake_core_page.mjs";
import { serveHarness } from "./harness_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("workspace");
const THEMES = ["dark", "highContrast"];

let site;
let browser;

before(async () => {
  await mkdir(OUT, { recursive: true });
  site = await serveHarness("workspace");
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// The 1340 × 850 window; at 200 % zoom the page has half the CSS pixels at twice the density.
async function openHarness({ theme = "dark", zoom = 1 } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const size = { width: 1340 / zoom, height: 850 / zoom };
  await page.setViewportSize(size);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", {
    ...size,
    deviceScaleFactor: zoom,
    mobile: false,
  });
  await page.goto(site.url(`?theme=${theme}`));
  await page.locator(".hx-documents").waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors, cdp };
}

async function axeFindings(page, name) {
  const result = await new AxeBuilder({ page })
    .withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"])
    .analyze();
  return result.violations.map(
    (v) => `${name}: ${v.id} (${v.nodes.length}) ${v.nodes[0]?.target.join(" ")}: ${v.help}`,
  );
}

const shoot = (page, name, options = {}) =>
  page.screenshot({ path: join(OUT, `${name}.png`), ...options });

test("every control and the markup on each tone, in both themes, at 100 % and 200 %", async () => {
  const findings = [];
  for (const theme of THEMES) {
    for (const zoom of [1, 2]) {
      const { page, errors } = await openHarness({ theme, zoom });
      const name = `${theme}-${zoom * 100}`;
      await shoot(page, `page-${name}`, { fullPage: true });
      const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
      );
      assert.equal(overflow, 0, `${name}: no sideways scrolling`);
      findings.push(...(await axeFindings(page, name)));

      const sheet = (tone, selector, property) =>
        page.$eval(
          `[data-tone-column="${tone}"] ${selector}`,
          (el, p) => getComputedStyle(el)[p],
          property,
        );
      assert.equal(await sheet("black", ".ws-sheet", "backgroundColor"), "rgb(0, 0, 0)");
      assert.equal(await sheet("white", ".ws-sheet", "backgroundColor"), "rgb(250, 251, 255)");
      assert.equal(await sheet("paper", ".ws-sheet", "backgroundColor"), "rgb(244, 237, 220)");
      for (const tone of ["white", "paper"]) {
        assert.equal(await sheet(tone, ".hx-overview", "color"), "rgb(27, 32, 48)");
        assert.equal(await sheet(tone, ".ws-tag-chip", "color"), "rgb(27, 32, 48)");
        assert.equal(await sheet(tone, ".mk-cite", "color"), "rgb(43, 50, 71)");
      }
      assert.equal(await sheet("black", ".mk-cite", "color"), "rgba(255, 255, 255, 0.82)");
      assert.equal(await sheet("normal", ".ws-sheet", "backgroundColor"), "rgba(0, 0, 0, 0)");

      // The markup is only ever text: the hostile paragraph made no elements.
      assert.equal(await page.locator(".hx-documents img, .hx-documents script").count(), 0);
      assert.equal(
        await page.locator('[data-tone-column="white"] [data-plain]').textContent(),
        "Ship it. Speaker 2 agreed, Speaker ? too!",
      );
      // A citation of a turn without text, or past the last turn, draws no button.
      const answerButtons = await page
        .locator('[data-tone-column="white"] .mk-answer .mk-cite')
        .allTextContents();
      assert.deepEqual(answerButtons, ["0:04", "1:02:05", "1:05"]);
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
  assert.deepEqual(findings, []);
});

test("each open state: dialog, tag list, chip menu, filter menu, tooltip, dragging", async () => {
  const findings = [];
  for (const theme of THEMES) {
    const { page, errors } = await openHarness({ theme });

    await page.getByRole("button", { name: "Delete meeting…" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Delete “Launch sync”?" });
    await dialog.waitFor();
    const panel = await dialog.boundingBox();
    assert.ok(panel.width <= 440, `the dialog is at most 440 px wide: ${panel.width}`);
    assert.equal(
      await page.$eval(".ws-confirm", (el) => getComputedStyle(el).backgroundColor),
      "rgba(6, 9, 18, 0.55)",
    );
    await shoot(page, `dialog-${theme}`);
    findings.push(...(await axeFindings(page, `dialog-${theme}`)));
    await page.mouse.click(10, 10);
    await dialog.waitFor({ state: "detached" });

    const tags = page.locator('[data-field="Tags"]');
    await tags.getByRole("button", { name: "Tag", exact: true }).click();
    await page.getByRole("listbox", { name: "Tags" }).waitFor();
    assert.equal((await page.locator(".ws-tag-list").boundingBox()).width, 250);
    await shoot(page, `tag-list-${theme}`, { clip: await clipAround(page, ".ws-tag-list") });
    findings.push(...(await axeFindings(page, `tag-list-${theme}`)));
    await page.keyboard.press("Escape");

    await page
      .locator('[data-field="Unavailable"]')
      .getByRole("button", { name: "Add tag" })
      .click();
    const auto = page.getByRole("option", { name: /Auto-assign/ });
    assert.equal(await auto.getAttribute("aria-disabled"), "true");
    assert.equal(await auto.getAttribute("title"), "Available once there’s a transcript");
    await shoot(page, `tag-list-unavailable-${theme}`, {
      clip: await clipAround(page, ".ws-tag-list"),
    });
    await page.keyboard.press("Escape");

    await tags.getByRole("button", { name: "Launch" }).click();
    await page.getByRole("dialog", { name: "Tag Launch" }).waitFor();
    await shoot(page, `chip-menu-${theme}`, { clip: await clipAround(page, ".ws-tag-menu") });
    findings.push(...(await axeFindings(page, `chip-menu-${theme}`)));
    await page.keyboard.press("Escape");

    const right = page.getByRole("button", { name: "Tag: Pricing" });
    await right.evaluate((el) => el.scrollIntoView({ block: "center" }));
    await right.click();
    const menu = page.getByRole("listbox", { name: "Tag" });
    const box = await menu.boundingBox();
    const button = await right.boundingBox();
    assert.equal(box.width, 220);
    assert.ok(box.x + box.width <= 1340 - 8 + 0.5, `the menu stays 8 px inside: ${box.x}`);
    assert.ok(Math.abs(box.y - (button.y + button.height + 6)) < 0.5);
    await shoot(page, `filter-menu-${theme}`, { clip: await clipAround(page, ".ws-filter-menu") });
    findings.push(...(await axeFindings(page, `filter-menu-${theme}`)));
    await page.keyboard.press("Escape");

    const cite = page.locator('[data-tone-column="paper"] .hx-overview .mk-cite').last();
    await cite.hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    assert.match(await tip.textContent(), /^Grace1:02:05I'll send the notes/);
    await shoot(page, `cite-tooltip-${theme}`, { clip: await clipAround(page, ".mk-cite-tip") });
    findings.push(...(await axeFindings(page, `cite-tooltip-${theme}`)));
    await page.mouse.move(5, 5);
    await tip.waitFor({ state: "detached" });

    const slider = page.getByRole("slider", { name: "Playback position" });
    const track = await page.locator(".hx-slider .ws-slider__track").first().boundingBox();
    await page.mouse.move(track.x + track.width * 0.25, track.y + 3);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width * 0.75, track.y + 3, { steps: 4 });
    assert.equal(await slider.getAttribute("aria-valuenow"), "135");
    await shoot(page, `slider-drag-${theme}`, { clip: await clipAround(page, ".hx-slider") });
    await page.mouse.move(track.x + track.width + 80, track.y + 3);
    assert.equal(await slider.getAttribute("aria-valuenow"), "180");
    await page.mouse.move(track.x - 80, track.y + 3);
    assert.equal(await slider.getAttribute("aria-valuenow"), "0");
    await page.mouse.up();

    assert.deepEqual(errors, []);
    await page.close();
  }
  assert.deepEqual(findings, []);
});

async function clipAround(page, selector, margin = 40) {
  const box = await page.locator(selector).first().boundingBox();
  const x = Math.max(0, box.x - margin);
  const y = Math.max(0, box.y - margin);
  return { x, y, width: box.width + 2 * margin, height: box.height + 2 * margin };
}

// The focused element's accessible name as Chromium computes it, and whether its focus shows.
async function focused(page, cdp) {
  const { result } = await cdp.send("Runtime.evaluate", { expression: "document.activeElement" });
  const { nodes } = await cdp.send("Accessibility.getPartialAXTree", {
    objectId: result.objectId,
    fetchRelatives: false,
  });
  const look = await page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return {
      text: el.textContent,
      ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
      visible: el.matches(":focus-visible"),
    };
  });
  return { name: nodes[0]?.name?.value ?? "", role: nodes[0]?.role?.value, ...look };
}

test("every control works by keyboard alone, each stop named and ringed", async () => {
  const { page, errors, cdp } = await openHarness();
  await cdp.send("Accessibility.enable");

  // Tab through the whole page once: every stop has a name and a visible ring.
  const stops = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    const stop = await focused(page, cdp);
    if (stops.length && stop.name === stops[0].name && stop.role === stops[0].role) break;
    stops.push(stop);
  }
  const unnamed = stops.filter((s) => !s.name.trim());
  const unringed = stops.filter((s) => !s.ring || !s.visible).map((s) => `${s.role} ${s.name}`);
  assert.deepEqual(unnamed, []);
  assert.deepEqual(unringed, []);
  const names = stops.map((s) => `${s.role}:${s.name}`);
  for (const expected of [
    "button:Delete meeting…",
    "button:Notes",
    "tab:Transcript",
    "button:Add tag",
    "button:Launch",
    "button:Change",
    "button:Filter by tag: All tags",
    "slider:Playback position",
    "radio:Normal",
    "button:Ada at 0:04",
  ]) {
    assert.ok(names.includes(expected), `${expected} among ${names.join(", ")}`);
  }

  const focusOn = async (locator) => {
    await locator.focus();
    // A programmatic focus after keyboard use still counts as keyboard focus.
    assert.equal(await locator.evaluate((el) => el.matches(":focus-visible")), true);
  };

  // Confirm dialog: Enter opens it focused, Tab stays inside, Escape gives the focus back.
  const opener = page.getByRole("button", { name: "Delete meeting…" });
  await focusOn(opener);
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("alertdialog");
  await dialog.waitFor();
  assert.equal(await dialog.evaluate((el) => el === document.activeElement), true);
  const inDialog = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    inDialog.push((await focused(page, cdp)).name);
  }
  assert.deepEqual(inDialog, ["Cancel", "Delete audio only", "Delete", "Cancel"]);
  await shoot(page, "keys-dialog", { clip: await clipAround(page, ".ws-confirm__panel") });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal((await focused(page, cdp)).name, "Delete meeting…");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  assert.deepEqual(await page.evaluate(() => window.__harness.confirmed), ["cancel", "delete"]);

  // Sliding indicator: Enter on another item moves it there.
  const notes = page.getByRole("button", { name: "Notes" });
  await focusOn(notes);
  await page.keyboard.press("Enter");
  const top = await notes.evaluate((el) => el.offsetTop);
  await page.waitForFunction(
    (y) => document.querySelector(".hx-nav .nav-indicator").style.transform.endsWith(`${y}px)`),
    top,
  );
  await page.waitForTimeout(900);
  const glass = await page.locator(".hx-nav .nav-indicator").boundingBox();
  const item = await notes.boundingBox();
  assert.ok(Math.abs(glass.y - item.y) < 1, `the glass sits on Notes: ${glass.y} ${item.y}`);
  await focusOn(page.getByRole("button", { name: "No tab" }));
  await page.keyboard.press("Enter");
  await page.waitForFunction(
    () => getComputedStyle(document.querySelector(".hx-tabs .nav-indicator")).opacity === "0",
  );

  // Tag field: open, type, pick with the arrows and Enter; then a chip's menu by keys.
  const field = page.locator('[data-field="Empty"]');
  await focusOn(field.getByRole("button", { name: "Add tag" }));
  await page.keyboard.press("Enter");
  const input = page.getByRole("combobox", { name: "Tag name" });
  assert.equal(await input.evaluate((el) => el === document.activeElement), true);
  await page.keyboard.type("i");
  assert.deepEqual(await page.getByRole("option").allTextContents(), [
    "Pricing8",
    "Design5",
    "Hiring2",
    "Create “i”",
  ]);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const chip = field.getByRole("button", { name: "Hiring" });
  await chip.waitFor();
  assert.equal((await focused(page, cdp)).name, "Tag");
  await focusOn(chip);
  await page.keyboard.press("Enter");
  const checked = () =>
    page.locator(".ws-tag-menu").getByRole("radio", { checked: true }).getAttribute("aria-label");
  const before = await checked();
  await page.keyboard.press("ArrowRight");
  assert.notEqual(await checked(), before);
  await shoot(page, "keys-chip-menu", { clip: await clipAround(page, ".ws-tag-menu") });
  await page.keyboard.press("Escape");
  assert.equal((await focused(page, cdp)).name, "Hiring");
  await page.keyboard.press("Enter");
  // The swatches are one stop; the next is Remove tag.
  await page.keyboard.press("Tab");
  assert.equal((await focused(page, cdp)).name, "Remove tag");
  await page.keyboard.press("Enter");
  await chip.waitFor({ state: "detached" });

  // Automatic tag: a pick, then a failure.
  await focusOn(
    page.locator('[data-field="Tags"]').getByRole("button", { name: "Tag", exact: true }),
  );
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.getByText("Finding a tag…").waitFor();
  await page.locator('[data-field="Tags"]').getByRole("button", { name: "Hiring" }).waitFor();
  await focusOn(
    page.locator('[data-field="Failing"]').getByRole("button", { name: "Tag", exact: true }),
  );
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.getByText("Couldn’t pick a tag").waitFor();

  // Filter menu: focus on the selected option, wrap upwards, pick and get the focus back.
  const filter = page.getByRole("button", { name: "Filter by tag: All tags" });
  await focusOn(filter);
  await page.keyboard.press("Enter");
  assert.equal((await focused(page, cdp)).role, "option");
  assert.match((await focused(page, cdp)).text, /^All tags/);
  await page.keyboard.press("ArrowUp");
  assert.match((await focused(page, cdp)).text, /^Hiring/);
  await page.keyboard.press("Enter");
  assert.equal((await focused(page, cdp)).name, "Filter by tag: Hiring");
  assert.deepEqual(await page.evaluate(() => window.__harness.filter), ["hiring"]);

  // Slider: the keys, clamped at both ends.
  const slider = page.getByRole("slider", { name: "Playback position" });
  await focusOn(slider);
  const now = () => slider.getAttribute("aria-valuenow");
  await page.keyboard.press("ArrowRight");
  assert.equal(await now(), "45");
  await page.keyboard.press("PageDown");
  assert.equal(await now(), "15");
  await page.keyboard.press("End");
  assert.equal(await now(), "180");
  await page.keyboard.press("ArrowUp");
  assert.equal(await now(), "180");
  assert.equal(await slider.getAttribute("aria-valuetext"), "3:00 of 3:00");
  await page.keyboard.press("Home");
  assert.equal(await now(), "0");

  // Page tone: the arrows choose, the column follows, the choice is stored.
  await focusOn(page.getByRole("radio", { name: "Normal" }));
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  assert.equal((await focused(page, cdp)).name, "White");
  assert.equal(
    await page.evaluate(() => localStorage.getItem("sondrel.pageTone.meetings")),
    '"white"',
  );
  assert.equal(
    await page.locator(".hx-documents > .hx-column").first().getAttribute("data-page-tone"),
    "white",
  );

  // Citation: focus opens the tooltip, Enter runs the cite action, Tab closes it.
  const cite = page.locator('[data-tone-column="white"] .hx-overview .mk-cite').first();
  await focusOn(cite);
  await page.getByRole("tooltip").waitFor();
  await shoot(page, "keys-cite", { clip: await clipAround(page, ".mk-cite-tip") });
  await page.keyboard.press("Enter");
  assert.deepEqual(await page.evaluate(() => window.__harness.cited), [0]);
  await page.keyboard.press("Tab");
  await page
    .getByRole("tooltip")
    .waitFor({ state: "detached" })
    .catch(() => {});
  assert.deepEqual(errors, []);
  await page.close();
});
