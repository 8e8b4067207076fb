// The update prompts against the real sondrel in its browser shell and `sondrel-peer update`,
// through the tray popover's tab (it needs no sign-in): a check that finds nothing, a check that
// downloads 1.0.16, two tabs checking at once, and an install refused because the program does
// not run from a versioned install.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchChromium, startSondrel } from "./support.mjs";
import { nothingNew, offer, peerRequests, skip, stopPeers } from "./update_peer.mjs";

let scratch;
let browser;

async function openTray(app) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 360, height: 420 });
  await page.goto(app.address("tray-popover"));
  await page.locator('[data-window-view="tray-popover"]').waitFor();
  return page;
}

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(join(tmpdir(), "sondrel-e2e-prompts-"));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  stopPeers();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test("a check that finds nothing says Up to date for 10 s", { skip }, async () => {
  const updates = await nothingNew(scratch);
  const app = await startSondrel({ env: { SONDREL_UPDATE_URL: updates } });
  try {
    const tray = await openTray(app);
    const row = tray.locator("button.tray-row");
    await row.click();
    await tray.locator(".tray-row__value", { hasText: "Up to date" }).waitFor();
    const shownAt = Date.now();
    await tray.locator(".tray-row__value").waitFor({ state: "detached", timeout: 15_000 });
    const gone = Date.now() - shownAt;
    assert.ok(gone > 9_000 && gone < 11_500, `the note went after ${gone} ms`);
    assert.equal(await row.textContent(), "Check for Updates…");
  } finally {
    await app.stop();
  }
});

test(
  "a check that downloads 1.0.16, from two tabs at once, fetches it once",
  { skip },
  async () => {
    const updates = await offer(scratch, "good", 800);
    const app = await startSondrel({ env: { SONDREL_UPDATE_URL: updates } });
    try {
      const first = await openTray(app);
      const second = await openTray(app);
      // Both clicks land within milliseconds: Playwright's own click waits for the row to stand
      // still, and on a loaded machine the first tab's check can end, and take the other tab's
      // row away, before that.
      const rows = [first, second].map((tray) => tray.locator("button.tray-row"));
      await Promise.all(rows.map((row) => row.waitFor()));
      await Promise.all(rows.map((row) => row.evaluate((button) => button.click())));
      for (const tray of [first, second]) {
        const button = tray.locator(".tray-update-button");
        await button.waitFor({ timeout: 30_000 });
        assert.equal(await button.textContent(), "Update and Restart1.0.16");
        assert.equal(await tray.locator("button.tray-row").count(), 0);
      }
      const gets = (await peerRequests(updates)).filter(
        (r) => r.method === "GET" && r.target.startsWith("/p/sondrel-1.0.16.tgz"),
      );
      assert.equal(gets.length, 1);

      // The program runs from the build folder, not from a versioned install.
      await first.locator(".tray-update-button").click();
      await first
        .locator(".tray-update-button__text", { hasText: "Can’t restart right now" })
        .waitFor({ timeout: 30_000 });
      const why = await first.locator(".tray-update-button").getAttribute("title");
      assert.match(why ?? "", /not installed in a folder it can update/);
      // Still pending: a freshly opened tab offers it again.
      const third = await openTray(app);
      await third.locator(".tray-update-button").waitFor();
      assert.equal(await third.locator(".tray-update-button__version").textContent(), "1.0.16");
    } finally {
      await app.stop();
    }
  },
);
