// The real sondrel executable in its browser shell, driven by headless Chromium: the main page
// talks to the core through the page bridge, and nothing without the run's token gets in.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { bridgeScript, launchChromium, startSondrel } from "./support.mjs";

let app;
let browser;

before(async () => {
  app = await startSondrel();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (app) {
    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
  }
});

test("the main page calls a command and receives an event through the bridge", async () => {
  const page = await browser.context.newPage();
  await page.addInitScript({ content: await bridgeScript() });
  await page.goto(app.address("main"));
  await page.locator('[data-window-view="main"]').waitFor();

  const seen = await page.evaluate(async () => {
    const bridge = window.SondrelBridge.bridge();
    const status = await bridge.invoke("meeting_system_audio_status");
    let deliver;
    const delivered = new Promise((resolve) => (deliver = resolve));
    await bridge.listen("e2e-ping", (event) => deliver(event.payload));
    await bridge.emit("e2e-ping", { round: 1 });
    return { label: bridge.currentWindowLabel(), status, payload: await delivered };
  });
  assert.deepEqual(seen, { label: "main", status: "granted", payload: { round: 1 } });
  await page.close();
});

test("requests and bridge connections without the token are refused", async () => {
  for (const target of ["/", "/?window=main", "/?window=main&token=" + "0".repeat(64)]) {
    const response = await fetch(app.origin + target);
    assert.equal(response.status, 403, target);
  }

  // From the app's own page, whose token cookie the browser sends along: the bridge takes the
  // token from its address only.
  const page = await browser.context.newPage();
  await page.goto(app.address("main"));
  const outcome = await page.evaluate(
    (url) =>
      new Promise((resolve) => {
        const socket = new WebSocket(url);
        socket.onopen = () => resolve("opened");
        socket.onclose = () => resolve("refused");
      }),
    app.origin.replace("http:", "ws:") + "/bridge?window=main",
  );
  assert.equal(outcome, "refused");
  await page.close();
});

test("a page of another origin cannot open the bridge even with the token", async () => {
  const stranger = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<!doctype html><title>elsewhere</title>");
  });
  await new Promise((resolve) => stranger.listen(0, "127.0.0.1", resolve));
  try {
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${stranger.address().port}/`);
    const bridgeUrl = new URL(app.address("main"));
    bridgeUrl.protocol = "ws:";
    bridgeUrl.pathname = "/bridge";
    const outcome = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const socket = new WebSocket(url);
          socket.onopen = () => resolve("opened");
          socket.onclose = () => resolve("refused");
        }),
      bridgeUrl.href,
    );
    assert.equal(outcome, "refused");
    await page.close();
  } finally {
    stranger.close();
  }
});
