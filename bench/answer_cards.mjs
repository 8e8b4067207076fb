// Time from a "command-mode-answer" event to the painted frame that shows its card, in headless
// Chromium on the built page with the fake core (bottom layout): a finance chart of 390 points,
// and a weather card with 48 hours and 7 days, each into a closed overlay every run. The end is
// the first task after the frame whose DOM holds the card, which runs once that frame has been
// handed to the compositor. Each run starts from a quiet page, as in answer_bubble.mjs: without a
// GPU the display compositor blurs the glass's backdrop in software and rasterises the cards'
// tiles for hundreds of milliseconds after the previous card was shown or taken away, and a run
// that began before that was drawn would wait for it. That drawing is after the measured span.
// Usage: node bench/answer_cards.mjs [runs]
import {
  FINANCE,
  WEATHER,
  daysFrom,
  hoursFrom,
} from "../web/e2e/answer_card_fixtures.mjs";
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";
import { QUIET, waitForQuietFrames } from "./overlay_frames.mjs";
import { loadavg } from "node:os";

const runs = Number(process.argv[2] ?? 40);
const WARM_UP = 10;
const BOTTOM = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };

const chart = {
  ...FINANCE.risingStock,
  logo_url: null,
  series: Array.from({ length: 390 }, (_, i) => ({
    t: 1_797_000_000 + i * 60,
    c: 228 + i * 0.01 + Math.sin(i / 7) * 0.8,
  })),
};
const weather = {
  ...WEATHER.day,
  as_of: null,
  hourly_forecast: hoursFrom(new Date(), 48),
  daily_forecast: daysFrom(new Date(), 7),
};
const CASES = [
  {
    name: "finance chart of 390 points",
    card: chart,
    selector: ".ov-fin-line",
  },
  {
    name: "weather card with 48 hours and 7 days",
    card: weather,
    selector: ".ov-wx-day",
  },
];

const answerOf = (card) => ({
  text: "Here it is.",
  source_url: null,
  citations: [],
  cards: [card],
  mode: "initial",
  allow_follow_up: true,
});

const site = await serveBuiltPage();
const browser = await launchChromium();
const results = [];
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 900, height: 800 });
  await page.addInitScript({
    content: fakeCoreScript({ replies: { visualizer_layout: BOTTOM } }),
  });
  await page.goto(site.url("visualizer"));
  await page.waitForFunction(() =>
    window.__fakeCore.listening().includes("command-mode-answer"),
  );
  await page.locator('.ov-root[data-layout="bottom"]').waitFor();
  await page.evaluate(waitForQuietFrames, QUIET);
  for (const { name, card, selector } of CASES) {
    const samples = [];
    for (let run = 0; run < runs + WARM_UP; run++) {
      const ms = await page.evaluate(
        ([answer, wanted]) =>
          new Promise((settle) => {
            const channel = new MessageChannel();
            let start = 0;
            channel.port1.onmessage = () => settle(performance.now() - start);
            const watch = () => {
              if (document.querySelector(`.ov-turn ${wanted}`)) {
                // The frame with the card is being drawn; the next task runs after it.
                channel.port2.postMessage(null);
              } else {
                requestAnimationFrame(watch);
              }
            };
            start = performance.now();
            window.__fakeCore.play("command-mode-answer", answer);
            requestAnimationFrame(watch);
          }),
        [answerOf(card), selector],
      );
      if (run >= WARM_UP) samples.push(ms);
      await page.evaluate(() =>
        window.__fakeCore.play("overlay-panic-reset", { epoch: 1 }),
      );
      await page.locator(".ov-answer").waitFor({ state: "detached" });
      await page.evaluate(waitForQuietFrames, QUIET);
    }
    samples.sort((a, b) => a - b);
    results.push({ name, samples });
  }
} finally {
  await browser.close();
  await site.close();
}
for (const { name, samples } of results) {
  const median = samples[Math.floor(samples.length / 2)];
  console.log(
    `answer event to painted frame, ${name}, over ${samples.length} runs: ` +
      `median ${median.toFixed(2)} ms, worst ${samples[samples.length - 1].toFixed(2)} ms, ` +
      `budget 16 ms; load average ${loadavg()
        .map((n) => n.toFixed(2))
        .join(" ")}`,
  );
}
