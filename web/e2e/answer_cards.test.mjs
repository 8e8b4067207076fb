// The finance chart and weather cards in the answer bubble on the built page in headless Chromium
// with a fake core, in both layouts and both measurement systems: a rising stock over one day, a
// falling coin pair over a month whose logo fails, a one-point and an empty series, a chart named
// by its symbol; weather by day, by night, in a storm and in fog, with and without `as_of`, and
// the unit toggle switched. A screenshot of every card goes to e2e-output/answer-cards/.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { FINANCE, PICTURE_LOGO, WEATHER } from "./answer_card_fixtures.mjs";
import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("answer-cards");
const LAYOUTS = {
  notch: { notch: true, notchWidth: 0, barHeight: 0, topTaken: false },
  bottom: { notch: false, notchWidth: 0, barHeight: 0, topTaken: false },
};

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

const play = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeCore.play(e, p), [event, payload]);
const calls = (page, command) =>
  page.evaluate(
    (c) => window.__fakeCore.calls.filter((call) => call.cmd === c).map((call) => call.args),
    command,
  );

async function answerWith(layout, measurementSystem, cards) {
  const page = await browser.context.newPage();
  // Tall enough that the reading area holds a whole weather card below the pinned question.
  await page.setViewportSize({ width: 900, height: 1100 });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.route("https://logos.example.com/**", (route) =>
    route.request().url().endsWith(".svg")
      ? route.fulfill({ status: 200, contentType: "image/svg+xml", body: PICTURE_LOGO })
      : route.fulfill({ status: 404, body: "" }),
  );
  await page.addInitScript({
    content: fakeCoreScript({
      seed: { commandHotkey: "Control+Alt+Shift+Space", measurementSystem },
      replies: { visualizer_layout: LAYOUTS[layout] },
    }),
  });
  await page.goto(site.url("visualizer"));
  await page.locator('[data-window-view="visualizer"]').waitFor();
  await page.waitForFunction(() => window.__fakeCore.listening().includes("command-mode-answer"));
  await page.locator(`.ov-root[data-layout="${layout}"]`).waitFor();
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
    text: "How are things looking?",
    is_final: true,
  });
  await play(page, "stop-and-process", { session_id: 1 });
  await play(page, "command-mode-working", { active: true, question: "" });
  await play(page, "command-mode-answer", {
    text: "Here is what I found.",
    source_url: null,
    citations: [],
    cards,
    mode: "initial",
    allow_follow_up: true,
  });
  await page.locator(".ov-cards").waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

// The card's bottom at the bottom of the reading area keeps its head clear of the pinned question.
const shootCard = async (card, layout, name) => {
  await card.evaluate((el) => el.scrollIntoView({ block: "end" }));
  await card.screenshot({ path: join(OUT, `${layout}-${name}.png`), animations: "disabled" });
};

const texts = (locator) => locator.allTextContents();

for (const layout of ["notch", "bottom"]) {
  test(`finance chart cards in the ${layout} layout`, async () => {
    const { page, errors } = await answerWith(layout, "metric", [
      FINANCE.risingStock,
      FINANCE.fallingCoin,
      FINANCE.onePoint,
      FINANCE.emptySeries,
      FINANCE.sameName,
    ]);
    const cards = page.locator(".ov-fin-card");
    assert.equal(await cards.count(), 5);
    const [rising, falling, single, empty, sameName] = [0, 1, 2, 3, 4].map((i) => cards.nth(i));

    await rising.locator(".ov-fin-logo img").evaluate((img) => img.decode());
    assert.ok(await rising.locator(".ov-fin-logo img").evaluate((img) => img.naturalWidth > 0));
    assert.equal(await rising.locator(".ov-fin-title").textContent(), "Apple Inc.");
    assert.equal(await rising.locator(".ov-fin-symbol").textContent(), "NASDAQ:AAPL");
    assert.equal(await rising.locator(".ov-fin-price").textContent(), "$231.47");
    assert.deepEqual(await texts(rising.locator(".ov-fin-chip")), [
      "STOCK",
      "Yahoo Finance",
      "Today",
      "Open",
    ]);
    const pill = rising.locator(".ov-fin-change");
    assert.equal(await pill.textContent(), "+1.24%");
    assert.equal(await pill.getAttribute("aria-label"), "Up 1.24 percent");
    assert.equal(
      await rising.getByRole("img").getAttribute("aria-label"),
      "Apple Inc. Today price chart. Up 1.24 percent.",
    );
    assert.equal(await rising.locator(".ov-fin-price-label").count(), 4);
    const risingTimes = await texts(rising.locator(".ov-fin-time"));
    assert.equal(risingTimes.length, 6);
    for (const time of risingTimes) assert.match(time, /^\d{1,2}:\d{2}/, "intraday clock times");
    assert.equal(await rising.locator(".ov-fin-line").getAttribute("stroke"), "#059669");
    assert.match(await rising.locator(".ov-fin-as-of").textContent(), /^As of [A-Z][a-z]{2} \d+/);
    await rising.getByText("Regular session, prices delayed 15 minutes").waitFor();
    await shootCard(rising, layout, "finance-1-rising-stock");

    await falling.locator(".ov-fin-initials").waitFor();
    assert.equal(await falling.locator(".ov-fin-initials").textContent(), "ET");
    assert.equal(await falling.locator(".ov-fin-logo img").count(), 0);
    assert.equal(await falling.locator(".ov-fin-change").textContent(), "-8.42%");
    assert.equal(
      await falling.locator(".ov-fin-change").getAttribute("aria-label"),
      "Down 8.42 percent",
    );
    assert.match(await falling.locator(".ov-fin-price").textContent(), /^\$3,012\.50$/);
    assert.deepEqual(await texts(falling.locator(".ov-fin-chip")), ["CRYPTO", "Binance", "1M"]);
    const fallingTimes = await texts(falling.locator(".ov-fin-time"));
    assert.equal(fallingTimes.length, 7);
    for (const time of fallingTimes) assert.match(time, /^[A-Z][a-z]{2} \d+$/, "dates");
    assert.equal(await falling.locator(".ov-fin-line").getAttribute("stroke"), "#DC2626");
    await shootCard(falling, layout, "finance-2-falling-coin");

    assert.equal(await single.locator(".ov-fin-dot--single").count(), 1);
    assert.equal(await single.locator(".ov-fin-time").count(), 1);
    assert.equal(await single.locator(".ov-fin-price-label").count(), 0);
    assert.equal(await single.locator(".ov-fin-change").textContent(), "+0.00%");
    assert.match(await single.locator(".ov-fin-price").textContent(), /^£98\.1234$/);
    assert.equal(await single.locator(".ov-fin-initials").textContent(), "VW");
    await shootCard(single, layout, "finance-3-one-point");

    await empty.getByText("No series data").waitFor();
    assert.equal(await empty.locator(".ov-fin-price").textContent(), "—");
    assert.deepEqual(await texts(empty.locator(".ov-fin-chip")), ["STOCK", "—", "5D"]);
    assert.equal(await empty.locator(".ov-fin-change").textContent(), "5D");
    assert.equal(
      await empty.getByRole("img").getAttribute("aria-label"),
      "XYZ 5D price chart. Price chart.",
    );
    assert.equal(await empty.locator(".ov-fin-as-of").count(), 0);
    await shootCard(empty, layout, "finance-4-empty-series");

    assert.equal(await sameName.locator(".ov-fin-title").textContent(), "SPY");
    assert.equal(await sameName.locator(".ov-fin-symbol").count(), 0);
    assert.deepEqual(await texts(sameName.locator(".ov-fin-chip")), ["ASSET", "kraken", "1Y"]);
    assert.equal(await sameName.locator(".ov-fin-line").getAttribute("stroke"), "#7C3AED");
    assert.equal(await sameName.locator(".ov-fin-time").count(), 7);
    await shootCard(sameName, layout, "finance-5-same-name");

    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const system of ["metric", "imperial"]) {
    test(`weather cards in the ${layout} layout, ${system}`, async () => {
      const { page, errors } = await answerWith(layout, system, [
        WEATHER.day,
        WEATHER.night,
        WEATHER.storm,
        WEATHER.fog,
      ]);
      const cards = page.locator(".ov-wx-card");
      assert.deepEqual(await cards.evaluateAll((all) => all.map((card) => card.dataset.scene)), [
        "partly-cloudy",
        "clear-night",
        "storm",
        "fog",
      ]);
      const [day, night, storm, fog] = [0, 1, 2, 3].map((i) => cards.nth(i));
      const unit = system === "imperial" ? "°F" : "°C";
      const other = system === "imperial" ? "°C" : "°F";
      const wind = system === "imperial" ? "11 mph · gust 22" : "19 km/h · gust 35";
      const pressed = (card) =>
        card.getByRole("group", { name: "Temperature unit" }).locator('[aria-pressed="true"]');

      assert.equal(await pressed(day).textContent(), unit);
      assert.equal(
        await day.locator(".ov-wx-temp").textContent(),
        system === "imperial" ? "71°F" : "22°C",
      );
      assert.match(await day.locator(".ov-wx-summary").textContent(), /^Partly cloudy · Now 2/);
      assert.equal(
        await day.locator(".ov-wx-current-icon").getAttribute("data-glyph"),
        "partly_cloudy_day",
      );
      assert.deepEqual(await texts(day.locator(".ov-wx-figure-label")), [
        "Rain",
        "Humidity",
        "Wind",
        "UV index",
      ]);
      assert.equal(await day.locator(".ov-wx-figure-value").nth(2).textContent(), wind);
      assert.equal(await day.locator(".ov-wx-figure-value").nth(3).textContent(), "4.3");
      // as_of is 14:00; the hours from it on, at most 12.
      const hours = await texts(day.locator(".ov-wx-hour .ov-wx-strip-label"));
      assert.equal(hours.length, 12);
      assert.match(hours[0].replace(/\s/g, " "), /^2 PM$|^14$/);
      const days = await texts(day.locator(".ov-wx-day .ov-wx-strip-label"));
      assert.equal(days.length, 6);
      assert.equal(days[0], "Today");
      assert.match(await day.locator(".ov-wx-footer").textContent(), /^Updated Dec 17/);
      await shootCard(day, layout, `weather-1-day-${system}`);

      // Switching the unit changes this card's temperatures, never the wind.
      await day.getByRole("button", { name: other }).click();
      assert.equal(await pressed(day).textContent(), other);
      assert.equal(
        await day.locator(".ov-wx-temp").textContent(),
        system === "imperial" ? "22°C" : "71°F",
      );
      assert.ok((await day.locator(".ov-wx-subline").textContent()).includes(other));
      assert.equal(await day.locator(".ov-wx-figure-value").nth(2).textContent(), wind);
      assert.equal(await pressed(night).textContent(), unit, "the other cards keep their unit");
      await shootCard(day, layout, `weather-2-day-toggled-${system}`);

      assert.equal(await night.locator(".ov-wx-current-icon").getAttribute("data-glyph"), "cloudy");
      assert.equal(await night.getAttribute("data-dark"), "true");
      assert.deepEqual(
        await night
          .locator(".ov-wx-day .ov-wx-glyph")
          .evaluateAll((all) => all.map((glyph) => glyph.dataset.glyph)),
        ["cloudy", "weather_snowy"],
      );
      await shootCard(night, layout, `weather-3-night-${system}`);

      assert.equal(
        await storm.locator(".ov-wx-current-icon").getAttribute("data-glyph"),
        "thunderstorm",
      );
      assert.deepEqual(await texts(storm.locator(".ov-wx-figure-label")), [
        "Rain",
        "Humidity",
        "Wind",
        "Precip",
      ]);
      assert.equal(
        await storm.locator(".ov-wx-figure-value").nth(3).textContent(),
        system === "imperial" ? "0.50 in" : "12.7 mm",
      );
      assert.equal(await storm.locator(".ov-wx-summary").textContent(), "Thunderstorm");
      // No as_of: the five past hours are left out, the next 12 from now stay.
      assert.equal(await storm.locator(".ov-wx-hour").count(), 12);
      assert.equal(await storm.locator(".ov-wx-day").count(), 0);
      assert.match(
        await storm.locator(".ov-wx-footer").textContent(),
        /^America\/New YorkWeather by Open-Meteo$/,
      );
      await shootCard(storm, layout, `weather-4-storm-${system}`);

      assert.equal(await fog.locator(".ov-wx-summary").textContent(), "Forecast");
      assert.equal(await fog.locator(".ov-wx-day").count(), 0, "one day gives no strip");
      assert.equal(await fog.locator(".ov-wx-hour").count(), 6);
      assert.equal(
        await fog.locator(".ov-wx-subline").textContent(),
        `Feels ${system === "imperial" ? "67°F" : "19°C"}`,
      );
      await shootCard(fog, layout, `weather-5-fog-${system}`);

      await fog.getByRole("link", { name: "Weather by Open-Meteo" }).click();
      assert.deepEqual(await calls(page, "opener.open_url"), [{ url: "https://open-meteo.com/" }]);

      assert.deepEqual(errors, []);
      await page.close();
    });
  }
}
