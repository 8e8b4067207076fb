// The Dictionary and Cues pages and the permission checklist against the real sondrel in its
// browser shell, signed in as the account test does (the broker peer keeps the synced records,
// gnome-keyring). Screenshots go to E2E_OUTPUT_DIR/pages (else web/e2e-output/pages), in the
// chrome themes "dark" and "highContrast".
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  CREDENTIAL,
  JSON_HEADERS,
  openMain,
  startBroker as startAccountBroker,
  startSignedIn,
  underKeyring,
} from "./signed_in.mjs";
import { axeAudit, themeShots } from "./page_checks.mjs";
import { bridgeScript, launchChromium, startPulse, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const output = join(process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"), "pages");

async function startBroker(scratch) {
  const peer = await startAccountBroker(scratch, { keepsRecords: true });
  const { base } = peer;
  // The peer answers every sync with all the records of the kind it keeps.
  const sync = async (kind, changes = []) => {
    const reply = await fetch(`${base}/api/account/sync_account_data`, {
      method: "POST",
      headers: { ...JSON_HEADERS, Authorization: `Bearer ${CREDENTIAL}` },
      body: JSON.stringify({ kind, changes }),
    });
    return (await reply.json()).records;
  };
  return { base, sync, stop: peer.stop };
}

function inner() {
  let scratch;
  let browser;
  let app;
  let broker;
  let pulse;

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-pages-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (app) {
      const ended = await app.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
    }
    broker?.stop();
    await pulse?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  const shots = themeShots(output, { fullPage: true });
  const audit = axeAudit(output);

  test("the Dictionary, its sync, the Cues and the permissions", async () => {
    broker = await startBroker(scratch);
    const pulseFolder = join(scratch, "pulse");
    pulse = await startPulse(pulseFolder);
    app = await startSignedIn(broker, { env: { PULSE_SERVER: pulse.address } });
    const page = await openMain(browser, app, { signIn: true });
    const nav = (name) => page.locator(".main-nav").getByRole("button", { name, exact: true });
    await nav("Dictionary").waitFor({ timeout: 60_000 });

    // Empty, with the suggestions.
    await nav("Dictionary").click();
    await page.getByText("Not sure where to start?").waitFor();
    await shots(page, "dictionary-empty");
    await audit(page, "dictionary empty");

    // Keyboard only: add a word; it reaches the peer.
    await page.getByRole("button", { name: "Add your own name" }).press("Enter");
    await page.keyboard.type("Siobhan");
    await page.keyboard.press("Tab");
    await page.keyboard.type("shiv awn");
    await page.keyboard.press("Enter");
    await page.getByText("Added. Sondrel writes Siobhan from now on.").waitFor();
    await shots(page, "dictionary-just-added");
    await waitFor(
      async () => (await broker.sync("dictionary")).some((r) => r.term === "Siobhan"),
      "the peer to keep the new word",
    );

    // A word the peer adds appears when the page is entered again.
    await broker.sync("dictionary", [
      {
        id: "7d3f3f5e-8a11-4a55-9a32-3f0b7f0e9c01",
        term: "Nguyen",
        spoken_as: "win",
        replacement: null,
        client_updated_at: new Date().toISOString(),
        created_at: new Date().toISOString(),
        deleted_at: null,
      },
    ]);
    await nav("Home").click();
    await nav("Dictionary").click();
    await page.getByRole("button", { name: "Edit Nguyen" }).waitFor();

    // Keyboard only: edit the word's spoken forms from its row; the peer gets the edit.
    await page.getByRole("button", { name: "Edit Nguyen" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("End");
    await page.keyboard.type(", nwen");
    await page.keyboard.press("Enter");
    await page.locator(".dictionary-row").filter({ hasText: "nwen" }).waitFor();
    await waitFor(
      async () =>
        (await broker.sync("dictionary")).some(
          (r) => r.term === "Nguyen" && r.spoken_as === "win, nwen",
        ),
      "the peer to keep the edited word",
    );

    // The row editor, and a search without matches.
    await page.getByRole("button", { name: "Edit Nguyen" }).click();
    await page.getByRole("textbox", { name: "Sounds like", exact: true }).waitFor();
    await shots(page, "dictionary-editor");
    await audit(page, "dictionary editor");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Search dictionary" }).click();
    await page.keyboard.type("zzz");
    await page.getByText("No matching words. Try another search.").waitFor();
    await shots(page, "dictionary-no-match");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Delete Siobhan" }).focus();
    await page.keyboard.press("Enter");
    await waitFor(
      async () => (await page.getByRole("button", { name: "Edit Siobhan" }).count()) === 0,
      "the deleted row to go",
    );

    // The tray popover asks the main window to remember a spelling.
    const tray = await browser.context.newPage();
    await tray.addInitScript({ content: await bridgeScript() });
    await tray.goto(app.address("tray-popover"));
    await tray.locator('[data-window-view="tray-popover"]').waitFor();
    const answer = await tray.evaluate(async () => {
      const bridge = window.SondrelBridge.bridge();
      let deliver;
      const answered = new Promise((resolve) => (deliver = resolve));
      await bridge.listen("dictionary-remembered", (event) => deliver(event.payload));
      await bridge.emit("dictionary-remember", {
        requestId: "3b0c8d0e-1111-4c2a-9f00-000000000001",
        word: "La Jolla Cove",
        spokenAs: "la hoya cove",
      });
      return answered;
    });
    assert.deepEqual(answer, {
      requestId: "3b0c8d0e-1111-4c2a-9f00-000000000001",
      ok: true,
      listening: true,
    });
    await tray.close();
    await page.getByRole("button", { name: "Edit La Jolla Cove" }).waitFor();

    // 200 words from the account: the form is disabled.
    const now = Date.now();
    await broker.sync(
      "dictionary",
      Array.from({ length: 200 }, (_, i) => ({
        id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
        term: `Word${i}`,
        spoken_as: null,
        replacement: null,
        client_updated_at: new Date(now - i * 60_000).toISOString(),
        created_at: new Date(now - i * 60_000).toISOString(),
        deleted_at: null,
      })),
    );
    await page.getByRole("button", { name: "Sync latest words" }).click();
    await waitFor(
      () => page.getByPlaceholder("A name or word").isDisabled(),
      "the full dictionary to disable the form",
    );
    await page.getByText(/^20\d words$/).waitFor();
    await shots(page, "dictionary-full");

    // Cues: empty with the starters, then a cue added, edited with a discard, and removed.
    await nav("Cues").click();
    await page.getByText(/Not sure where to start\? Try/).waitFor();
    await shots(page, "cues-empty");
    await audit(page, "cues empty");
    await page.getByRole("button", { name: "“my address”" }).click();
    await page.keyboard.type("418 Hollis Street, Apt 3B");
    await page.keyboard.press("Enter");
    const row = page.getByRole("button", { name: /“my address”/ });
    await row.waitFor();
    await waitFor(
      async () => (await broker.sync("snippets")).some((r) => r.trigger === "my address"),
      "the peer to keep the new cue",
    );
    await row.click();
    await page.getByRole("textbox", { name: "Inserted text" }).last().fill("somewhere else");
    await shots(page, "cues-editing");
    const asked = [];
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.accept();
    });
    await page.keyboard.press("Escape");
    await waitFor(() => asked.length === 1, "the discard question");
    assert.deepEqual(asked, ["Discard your unsaved changes?"]);
    await row.click();
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.accept();
    });
    await page.getByRole("button", { name: "Delete my address" }).click();
    await page.getByText(/Not sure where to start\? Try/).waitFor();
    assert.equal(asked[1], "Delete “my address”?");

    // Seven cues from the account bring the search.
    await broker.sync(
      "snippets",
      Array.from({ length: 7 }, (_, i) => ({
        id: `00000000-0000-4000-9000-${String(i).padStart(12, "0")}`,
        trigger: ["my email", "running late", "home wifi", "my phone", "sign-off", "street", "zip"][
          i
        ],
        expansion: `Text number ${i}`,
        client_updated_at: new Date(now - i * 60_000).toISOString(),
        deleted_at: null,
      })),
    );
    await page.getByRole("button", { name: "Sync latest cues" }).click();
    const search = page.getByRole("searchbox", { name: "Search cues" });
    // The sync goes through the real app to the broker peer: slow on a loaded machine.
    await search.waitFor({ timeout: 60_000 });
    await search.fill("wifi");
    await page.getByRole("button", { name: /“home wifi”/ }).waitFor();
    assert.equal(await page.locator(".cue-row").count(), 1);
    await shots(page, "cues-search");
    await search.fill("");

    // Keyboard only: open a cue, add to its text and save, then remove it.
    await page.getByRole("button", { name: /“my phone”/ }).focus();
    await page.keyboard.press("Enter");
    // The trigger has the focus; the text comes next, then Save.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" (mobile)");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: /“my phone”.*\(mobile\)/ }).waitFor();
    await waitFor(
      async () =>
        (await broker.sync("snippets")).some(
          (r) => r.trigger === "my phone" && r.expansion === "Text number 3 (mobile)",
        ),
      "the peer to keep the edited cue",
    );
    await page.getByRole("button", { name: /“my phone”/ }).focus();
    await page.keyboard.press("Enter");
    // Save is disabled while nothing changed, so Tab skips it on the way to Remove.
    const focusedLabel = () =>
      page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    for (let i = 0; i < 6 && (await focusedLabel()) !== "Delete my phone"; i++) {
      await page.keyboard.press("Tab");
    }
    assert.equal(await focusedLabel(), "Delete my phone");
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.accept();
    });
    await page.keyboard.press("Enter");
    await waitFor(
      async () => (await page.getByRole("button", { name: /“my phone”/ }).count()) === 0,
      "the removed cue to go",
    );
    assert.equal(asked.at(-1), "Delete “my phone”?");

    // The permissions, in the settings dialog's system section, by keyboard.
    await page.getByRole("button", { name: /Ada/ }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: /Permissions & System/ }).focus();
    await page.keyboard.press("Enter");
    const section = page.locator(".permissions-section");
    await section.getByText(/Sondrel has everything it needs\.|Dictation needs/).waitFor();
    assert.ok((await section.locator(".permission-row").count()) >= 1);
    const microphone = section.locator('[data-permission="microphone"]');
    await microphone.getByText("Allowed").waitFor();
    await shots(page, "permissions");
    // The dialog alone: the page behind it was audited on its own above, and whether it scrolls
    // under the dialog depends on the moment.
    await audit(page, "permissions", { within: ".sd-panel" });

    // The microphone goes: denied, with the subtitle, and the account menu's dot.
    await pulse.stop();
    pulse = undefined;
    // With everything allowed nothing polls: the section loads again when it is opened again.
    await page.getByRole("button", { name: "Close settings" }).click();
    await page.getByRole("button", { name: /Ada/ }).click();
    await page.getByRole("menuitem", { name: /Permissions & System/ }).click();
    await microphone.getByRole("button", { name: "Open Settings Microphone" }).waitFor();
    await section.getByText("Dictation needs one more permission.").waitFor();
    await shots(page, "permissions-denied");
    await page.getByRole("button", { name: "Close settings" }).click();
    await page.getByRole("button", { name: /Ada/ }).click();
    const dot = page.getByRole("menu", { name: "Settings" }).getByRole("img", {
      name: "Needs attention",
    });
    await dot.waitFor();
    await shots(page, "menu-attention");
    await page.keyboard.press("Escape");

    // Back within about one poll of the monitor, with the dialog closed.
    pulse = await startPulse(pulseFolder);
    const back = Date.now();
    await page.getByRole("button", { name: /Ada/ }).click();
    await waitFor(async () => (await dot.count()) === 0, "the microphone to come back", 10_000);
    const took = Date.now() - back;
    assert.ok(took < 4000, `the microphone came back after ${took} ms`);
    await page.keyboard.press("Escape");

    // 200 % zoom: half the CSS width, and neither page scrolls sideways.
    await page.setViewportSize({ width: 550, height: 380 });
    for (const name of ["Dictionary", "Cues"]) {
      await nav(name).click();
      await page.waitForTimeout(200);
      const sideways = await page.evaluate(() => {
        const content = document.querySelector(".main-content");
        return (
          document.documentElement.scrollWidth > document.documentElement.clientWidth ||
          content.scrollWidth > content.clientWidth
        );
      });
      await page.screenshot({ path: join(output, `zoom-200-${name.toLowerCase()}-dark.png`) });
      assert.equal(sideways, false, name);
    }
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_PAGES_E2E_INNER",
    title: "the Dictionary, Cues and permissions (under a Secret Service)",
  },
  inner,
);
