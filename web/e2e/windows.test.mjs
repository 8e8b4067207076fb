// Each window of the real sondrel in its browser shell shows its view (the main window shows the
// sign-in card here: the shared switches are tried signed in, in account.test.mjs). Screenshots of
// the main and tray-popover views go to the test output folder (E2E_OUTPUT_DIR, else
// web/e2e-output).
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { launchChromium, startSondrel } from "./support.mjs";

const output =
  process.env.E2E_OUTPUT_DIR ?? resolve(fileURLToPath(import.meta.url), "../../e2e-output");

let app;
let browser;
const pages = new Map();

before(async () => {
  await mkdir(output, { recursive: true });
  app = await startSondrel();
  browser = await launchChromium();
});

after(async () => {
  for (const page of pages.values()) await page.close();
  await browser?.close();
  if (app) {
    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
  }
});

const SIZES = {
  main: { width: 1000, height: 680 },
  "tray-popover": { width: 360, height: 420 },
  visualizer: { width: 900, height: 200 },
  recorder: { width: 420, height: 120 },
};

// The recorder window only exists while a meeting records; its page still loads and routes.
function addressOf(label) {
  if (app.address(label)) return app.address(label);
  const url = new URL(app.address("main"));
  url.searchParams.set("window", label);
  return url.href;
}

async function openWindow(label) {
  const page = await browser.context.newPage();
  await page.setViewportSize(SIZES[label]);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(addressOf(label));
  await page.locator(`[data-window-view="${label}"]`).waitFor({ state: "attached" });
  pages.set(label, page);
  return { page, errors };
}

test("each window label renders its own view", async () => {
  for (const label of ["main", "tray-popover", "visualizer", "recorder"]) {
    const { page, errors } = await openWindow(label);
    assert.equal(await page.locator("[data-window-view]").count(), 1, label);
    assert.deepEqual(errors, [], label);
    const platform = await page.evaluate(() => document.documentElement.dataset.platform);
    assert.equal(platform, "linux", label);
  }
  // The overlay draws no tint layer; the others do.
  const tint = (label) =>
    pages.get(label).evaluate(() => document.documentElement.getAttribute("data-chrome-tint"));
  await pages
    .get("visualizer")
    .waitForFunction(() => document.documentElement.getAttribute("data-chrome-tint") === "off");
  assert.equal(await tint("tray-popover"), null);

  // Every font comes from the application's own files.
  const faces = await pages.get("main").evaluate(async () => {
    const samples = [
      ['16px "Inter Variable"', "Sondrel"],
      ['26px "Geist Variable"', "Sondrel"],
      ['24px "Material Symbols Outlined"', "home"],
      ['16px "Twemoji Country Flags"', "\u{1F1EB}\u{1F1F7}"],
    ];
    const loaded = {};
    for (const [font, text] of samples) {
      loaded[font] = (await document.fonts.load(font, text)).map((face) => face.status);
    }
    return loaded;
  });
  for (const [font, statuses] of Object.entries(faces)) {
    assert.ok(statuses.length > 0 && statuses.every((s) => s === "loaded"), `${font}: ${statuses}`);
  }

  for (const label of ["main", "tray-popover"]) {
    const page = pages.get(label);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(output, `${label}.png`) });
  }
});

test("the page refuses frames from other origins", async () => {
  const stranger = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<!doctype html><title>elsewhere</title><p id=here>elsewhere</p>");
  });
  await new Promise((settle) => stranger.listen(0, "127.0.0.1", settle));
  try {
    const main = pages.get("main");
    const framed = await main.evaluate(
      (src) =>
        new Promise((settle) => {
          document.addEventListener("securitypolicyviolation", (event) =>
            settle(event.violatedDirective),
          );
          const frame = document.createElement("iframe");
          frame.src = src;
          document.body.append(frame);
        }),
      `http://127.0.0.1:${stranger.address().port}/`,
    );
    assert.equal(framed, "frame-src");
  } finally {
    stranger.close();
  }
});
