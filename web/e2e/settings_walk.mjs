// The settings dialog on the built page in headless Chromium with a fake core, signed in: every
// section and tab, the states that matter (no match, an unavailable microphone, a capture running,
// the capture's alerts), in both chrome themes, at 100 % and 200 % zoom of the 1340 × 850 window.
// Nothing may be cut off or scroll sideways; Tab reaches every control in order with a visible
// ring and a name; axe-core audits each state. Screenshots go to e2e-output/settings/.
// settings.test.mjs walks it at 100 % and settings_zoomed.test.mjs at 200 %, so the two run in
// parallel.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, test } from "node:test";

import { fakeCoreScript, outputDir, serveBuiltPage } from "./fake_core_page.mjs";
import { axeAudit, themeShots, zoomPage } from "./page_checks.mjs";
import { assertFits, assertTabOrder } from "./settings_checks.mjs";
import { launchChromium } from "./support.mjs";

const OUT = outputDir("settings");
const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";

const REPLIES = {
  native_auth_get_session: {
    user: { id: USER, displayName: "Ada Lovelace", email: "ada@example.com", created_at: "" },
    generation: 1,
    createdAt: "",
    lastActiveAt: "",
    idleExpiresAt: "",
    absoluteExpiresAt: "",
  },
  native_auth_prepare_dictation: null,
  native_auth_account_operation: {
    profile: { display_name: "Ada Lovelace", email: "ada@example.com" },
    identity: { provider: "google" },
    records: [],
  },
  native_auth_client_log: null,
  clear_account_gate: null,
  meetings_sync: null,
  get_platform_info: {
    platform: "linux",
    displayName: "Linux",
    defaultHotkeys: {
      dictation: "Control+Alt+Space",
      command: "Control+Alt+Shift+Space",
      translate: "Control+Shift+Space",
    },
    capabilities: {
      advancedHotkeys: true,
      fnHotkey: false,
      richClipboard: true,
      mediaControl: true,
      taskbarVisibility: true,
    },
  },
  list_input_devices: { defaultDevice: "Built-in Audio", devices: ["Built-in Audio", "USB Mic"] },
  get_platform_permissions_status: [
    { id: "microphone", status: "granted", required: true },
    { id: "accessibility", status: "granted", required: true },
  ],
  recent_clear: null,
  meetings_apply_audio_retention: null,
  meeting_screen_hints_set: null,
  sync_native_window_chrome: null,
  handle_focused_window_hotkey: null,
  update_ready: null,
};

const SECTIONS = [
  "My Details",
  "General",
  "Shortcuts",
  "Appearance",
  "Privacy & Data",
  "Permissions & System",
  "About Sondrel",
];

let site;
let browser;
const shots = themeShots(OUT);
const audit = axeAudit(OUT);

async function openSettings(zoom, seed = {}) {
  const page = await browser.context.newPage();
  const size = { width: 1340 / zoom, height: 850 / zoom };
  await zoomPage(page, size, zoom);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript({ content: fakeCoreScript({ seed, replies: REPLIES }) });
  await page.goto(site.url("main"));
  await page.getByRole("button", { name: "Home" }).waitFor();
  await page.waitForSelector("[data-settings-loaded]");
  await page.keyboard.press("Control+Comma");
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  // The entrance has finished before anything is measured.
  await page.waitForTimeout(300);
  return { page, errors };
}

const railEntry = (page, name) =>
  page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", {
    name,
    exact: false,
  });

// The capture's alert is where the person looks, whatever the window's size.
async function assertAlertShown(page, what) {
  const box = await page.getByRole("alert").boundingBox();
  const view = page.viewportSize();
  assert.ok(
    box && box.y >= 0 && box.y + box.height <= view.height,
    `${what}: the alert is in view`,
  );
}

async function check(page, name, { tab = true } = {}) {
  await assertFits(page, name);
  if (tab) await assertTabOrder(page, name);
  await audit(page, name);
  await shots(page, name);
}

// Registers the walk at `zoom` with its page server and browser.
export function settingsWalk(zoom) {
  before(async () => {
    await mkdir(OUT, { recursive: true });
    site = await serveBuiltPage();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  test(`every section and state at ${zoom * 100} %`, async () => {
    const { page, errors } = await openSettings(zoom, { inputDevice: "Headset" });
    const at = (name) => `${name}-${zoom * 100}`;
    for (const section of SECTIONS) {
      await railEntry(page, section).first().click();
      await page.locator(".sd-header__title", { hasText: section }).waitFor();
      if (section === "General") {
        // The saved microphone is gone: it stays selected and says so.
        assert.equal(
          await page.getByRole("combobox", { name: "Microphone" }).inputValue(),
          "Headset",
        );
        await page.getByText("Headset (Unavailable)").first().waitFor();
      }
      await check(page, at(section.replace(/[^A-Za-z]+/g, "-").toLowerCase()));
      if (section === "Appearance") {
        await page.getByRole("button", { name: "Accent", exact: true }).click();
        await page.getByRole("switch", { name: "Match window tint" }).waitFor();
        await check(page, at("appearance-accent"));
        await page.getByRole("tab", { name: "Notch" }).click();
        await page.getByRole("switch", { name: "Live words" }).waitFor();
        await check(page, at("appearance-notch"));
      }
    }

    // No match.
    await page.getByRole("searchbox", { name: "Search settings" }).fill("zebra");
    await page.getByText("No settings match “zebra”.").waitFor();
    await check(page, at("no-match"), { tab: false });
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("searchbox", { name: "Search settings" }).inputValue(), "");

    // A capture running, then its two alerts.
    await railEntry(page, "Shortcuts").first().click();
    await page.getByRole("button", { name: "Change dictation shortcut" }).click();
    await page.getByText("Listening (up to 3 keys)…").waitFor();
    await check(page, at("capture-running"), { tab: false });
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.down("+");
    await page.getByText("“+” can’t be used in a shortcut.", { exact: false }).waitFor();
    await page.keyboard.up("+");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await assertAlertShown(page, at("alert-key"));
    await check(page, at("alert-key"), { tab: false });
    await page.getByRole("button", { name: "Change Assistant shortcut" }).click();
    await page.evaluate(() =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Fn", cancelable: true })),
    );
    await page.getByText("Fn is handled by keyboard firmware", { exact: false }).waitFor();
    await assertAlertShown(page, at("alert-fn"));
    await check(page, at("alert-fn"), { tab: false });
    // Nothing of it reached the store.
    assert.equal(await page.evaluate(() => window.__fakeCore.store.get("hotkey")), undefined);

    // Right Ctrl recorded with the keyboard.
    await page.getByRole("button", { name: "Change translate shortcut" }).click();
    await page.keyboard.down("ControlRight");
    await page.keyboard.up("ControlRight");
    await page.waitForFunction(
      () => window.__fakeCore.store.get("translateHotkey") === "ControlRight",
    );
    await page.getByText("R Ctrl").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
}
