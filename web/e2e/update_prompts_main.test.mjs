// The update prompts of the main window against the real sondrel in its browser shell, signed in
// as the account test does (the broker peer, gnome-keyring), with `sondrel-peer update`: the
// account menu's check that finds nothing, and a check that downloads 1.0.16 whose sidebar
// button is refused because the build does not run from a versioned install.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { openMain, startBroker, startSignedIn, underKeyring } from "./signed_in.mjs";
import { launchChromium } from "./support.mjs";
import { nothingNew, offer, skip, stopPeers } from "./update_peer.mjs";

function inner() {
  let scratch;
  let browser;
  const running = [];

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "sondrel-update-main-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    for (const { app, broker } of running) {
      if (app) await app.stop();
      broker?.stop();
    }
    stopPeers();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // The first part signs in through the browser stand-in; the later one restores the sign-in
  // from the keyring.
  async function open(name, updates, { signIn }) {
    const broker = await startBroker(scratch, { name });
    const app = await startSignedIn(broker, { env: { SONDREL_UPDATE_URL: updates } });
    running.push({ app, broker });
    const page = await openMain(browser, app, { signIn });
    return { app, page };
  }

  test("the account menu's check that finds nothing says Up to date for 10 s", async () => {
    const { page } = await open("none", await nothingNew(scratch), { signIn: true });
    await page.getByRole("button", { name: /Ada/ }).first().click();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    await page.getByRole("button", { name: /Ada/ }).first().click();
    const note = page.locator(".update-menu-note", { hasText: "Up to date" });
    await note.waitFor({ timeout: 30_000 });
    const shownAt = Date.now();
    await page.locator(".update-menu-note").waitFor({ state: "detached", timeout: 15_000 });
    const gone = Date.now() - shownAt;
    assert.ok(gone > 8_000 && gone < 11_500, `the note went after ${gone} ms`);
    await page.close();
  });

  test("a downloaded update shows in the sidebar; its refused install shows for 4 s", async () => {
    const { page } = await open("offer", await offer(scratch, "main"), { signIn: false });
    await page.getByRole("button", { name: /Ada/ }).first().click();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    const nav = page.locator(".nav-update-button");
    await nav.waitFor({ timeout: 30_000 });
    assert.equal(await nav.textContent(), "Update to 1.0.16");
    await nav.click();
    await page
      .locator(".nav-update-button__label", { hasText: "Can’t restart right now" })
      .waitFor({ timeout: 30_000 });
    assert.match(
      (await nav.getAttribute("title")) ?? "",
      /not installed in a folder it can update/,
    );
    const refusedAt = Date.now();
    await page
      .locator(".nav-update-button__label", { hasText: "Update to 1.0.16" })
      .waitFor({ timeout: 10_000 });
    const shown = Date.now() - refusedAt;
    assert.ok(shown > 3_000 && shown < 5_500, `the failure showed for ${shown} ms`);
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_UPDATE_MAIN_E2E_INNER",
    title: "the main window's update prompts (under a Secret Service)",
    passes: /^# pass 2$/m,
    skip,
  },
  inner,
);
