// The main window's account session against the real sondrel in its browser shell: the broker
// peer stands in for the account service, gnome-keyring keeps the credential, and the URL opener
// runs browser_stand_in.mjs, which follows the sign-in page to the app's loopback listener.
// Loading, the sign-in card, a full sign-in, the signed-in frame (with a switch shared with the
// tray popover) and sign-out, with a screenshot of each state in the test output folder
// (E2E_OUTPUT_DIR, else web/e2e-output).
//
// The credential store needs a Secret Service: the test runs itself again under
// scripts/with-dictation-desktop (gnome-keyring), inside scripts/with-test-desktop when there is no
// display and session bus yet.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { ACCOUNT_STATE, USER, startBroker, startSignedIn, underKeyring } from "./signed_in.mjs";
import { launchChromium, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const output = process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output");

function inner() {
  let scratch;
  let broker;
  let app;
  let browser;
  let main;
  let standInLog;

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-account-e2e-"));
    standInLog = join(scratch, "stand-in.log");
    // The account's shared language, to find in the store after the sign-in.
    broker = await startBroker(scratch, {
      accountState: { ...ACCOUNT_STATE, shared_settings: { language: "de" } },
    });
    app = await startSignedIn(broker, { env: { SONDREL_STAND_IN_LOG: standInLog } });
    browser = await launchChromium();
  });

  after(async () => {
    await main?.close();
    await browser?.close();
    if (app) {
      const ended = await app.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
    }
    broker?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  async function storedSettings() {
    const found = [];
    const walk = async (folder) => {
      for (const entry of await readdir(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (entry.isDirectory()) await walk(path);
        else if (entry.name === "settings.json") found.push(path);
      }
    };
    await walk(app.dataDir);
    return found.length === 1 ? JSON.parse(await readFile(found[0], "utf8")) : {};
  }

  const shot = (name) => main.screenshot({ path: join(output, `account-${name}.png`) });

  test("loading, then the sign-in card", async () => {
    main = await browser.context.newPage();
    await main.setViewportSize({ width: 1000, height: 680 });
    // The page's bridge socket opens only when the test says so, so that the loading card stays
    // long enough to be seen.
    await main.addInitScript(() => {
      const Native = window.WebSocket;
      let release;
      const gate = new Promise((settle) => (release = settle));
      window.__releaseBridge = () => release();
      window.WebSocket = function (url) {
        const socket = new Native(url);
        let held = null;
        Object.defineProperty(socket, "onopen", {
          configurable: true,
          set: (handler) => {
            held = handler;
          },
          get: () => held,
        });
        socket.addEventListener("open", (event) => gate.then(() => held?.(event)));
        return socket;
      };
    });
    const errors = [];
    main.on("pageerror", (error) => errors.push(error.message));
    await main.goto(app.address("main"));
    await main.getByRole("heading", { name: "Loading Sondrel" }).waitFor();
    assert.equal(await main.getByText("Checking account state...").count(), 1);
    await shot("loading");

    await main.evaluate(() => window.__releaseBridge());
    await main.getByRole("heading", { name: "Sign In" }).waitFor();
    for (const name of ["Continue with Google", "Continue with Apple"]) {
      assert.equal(await main.getByRole("button", { name }).isEnabled(), true, name);
    }
    assert.equal(await main.getByRole("alert").count(), 0);
    await shot("sign-in");
    assert.deepEqual(errors, []);
  });

  test("a full sign-in through the browser stand-in opens the frame", async () => {
    await main.getByRole("button", { name: "Continue with Google" }).click();
    await main.getByRole("button", { name: "Home" }).waitFor({ timeout: 60_000 });
    const log = await readFile(standInLog, "utf8");
    assert.match(
      log,
      new RegExp(`^opened ${broker.base.replace(/[.]/g, "\\.")}/auth/native\\?`, "m"),
    );
    assert.match(log, /^redirected http:\/\/127\.0\.0\.1:\d+\//m);
    assert.match(log, /^loopback 200$/m);

    // The account's name on the account button; the account's shared language in the store.
    assert.equal(await main.getByRole("button", { name: /Ada/ }).count(), 1);
    // The language, the owner and the cache are saved one after another.
    await waitFor(async () => {
      const stored = await storedSettings();
      return stored.language === "de" && stored.accountStateCache?.userId === USER;
    }, "the account's language and the cached account state");
    const stored = await storedSettings();
    assert.equal(stored.accountUserProfileOwnerUserId, USER);
    await shot("signed-in");
    const dictionary = main.getByRole("button", { name: "Dictionary" });
    await dictionary.click();
    assert.equal(await dictionary.getAttribute("aria-current"), "page");
    // The sidebar's sliding indicator settles on the chosen item.
    await waitFor(async () => {
      const glass = await main.locator(".main-nav > .nav-indicator .lg-glass").boundingBox();
      const item = await dictionary.boundingBox();
      return glass && Math.abs(glass.y - item.y) < 1 && Math.abs(glass.height - item.height) < 1;
    }, "the indicator on Dictionary");
    await main.getByRole("button", { name: "Home" }).click();
  });

  // Each way, the switch reaches the other window and the core applies it.
  test("a switch flipped in one window updates the other and reaches the core", async () => {
    const tray = await browser.context.newPage();
    await tray.setViewportSize({ width: 360, height: 420 });
    await tray.goto(app.address("tray-popover"));
    const switchIn = async (page) => {
      const control = page.getByRole("switch", { name: "Sound effects" });
      await control.waitFor();
      await page.waitForFunction((element) => !element.disabled, await control.elementHandle());
      return control;
    };
    const checked = (control, value) =>
      waitFor(
        async () => (await control.getAttribute("aria-checked")) === String(value),
        "the switch",
      );
    // In the main window the shared switches sit in the settings' system section.
    await main.getByRole("button", { name: /Ada/ }).click();
    await main.getByRole("menuitem", { name: "Permissions & System" }).click();
    const inMain = await switchIn(main);
    const inTray = await switchIn(tray);
    assert.equal(await inMain.getAttribute("aria-checked"), "true");
    assert.equal(await inTray.getAttribute("aria-checked"), "true");

    await inTray.click();
    await checked(inMain, false);
    await app.waitForLine(/\[Settings\] Dictation sound effects DISABLED$/);
    assert.equal((await storedSettings()).soundEffects, false);

    await inMain.click();
    await checked(inTray, true);
    await app.waitForLine(/\[Settings\] Dictation sound effects ENABLED$/);
    assert.equal((await storedSettings()).soundEffects, true);
    await tray.close();
    await main.keyboard.press("Escape");
  });

  // The credential went to the Secret Service: another run of the application, with data folders
  // of its own, restores the sign-in from it without the card.
  test("another start restores the sign-in from the keyring", async () => {
    const second = await startSignedIn(broker, { opener: false });
    const page = await browser.context.newPage();
    try {
      await page.goto(second.address("main"));
      await page.getByRole("button", { name: "Home" }).waitFor({ timeout: 60_000 });
      assert.equal(await page.getByRole("heading", { name: "Sign In" }).count(), 0);
    } finally {
      await page.close();
      const ended = await second.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, second.stderr());
    }
  });

  test("signing out asks first, then returns to the sign-in card", async () => {
    await main.getByRole("button", { name: /Ada/ }).click();
    await main.getByRole("menuitem", { name: "Sign out" }).click();
    const dialog = main.getByRole("alertdialog", { name: "Sign out of Sondrel?" });
    await dialog.waitFor();
    await shot("sign-out");
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await main.getByRole("heading", { name: "Sign In" }).waitFor();
    await waitFor(
      async () => (await storedSettings()).accountStateCache === undefined,
      "the cache to go",
    );
    await shot("signed-out");
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_ACCOUNT_E2E_INNER",
    title: "the account session (under a Secret Service)",
  },
  inner,
);
