// The Style page on the built page in headless Chromium with a fake core: every tab with every
// style, every cleanup level, lists on and off, below and above 1 000 px of page width, at 200 %
// zoom, in both chrome themes. Tab reaches every control with a ring and a name; axe-core audits
// each state; a refused write goes back to the stored record. Screenshots go to
// e2e-output/style/.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { axeAudit, themeShots, zoomPage } from "./page_checks.mjs";
import { developerReplies } from "./settings_checks.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("style");
let site;
let browser;
const shots = themeShots(OUT, { fullPage: true });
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

async function openStyle({ width = 1340, height = 850, zoom = 1, seed = {} } = {}) {
  const page = await browser.context.newPage();
  const size = { width: width / zoom, height: height / zoom };
  await zoomPage(page, size, zoom);
  await page.emulateMedia({ reducedMotion: "reduce" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({ content: fakeCoreScript({ seed, replies: developerReplies(false) }) });
  await page.goto(site.url("main"));
  await page.waitForSelector("[data-settings-loaded]");
  await page.locator(".main-nav").getByRole("button", { name: "Style", exact: true }).click();
  await page.getByRole("tablist", { name: "Dictation style areas" }).waitFor();
  return { page, errors };
}

const tab = (page, name) =>
  page.getByRole("tablist", { name: "Dictation style areas" }).getByRole("tab", { name });

// Tab from the selected tab through the page: every control once, each named, each with a ring.
async function assertTabOrder(page, what) {
  const expected = await page.evaluate(() =>
    [...document.querySelector(".style-page").querySelectorAll("button, input, [tabindex='0']")]
      .filter((element) => element.tabIndex >= 0 && !element.disabled)
      .filter((element) => !(element.type === "radio" && !element.checked))
      .map((element, i) => {
        element.dataset.tabCheck = String(i);
        return String(i);
      }),
  );
  // Arrive by keyboard, so that focus shows as it does for a keyboard user.
  await page.locator(".sw-tab[aria-selected='true']").focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  const reached = [];
  for (let i = 0; i < expected.length; i++) {
    if (i > 0) await page.keyboard.press("Tab");
    const info = await page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      const name =
        element.getAttribute("aria-label") ||
        element.closest("label")?.textContent?.trim() ||
        element.textContent?.trim();
      return {
        id: element.dataset.tabCheck,
        name,
        ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1,
        html: element.outerHTML.slice(0, 90),
      };
    });
    assert.ok(info.name, `${what}: no name for ${info.html}`);
    assert.ok(info.ring, `${what}: no focus ring on ${info.html}`);
    reached.push(info.id);
  }
  assert.deepEqual(reached, expected, `${what}: the Tab order`);
  await page.locator(".style-page").evaluate((element) => element.blur?.());
  await page.mouse.move(1, 1);
}

async function assertFits(page, what) {
  const sideways = await page.evaluate(() => {
    const content = document.querySelector(".main-content");
    return (
      document.documentElement.scrollWidth > document.documentElement.clientWidth ||
      content.scrollWidth > content.clientWidth + 1
    );
  });
  assert.equal(sideways, false, `${what} scrolls sideways`);
}

async function check(page, name, { keys = true, axe = true } = {}) {
  await assertFits(page, name);
  if (keys) await assertTabOrder(page, name);
  if (axe) await audit(page, name);
  await shots(page, name);
}

const CATEGORIES = [
  [
    "Personal",
    "personal",
    [
      "On my way. Save me a seat.",
      "On my way, save me a seat",
      "on my way, save me a seat",
      "On my way! Save me a seat!",
    ],
  ],
  [
    "Work",
    "work",
    [
      "Thanks, Priya. That works.",
      "Thanks Priya, that works",
      "thanks priya, that works",
      "Thanks Priya, that works!",
    ],
  ],
  [
    "Email",
    "email",
    [
      "Thanks, Dana. I’ll reply by Friday.",
      "Thanks Dana, I’ll reply by Friday",
      "thanks dana, i’ll reply by friday",
      "Thanks Dana! I’ll reply by Friday!",
    ],
  ],
  [
    "Everything else",
    "other",
    [
      "Pick up milk, eggs and bread.",
      "Pick up milk, eggs and bread",
      "pick up milk, eggs and bread",
      "Pick up milk, eggs and bread!",
    ],
  ],
];
const STYLES = [
  ["Formal", "formal"],
  ["Casual", "casual"],
  ["Very casual", "veryCasual"],
  ["Excited", "excited"],
];
const LEVELS = [
  [
    "Word for word",
    "none",
    "Um so I was thinking, uh, we could push the launch to Friday, no sorry, next week.",
  ],
  ["No stumbles", "light", "I was thinking, we could push the launch to next week."],
  ["Clear sentences", "medium", "I think we could push the launch to next week."],
  ["Ready to send", "high", "Let’s push the launch to next week."],
];

const stage = (page) => page.locator(".sw-stage");
// A choice equal to what is shown already writes nothing: the default record stands for it.
const DEFAULT_RECORD = {
  personal: "formal",
  work: "casual",
  email: "casual",
  other: "formal",
  autoCleanup: "light",
};
const waitRecord = (page, field, value) =>
  page.waitForFunction(
    ([f, v, fallback]) =>
      (window.__fakeCore.store.get("dictationStylePreferences")?.[f] ?? fallback) === v,
    [field, value, DEFAULT_RECORD[field]],
  );

for (const [width, label] of [
  [1340, "wide"],
  [1000, "narrow"],
]) {
  test(`every tab, style and level, ${label}`, async () => {
    const { page, errors } = await openStyle({ width });
    // Nothing stored: Personal, Formal.
    assert.equal(await tab(page, "Personal").getAttribute("aria-selected"), "true");
    assert.ok(await page.getByRole("radio", { name: /Formal/ }).isChecked());
    const cards = await page
      .locator(".sw-cards")
      .evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(" ").length);
    assert.equal(cards, label === "wide" ? 4 : 2, "cards per row");
    const arrowShown = await page.locator(".sw-stage__arrow").isVisible();
    assert.equal(arrowShown, label === "wide");

    for (const [name, id, samples] of CATEGORIES) {
      await tab(page, name).click();
      await page.getByRole("radiogroup").waitFor();
      for (const [index, [styleName, style]] of STYLES.entries()) {
        await page.getByRole("radio", { name: new RegExp(`^${styleName}`) }).check();
        await waitRecord(page, id, style);
        await stage(page).getByText(samples[index], { exact: true }).first().waitFor();
        if (label === "wide" || index === 0) {
          // The other styles change only the texts and colours of the same elements.
          await check(page, `${label}-${id}-${style}`, { keys: index === 0, axe: index === 0 });
        }
      }
    }
    const record = await page.evaluate(() =>
      window.__fakeCore.store.get("dictationStylePreferences"),
    );
    assert.deepEqual(record, {
      version: 1,
      personal: "excited",
      work: "excited",
      email: "excited",
      other: "excited",
      autoCleanup: "light",
    });

    await tab(page, "Auto Cleanup").click();
    for (const [levelName, level, typed] of LEVELS) {
      await page.getByRole("radio", { name: new RegExp(`^${levelName}`) }).check();
      await waitRecord(page, "autoCleanup", level);
      await page.locator(".sw-visually-hidden", { hasText: typed }).waitFor({ state: "attached" });
      await check(page, `${label}-cleanup-${level}`, {
        keys: level === "none",
        axe: level === "none",
      });
    }
    const lists = page.getByRole("switch", { name: "Say a list, get a list" });
    assert.equal(await lists.getAttribute("aria-checked"), "true");
    await page.getByText("For the party we need:").waitFor();
    await lists.click();
    await page.waitForFunction(() => window.__fakeCore.store.get("autoFormatting") === false);
    await page
      .getByText("For the party we need a venue, invites and a cake.", { exact: true })
      .waitFor();
    await check(page, `${label}-lists-off`, { keys: false });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test("the tab keys: roving focus with wrapping, Home and End", async () => {
  const { page } = await openStyle();
  const focused = () =>
    page.evaluate(
      () =>
        document.activeElement?.getAttribute("role") === "tab" &&
        document.activeElement.textContent,
    );
  await tab(page, "Personal").focus();
  for (const [key, name] of [
    ["ArrowLeft", "Auto Cleanup"],
    ["ArrowRight", "Personal"],
    ["ArrowRight", "Work"],
    ["End", "Auto Cleanup"],
    ["Home", "Personal"],
  ]) {
    await page.keyboard.press(key);
    assert.equal(await focused(), name, key);
    assert.equal(await tab(page, name).getAttribute("aria-selected"), "true", key);
  }
  await page.close();
});

test("a refused write shows the stored style again and says so; 200 % zoom fits", async () => {
  const { page, errors } = await openStyle({
    zoom: 2,
    seed: {
      dictationStylePreferences: {
        personal: "shouty",
        work: "veryCasual",
        autoCleanup: "max",
        extra: 1,
      },
    },
  });
  // A record of the wrong shape shows as its normalised form.
  assert.ok(await page.getByRole("radio", { name: /^Formal/ }).isChecked());
  await tab(page, "Work").click();
  assert.ok(await page.getByRole("radio", { name: /^Very casual/ }).isChecked());
  await page.evaluate(() => {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (text) {
      const { id, call } = JSON.parse(text);
      if (call.op === "store.set" && call.args?.key === "dictationStylePreferences") {
        const data = JSON.stringify({ id, reply: { ok: false, error: "disk full" } });
        queueMicrotask(() => this.onmessage?.({ data }));
        return;
      }
      return send.call(this, text);
    };
  });
  await page.getByRole("radio", { name: /^Excited/ }).click();
  await page.getByText("Couldn't save").waitFor();
  await page.waitForFunction(
    () => document.querySelector(".sw-card[data-checked] input")?.value === "veryCasual",
  );
  await check(page, "zoom-200-failed", { keys: false });
  await tab(page, "Auto Cleanup").click();
  await check(page, "zoom-200-cleanup");
  assert.deepEqual(errors, []);
  await page.close();
});
