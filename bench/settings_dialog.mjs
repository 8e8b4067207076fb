// The settings dialog on the built page with the fake core in headless Chromium: opening it,
// visiting every section (and both Appearance tabs) and typing a search, ten times; the longest
// task ("longtask" entries) over each step (target: none over 50 ms).
// Usage: node bench/settings_dialog.mjs
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const replies = {
  native_auth_get_session: {
    user: { id: "u1", displayName: "Ada Lovelace", email: "ada@example.com", created_at: "" },
    generation: 1,
    createdAt: "",
    lastActiveAt: "",
    idleExpiresAt: "",
    absoluteExpiresAt: "",
  },
  native_auth_prepare_dictation: null,
  native_auth_client_log: null,
  native_auth_account_operation: { profile: { display_name: "Ada Lovelace" }, records: [] },
  clear_account_gate: null,
  meetings_sync: null,
  sync_native_window_chrome: null,
  list_input_devices: {
    defaultDevice: "Built-in Audio",
    devices: Array.from({ length: 12 }, (_, i) => `Microphone ${i + 1}`),
  },
  get_platform_permissions_status: [{ id: "microphone", status: "granted", required: true }],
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
const ROUNDS = 10;

const site = await serveBuiltPage();
const browser = await launchChromium();
try {
  const longest = { open: 0, sections: 0, search: 0 };
  let over = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1340, height: 850 });
    await page.addInitScript({ content: fakeCoreScript({ replies }) });
    await page.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
      }).observe({ type: "longtask", buffered: true });
    });
    await page.goto(site.url("main"));
    await page.waitForSelector("[data-settings-loaded]");
    await page.waitForTimeout(500);
    await page.evaluate(() => window.__longTasks.splice(0));
    const step = async (name, run) => {
      await run();
      await page.waitForTimeout(200);
      const tasks = await page.evaluate(() => window.__longTasks.splice(0));
      over += tasks.length;
      longest[name] = Math.max(longest[name], ...tasks, 0);
    };
    await step("open", async () => {
      await page.keyboard.press("Control+Comma");
      await page.getByRole("dialog", { name: "Settings" }).waitFor();
    });
    const rail = page.getByRole("navigation", { name: "Settings sections" });
    await step("sections", async () => {
      for (const section of SECTIONS) {
        await rail.getByRole("button", { name: section }).first().click();
        await page.locator(".sd-header__title", { hasText: section }).waitFor();
        if (section === "Appearance") await page.getByRole("tab", { name: "Notch" }).click();
      }
    });
    await step("search", async () => {
      await page.getByRole("searchbox", { name: "Search settings" }).focus();
      await page.keyboard.type("microphone taskbar", { delay: 15 });
    });
    await page.close();
  }
  console.log(
    `settings dialog, ${ROUNDS} rounds: longest task opening ${longest.open.toFixed(0)} ms, ` +
      `visiting every section ${longest.sections.toFixed(0)} ms, typing a search ` +
      `${longest.search.toFixed(0)} ms; ${over} tasks over 50 ms (target none over 50 ms)`,
  );
} finally {
  await browser.close();
  await site.close();
}
