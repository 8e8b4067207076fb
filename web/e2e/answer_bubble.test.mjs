// The command-mode answer bubble on the built page in headless Chromium with a fake core, in the
// top tab and in the bottom layout: the pending question, a rich answer with its cards, images and
// sources, the collapsed line, a follow-up appended to the conversation, a long third question
// paged to the top, the pasted result, and Done and Escape closing it. Screenshots of every state
// go to e2e-output/answer-bubble/ for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("answer-bubble");
const LAYOUTS = {
  notch: { notch: true, notchWidth: 0, barHeight: 0, topTaken: false },
  bottom: { notch: false, notchWidth: 0, barHeight: 0, topTaken: false },
};
const PICTURE =
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="120"><rect width="320" height="120" fill="#7cc4ff"/><circle cx="60" cy="60" r="36" fill="#b59cff"/></svg>';

export const RICH_ANSWER = [
  "# Weekend in Lisbon",
  "Expect **sunny** skies with a light breeze — see [the forecast](https://weather.example.com/lisbon).",
  "## What to pack",
  "- Sunglasses and ~~an umbrella~~ a hat",
  "- Light jacket for the evening",
  "1. Check in on Friday",
  "2. Tram 28 on Saturday",
  "> The Atlantic keeps the evenings cool.",
  "| Day | High | Low |\n|---|---|---|\n| Saturday | 24 °C | 16 °C |\n| Sunday | 22 °C | 15 °C |",
  "Inline `code` and a block:",
  "```\ncurl https://api.example.com/weather?city=lisbon\n```",
  "![The coast](https://images.example.com/coast.svg)",
  "![A missing map](https://images.example.com/missing.png)",
  '<img src=x onerror="window.__pwned=1"> and [a trap](javascript:window.__pwned=1)',
].join("\n\n");

const CITATIONS = [
  { url: "https://weather.example.com/lisbon", title: "Lisbon forecast" },
  { url: "https://www.visitlisboa.pt/en/things-to-do/", title: "Visit Lisboa" },
  { url: "https://weather.example.com/lisbon", title: "Lisbon forecast again" },
  { url: "https://news.bbc.co.uk/weather/europe", title: "" },
];

const NOTICES = [
  { type: "notice", title: "Heads up", body: "Forecasts past three days are rough." },
  {
    type: "notice",
    title: "Windy coast",
    body: "Gusts up to  50 km/h\nnear Cascais.",
    severity: "warning",
  },
  {
    type: "notice",
    title: "Beach closed",
    body: "Praia do Guincho is closed today.",
    severity: "error",
  },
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

async function openOverlay(layout) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 800 });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.route("https://images.example.com/**", (route) =>
    route.request().url().endsWith(".svg")
      ? route.fulfill({ status: 200, contentType: "image/svg+xml", body: PICTURE })
      : route.fulfill({ status: 404, body: "" }),
  );
  await page.addInitScript({
    content: fakeCoreScript({
      seed: { commandHotkey: "Control+Alt+Shift+Space" },
      replies: { visualizer_layout: LAYOUTS[layout] },
    }),
  });
  await page.goto(site.url("visualizer"));
  await page.locator('[data-window-view="visualizer"]').waitFor();
  await page.waitForFunction(() => window.__fakeCore.listening().includes("command-mode-answer"));
  await page.locator(`.ov-root[data-layout="${layout}"]`).waitFor();
  // A desktop behind the transparent window, so the glass reads in the pictures.
  await page.addStyleTag({
    content: "html { background: linear-gradient(135deg, #3a4a66, #6a5a7a) !important; }",
  });
  return { page, errors };
}

const play = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeCore.play(e, p), [event, payload]);
const calls = (page, command) =>
  page.evaluate(
    (c) => window.__fakeCore.calls.filter((call) => call.cmd === c).map((call) => call.args),
    command,
  );
const waitForCalls = (page, command, count) =>
  page.waitForFunction(
    ([c, n]) => window.__fakeCore.calls.filter((call) => call.cmd === c).length >= n,
    [command, count],
  );

const shoot = (page, layout, name) =>
  page.screenshot({ path: join(OUT, `${layout}-${name}.png`), animations: "disabled" });

// One spoken command: the press, the words, the release and the core's working event.
async function ask(page, session, words, { followUp = false } = {}) {
  await play(page, "start-recording", {
    session_id: session,
    command: true,
    follow_up: followUp,
    translate_to: null,
  });
  await play(page, "asr-transcript", {
    session_id: session,
    utterance_id: 0,
    text: words,
    is_final: true,
  });
  await play(page, "stop-and-process", { session_id: session });
  await play(page, "command-mode-working", { active: true, question: "" });
}

const answer = (page, text, extra = {}) =>
  play(page, "command-mode-answer", {
    text,
    source_url: null,
    citations: [],
    cards: [],
    mode: "initial",
    allow_follow_up: true,
    ...extra,
  });

// Whether the last hit region sent to the core covers the box, or (covers false) no longer does.
const hitRegionCovers = (page, box, covers = true) =>
  page.waitForFunction(
    ([b, wanted]) => {
      const sent = window.__fakeCore.calls.filter((c) => c.cmd === "set_visualizer_hit_region");
      const r = sent.at(-1)?.args.region;
      const inside =
        !!r &&
        r.x <= b.x + 0.5 &&
        r.y <= b.y + 0.5 &&
        r.x + r.width >= b.x + b.width - 0.5 &&
        r.y + r.height >= b.y + b.height - 0.5;
      return inside === wanted;
    },
    [box, covers],
  );

// The newest section starts at the top of its scrolling area.
const newestAtTop = (page) =>
  page.evaluate(() => {
    const area = document.querySelector(".ov-answer-reading");
    const sections = area.querySelectorAll("[data-turn-section]");
    const last = sections[sections.length - 1];
    return {
      overflows: area.scrollHeight > area.clientHeight,
      offset: last.getBoundingClientRect().top - area.getBoundingClientRect().top,
    };
  });

for (const layout of ["notch", "bottom"]) {
  test(`the answer bubble in the ${layout} layout`, async () => {
    const { page, errors } = await openOverlay(layout);
    const bubble = page.locator(".ov-answer");

    await ask(page, 1, "What is the weather in Lisbon this weekend?");
    await page.locator(".ov-turn--pending .ov-thinking-word .ov-word-in").waitFor();
    assert.equal(
      await page.locator(".ov-turn--pending .ov-question").textContent(),
      "What is the weather in Lisbon this weekend?",
    );
    assert.match(await page.locator(".ov-word-in").textContent(), /^[A-Z][a-z]+…$/);
    await page.getByRole("button", { name: /Cancel/ }).waitFor();
    await shoot(page, layout, "1-pending");

    await answer(page, RICH_ANSWER, { citations: CITATIONS, cards: NOTICES });
    await play(page, "paste-complete", { session_id: 1 });
    await page.locator(".ov-markdown h1").waitFor();
    await page.locator('img.ov-answer-image[src$="coast.svg"]').waitFor();
    await page.locator(".ov-image-note", { hasText: "A missing map · View source" }).waitFor();
    for (const tag of ["h2", "ul li", "ol li", "blockquote", "pre code", "del", "a"]) {
      assert.ok(await page.locator(`.ov-markdown ${tag}`).count(), `the answer has ${tag}`);
    }
    await page.getByRole("region", { name: "Scrollable answer table" }).waitFor();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator(".ov-markdown").getByText("a trap").count(), 1);
    assert.equal(await page.locator('.ov-markdown a:has-text("a trap")').count(), 0);
    assert.deepEqual(
      await page.getByRole("note").evaluateAll((notes) => notes.map((n) => n.dataset.severity)),
      ["info", "warning", "error"],
    );
    const first = await calls(page, "arm_follow_up");
    assert.equal(first.length, 1);
    assert.deepEqual(
      first[0].turns.map((t) => t.role),
      ["user", "assistant"],
    );
    assert.ok(await bubble.evaluate((el) => el === document.activeElement), "the bubble has focus");
    await shoot(page, layout, "2-answer");
    await page.getByRole("note").first().scrollIntoViewIfNeeded();
    await shoot(page, layout, "3-notices");

    const pill = page.getByRole("button", { name: /3 sources/ });
    await pill.scrollIntoViewIfNeeded();
    await pill.click();
    const menu = page.getByRole("menu");
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), [
      "ELisbon forecastweather.example.com/lisbon",
      "VVisit Lisboavisitlisboa.pt/en/things-to-do",
      "Bnews.bbc.co.uknews.bbc.co.uk/weather/europe",
    ]);
    await shoot(page, layout, "4-sources");
    await menu.getByRole("menuitem").nth(1).click();
    await menu.waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "opener.open_url"), [
      { url: "https://www.visitlisboa.pt/en/things-to-do/" },
    ]);

    // Folded, then opened again by the follow-up's words.
    await page.getByRole("button", { name: "Collapse answer" }).first().click();
    if (layout === "notch") {
      await page.getByRole("button", { name: "Show the answer" }).waitFor();
    } else {
      await page.locator('.ov-answer[data-view="collapsed"]').waitFor();
      assert.equal(await page.locator(".ov-collapsed-answer").textContent(), "Weekend in Lisbon");
    }
    await shoot(page, layout, "5-collapsed");

    await ask(page, 2, "And what about Porto?", { followUp: true });
    await page.locator('.ov-answer[data-view="reading"]').waitFor();
    await answer(page, "Porto is **cooler**, around 19 °C, with showers on Sunday.", {
      mode: "follow_up",
      source_url: "https://weather.example.com/porto",
    });
    await play(page, "paste-complete", { session_id: 2 });
    await page.locator(".ov-turn:not(.ov-turn--pending)").nth(1).waitFor();
    await waitForCalls(page, "arm_follow_up", 2);
    const second = (await calls(page, "arm_follow_up"))[1];
    assert.deepEqual(second.turns, [
      { role: "user", text: "What is the weather in Lisbon this weekend?" },
      { role: "assistant", text: RICH_ANSWER },
      { role: "user", text: "And what about Porto?" },
      { role: "assistant", text: "Porto is **cooler**, around 19 °C, with showers on Sunday." },
    ]);
    if (layout === "bottom") {
      assert.equal(await page.locator(".ov-answer-header").textContent(), "2 questions");
    }
    await shoot(page, layout, "6-follow-up");

    const long =
      "If I only have one free afternoon between the two cities, which neighbourhoods would you " +
      "walk through first, where should I stop for lunch, and how late do the trams and the metro run on Sunday night?";
    await ask(page, 3, long, { followUp: true });
    await page.locator(".ov-turn--pending").waitFor();
    await answer(page, "Start in **Alfama**, lunch in Baixa, then tram 28 back before 22:00.");
    await play(page, "paste-complete", { session_id: 3 });
    await page.locator(".ov-turn:not(.ov-turn--pending)").nth(2).waitFor();
    const heading = page.locator(".ov-question").nth(2);
    assert.equal(await heading.getAttribute("title"), long);
    const size = layout === "notch" ? "16px" : "17px";
    assert.equal(await heading.evaluate((h) => getComputedStyle(h).fontSize), size);
    await page.waitForFunction(() => {
      const area = document.querySelector(".ov-answer-reading");
      const sections = area.querySelectorAll("[data-turn-section]");
      const last = sections[sections.length - 1];
      return Math.abs(last.getBoundingClientRect().top - area.getBoundingClientRect().top) < 1.5;
    });
    const paged = await newestAtTop(page);
    assert.ok(paged.overflows, "three answers overflow the reading area");
    await shoot(page, layout, "7-third-question");

    await page.getByRole("button", { name: /Done/ }).click();
    await waitForCalls(page, "panic_reset_overlay", 1);
    await play(page, "overlay-panic-reset", { epoch: 1 });
    await bubble.waitFor({ state: "detached" });
    assert.ok((await calls(page, "clear_follow_up")).length >= 2, "Done clears the follow-up");

    // A pasted command result, which closes by itself.
    await ask(page, 4, "Write a thank you note to Ada");
    await page.locator(".ov-turn--pending").waitFor();
    await play(page, "command-mode-pasted", { app: "Gedit", text: "Dear Ada, thank you so much." });
    const status = page.getByRole("status").filter({ hasText: "Written into Gedit" });
    await status.waitFor();
    assert.equal(
      await page.locator(".ov-question[data-muted]").textContent(),
      "Write a thank you note to Ada",
    );
    await shoot(page, layout, "8-pasted");
    await status.waitFor({ state: "detached" });
    await bubble.waitFor({ state: "detached" });

    // Escape on the bubble asks the core for the reset as well.
    await ask(page, 5, "One more thing");
    await answer(page, "Sure.", { citations: CITATIONS });
    await page.locator(".ov-markdown", { hasText: "Sure." }).waitFor();
    await page.waitForFunction(() => document.activeElement?.classList.contains("ov-answer"));

    // A short answer's sources menu reaches past the bubble: the core is told that it takes the
    // pointer too, else a press on a row would fall through to the window behind, and once it
    // closes the region shrinks back.
    await page.getByRole("button", { name: /3 sources/ }).click();
    const shortMenu = page.getByRole("menu");
    await shortMenu.waitFor();
    const menuBox = await shortMenu.boundingBox();
    const bubbleBox = await bubble.boundingBox();
    assert.ok(
      menuBox.y < bubbleBox.y || menuBox.y + menuBox.height > bubbleBox.y + bubbleBox.height,
      `the menu ${JSON.stringify(menuBox)} reaches past the bubble ${JSON.stringify(bubbleBox)}`,
    );
    await hitRegionCovers(page, menuBox);
    await shoot(page, layout, "9-short-sources");
    await page.mouse.click(bubbleBox.x + 12, bubbleBox.y + 12);
    await shortMenu.waitFor({ state: "detached" });
    await hitRegionCovers(page, menuBox, false);
    await page.keyboard.press("Escape");
    await waitForCalls(page, "panic_reset_overlay", 2);
    await play(page, "overlay-panic-reset", { epoch: 2 });
    await bubble.waitFor({ state: "detached" });

    assert.deepEqual(errors, []);
    await page.close();
  });
}
