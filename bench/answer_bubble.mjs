// Time from a "command-mode-answer" event to the painted frame that shows the answer, in headless
// Chromium on the built page with the fake core (bottom layout, where the bubble is widest): an
// answer of about 2 KB of Markdown with a table, five sources and a notice card, into a closed
// overlay each run. The end is the first task after the frame whose DOM holds the answer, which
// runs once that frame has been handed to the compositor. Each run starts from a quiet page: the
// previous answer's frames are rasterised and drawn first (in software that takes hundreds of
// milliseconds for the blurred glass), else the run would wait for them and measure the last one.
// That drawing is the display compositor's, after the measured span: without a GPU it blurs the
// glass's backdrop in software, and the look asks for that blur.
// Usage: node bench/answer_bubble.mjs [runs]
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";
import { QUIET, waitForQuietFrames } from "./overlay_frames.mjs";
import { loadavg } from "node:os";

const runs = Number(process.argv[2] ?? 40);
const WARM_UP = 10;
const BOTTOM = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };

const rows = Array.from(
  { length: 8 },
  (_, i) =>
    `| Day ${i + 1} | ${18 + i} °C | ${10 + i} °C | Light wind from the west |`,
).join("\n");
const MARKDOWN = [
  "# Weekend outlook",
  "Expect **sunny** skies with a light breeze on the coast; see [the forecast](https://weather.example.com/).",
  "## What to pack",
  "- Sunglasses and a hat for the afternoons\n- A light jacket for the evenings by the water\n- Comfortable shoes for the hills",
  "1. Check in on Friday\n2. Tram 28 on Saturday morning\n3. Sintra on Sunday",
  "> The Atlantic keeps the evenings cool, even in summer.",
  `| Day | High | Low | Wind |\n|---|---|---|---|\n${rows}`,
  "Inline `code` and a block:\n\n```\ncurl https://api.example.com/weather?city=lisbon&days=8\n```",
  "The old town is steep and paved with polished stone, so ~~sandals~~ good soles help. " +
    "Lunch is late, dinner later still; most kitchens open at eight. ".repeat(
      16,
    ),
].join("\n\n");
const CITATIONS = ["weather", "visitlisboa", "timeout", "bbc", "wikipedia"].map(
  (site, i) => ({
    url: `https://www.${site}.example.com/lisbon/page-${i}`,
    title: `${site} on Lisbon`,
  }),
);
const ANSWER = {
  text: MARKDOWN,
  source_url: null,
  citations: CITATIONS,
  cards: [
    {
      type: "notice",
      title: "Windy coast",
      body: "Gusts near Cascais.",
      severity: "warning",
    },
  ],
  mode: "initial",
  allow_follow_up: true,
};

const site = await serveBuiltPage();
const browser = await launchChromium();
const samples = [];
const toFrame = [];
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
  for (let run = 0; run < runs + WARM_UP; run++) {
    const ms = await page.evaluate(
      (answer) =>
        new Promise((settle) => {
          const channel = new MessageChannel();
          let start = 0;
          let drawnAt = 0;
          channel.port1.onmessage = () =>
            settle([drawnAt, performance.now() - start]);
          const watch = () => {
            if (document.querySelector(".ov-turn .ov-markdown table")) {
              // The frame with the answer is being drawn; the next task runs after it.
              drawnAt = performance.now() - start;
              channel.port2.postMessage(null);
            } else {
              requestAnimationFrame(watch);
            }
          };
          start = performance.now();
          window.__fakeCore.play("command-mode-answer", answer);
          requestAnimationFrame(watch);
        }),
      ANSWER,
    );
    // The first runs warm the page up.
    if (run >= WARM_UP) {
      toFrame.push(ms[0]);
      samples.push(ms[1]);
    }
    await page.evaluate(() =>
      window.__fakeCore.play("overlay-panic-reset", { epoch: 1 }),
    );
    await page.locator(".ov-answer").waitFor({ state: "detached" });
    await page.evaluate(waitForQuietFrames, QUIET);
  }
} finally {
  await browser.close();
  await site.close();
}
samples.sort((a, b) => a - b);
toFrame.sort((a, b) => a - b);
const median = samples[Math.floor(samples.length / 2)];
const medianToFrame = toFrame[Math.floor(toFrame.length / 2)];
console.log(
  `answer event to painted frame over ${samples.length} runs (${MARKDOWN.length} characters ` +
    `of Markdown, ${CITATIONS.length} sources, 1 notice): median ${median.toFixed(2)} ms, ` +
    `worst ${samples[samples.length - 1].toFixed(2)} ms, budget 16 ms; of which to the frame ` +
    `holding the answer (script, style, layout): median ${medianToFrame.toFixed(2)} ms; ` +
    `load average ${loadavg()
      .map((n) => n.toFixed(2))
      .join(" ")}`,
);
