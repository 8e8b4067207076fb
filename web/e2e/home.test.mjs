// The Home page against the real sondrel in its browser shell, signed in as the account test does
// (the broker peer, gnome-keyring), with the usage statistics from the broker peer: a new
// account's Home, an old account's history fetched in chunks, the peer failing and recovering,
// the editing of the grid, the account menu and the sign-out dialog, the keyboard, 200 % zoom,
// and sign-out. Screenshots go to E2E_OUTPUT_DIR/home (else web/e2e-output/home), in the chrome
// themes "dark" and "highContrast".
//
// Each part runs its own application with its own broker script; the first signs in through the
// browser stand-in, the later ones restore the sign-in from the keyring.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  JSON_HEADERS,
  USER,
  openMain,
  startBroker as startAccountBroker,
  startSignedIn,
  underKeyring,
} from "./signed_in.mjs";
import { axeAudit, themeShots } from "./page_checks.mjs";
import { launchChromium, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const output = join(process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"), "home");

const DAY_MS = 86_400_000;

const localDate = (ms) => new Date(ms).toISOString().slice(0, 10);

// Every third day of the last 400, and today, with a little dictation each.
function usageDays() {
  const days = [];
  const today = Date.now();
  for (let back = 400; back >= 0; back -= 3) {
    days.push({
      localDate: localDate(today - back * DAY_MS),
      words: 300,
      durationMs: 120_000,
      sessions: 3,
      apps: [
        {
          app: "Slack",
          words: 200,
          durationMs: 80_000,
          sessions: 2,
          desktopWords: 200,
          mobileWords: 0,
          desktopSessions: 2,
        },
        {
          app: "Google Chrome",
          words: 100,
          durationMs: 40_000,
          sessions: 1,
          desktopWords: 80,
          mobileWords: 20,
          desktopSessions: 1,
        },
      ],
    });
  }
  return days;
}

async function startBroker(scratch, name, extra = {}, analyticsReplies = null) {
  const routes = [];
  if (analyticsReplies) {
    routes.push({
      method: "POST",
      path: "/api/account/get_usage_analytics",
      replies: analyticsReplies,
    });
  }
  const peer = await startAccountBroker(scratch, { name, routes, fields: extra });
  const { base } = peer;
  return {
    base,
    // The usage calls the peer has answered so far, as [start, end) day counts.
    async usageCalls() {
      const record = await (await fetch(`${base}/__peer/requests`)).json();
      return record.requests
        .filter((request) => request.target === "/api/account/get_usage_analytics")
        .map((request) => {
          const body = JSON.parse(request.body);
          return Math.round(
            (Date.parse(body.end_exclusive) - Date.parse(body.start_inclusive)) / DAY_MS,
          );
        });
    },
    stop: peer.stop,
  };
}

function inner() {
  let scratch;
  let browser;
  const running = [];

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-home-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    for (const { app, broker } of running) {
      if (app) {
        const ended = await app.stop();
        assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
      }
      broker?.stop();
    }
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  async function open(broker, { signIn = false } = {}) {
    const app = await startSignedIn(broker);
    running.push({ app, broker });
    const page = await openMain(browser, app, { signIn });
    await page.getByRole("heading", { level: 1, name: /, Ada$/ }).waitFor();
    return { app, page };
  }

  const shots = themeShots(output);
  const audit = axeAudit(output);

  const widgets = (page) =>
    page
      .locator(".home-grid > section")
      .evaluateAll((sections) => sections.map((section) => section.getAttribute("aria-label")));

  test("a new account's Home, its editing, the menu, the keyboard and 200 % zoom", async () => {
    const broker = await startBroker(scratch, "new", { created_at: new Date().toISOString() });
    const { page } = await open(broker, { signIn: true });
    await page.locator('.home-grid[aria-busy="false"]').waitFor();
    assert.deepEqual(await widgets(page), [
      "Time saved",
      "Weather",
      "When you speak",
      "What you dictate",
      "Top apps",
      "Today",
      "Spotlight",
      "Where you speak",
    ]);
    // Created today: one short range, nothing walked back.
    const calls = await broker.usageCalls();
    assert.ok(calls.length >= 1 && calls.every((days) => days <= 2), String(calls));
    assert.equal(await page.locator(".home-status").count(), 0);
    await shots(page, "new-account");
    await audit(page, "home");

    // Edit: remove, drag with the mouse, add from the gallery.
    await page.getByRole("button", { name: "Edit widgets" }).click();
    await page.getByRole("button", { name: "Remove Weather" }).click();
    const today = page.locator('[data-widget-id="today"]');
    const first = page.locator('[data-widget-id="timeSaved"]');
    const from = await today.boundingBox();
    const to = await first.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + 20, to.y + 20, { steps: 8 });
    await page.mouse.up();
    assert.equal((await widgets(page))[0], "Today");
    const gallery = page.getByRole("complementary", { name: "Add widgets" });
    await gallery.getByRole("button", { name: /^Your year/ }).click();
    assert.equal((await widgets(page)).at(-1), "Your year");
    await shots(page, "editing");
    await audit(page, "editing");
    const stored = await page.evaluate(() => localStorage.getItem("sondrel:home:widgets:v1"));
    assert.equal(JSON.parse(stored)[0], "today");

    for (const title of await widgets(page)) {
      await page.getByRole("button", { name: `Remove ${title}` }).click();
    }
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByText("Your Home is empty.").waitFor();
    await shots(page, "empty");
    // Back to a full Home for the rest.
    await page.evaluate(() => localStorage.removeItem("sondrel:home:widgets:v1"));
    await page.reload();
    await page.locator('.home-grid[aria-busy="false"]').waitFor();

    // The account menu and the sign-out dialog, cancelled.
    await page.getByRole("button", { name: /Ada/ }).click();
    const menu = page.getByRole("menu", { name: "Settings" });
    await menu.waitFor();
    await shots(page, "account-menu");
    await audit(page, "account menu");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    assert.equal(await menu.count(), 0);
    await page.getByRole("button", { name: /Ada/ }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Sign out of Sondrel?" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /You're signed in as ada@example\.com\./);
    await shots(page, "sign-out-dialog");
    await audit(page, "sign-out dialog");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);

    // Keyboard only: every control is reached by Tab and shows a focus ring.
    await page.evaluate(() => document.activeElement?.blur());
    const reached = [];
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press("Tab");
      const focus = await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        const style = getComputedStyle(element);
        return {
          name: element.getAttribute("aria-label") || element.textContent.trim(),
          ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1,
        };
      });
      if (!focus) continue;
      if (reached.some((seen) => seen.name === focus.name)) break;
      reached.push(focus);
    }
    const names = reached.map((focus) => focus.name);
    for (const control of ["Home", "Dictionary", "Edit widgets"]) {
      assert.ok(names.includes(control), `${control} in ${names.join(", ")}`);
    }
    assert.deepEqual(
      reached.filter((focus) => !focus.ring).map((focus) => focus.name),
      [],
      "every focused control shows its ring",
    );

    // 200 % zoom: half the CSS width, no sideways scroll, two columns.
    await page.setViewportSize({ width: 550, height: 380 });
    await page.waitForTimeout(200);
    const layout = await page.evaluate(() => {
      const content = document.querySelector(".main-content");
      const grid = document.querySelector(".home-grid");
      const columns = getComputedStyle(grid).gridTemplateColumns.split(" ").length;
      const boxes = [...grid.children].map((child) => child.getBoundingClientRect());
      let overlap = false;
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const a = boxes[i];
          const b = boxes[j];
          if (
            a.left < b.right - 1 &&
            b.left < a.right - 1 &&
            a.top < b.bottom - 1 &&
            b.top < a.bottom - 1
          ) {
            overlap = true;
          }
        }
      }
      return {
        columns,
        overlap,
        sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        contentSideways: content.scrollWidth > content.clientWidth,
      };
    });
    await page.screenshot({ path: join(output, "zoom-200-dark.png") });
    assert.deepEqual(layout, {
      columns: 2,
      overlap: false,
      sideways: false,
      contentSideways: false,
    });
    await page.close();
  });

  test("an old account's history comes in 120-day chunks", async () => {
    const broker = await startBroker(scratch, "old", {
      created_at: new Date(Date.now() - 400 * DAY_MS).toISOString(),
      usage_days: usageDays(),
    });
    const { page } = await open(broker);
    await page.locator('.home-grid[aria-busy="false"]').waitFor();
    const calls = await waitFor(async () => {
      const seen = await broker.usageCalls();
      return seen.length >= 4 ? seen : null;
    }, "the four chunks");
    assert.deepEqual(calls.slice(0, 3), [120, 120, 120]);
    assert.ok(calls[3] >= 40 && calls[3] <= 42, String(calls));
    const snapshot = await page.evaluate(() => {
      const key = localStorage.getItem("sondrel:glide-home:current");
      return key ? JSON.parse(localStorage.getItem(key)) : null;
    });
    assert.ok(snapshot.days.length >= 130, String(snapshot.days.length));
    await shots(page, "history");
    await page.close();
  });

  test("a failing service, a retry, cached figures, and sign-out", async () => {
    const failure = { status: 500, headers: JSON_HEADERS, body: '{"error":"server_error"}' };
    const broker = await startBroker(scratch, "failing", {}, [failure, { fault: "pass" }, failure]);
    const { page } = await open(broker);
    const status = page.locator(".home-status");
    await status.filter({ hasText: "Metrics unavailable" }).waitFor();
    await shots(page, "unavailable");
    // The weather widget has a Retry of its own; this is the statistics' one.
    await status.getByRole("button", { name: "Retry" }).click();
    await page.locator('.home-grid[aria-busy="false"]').waitFor();
    await waitFor(async () => (await status.count()) === 0, "the status line to go");

    await page.reload();
    await status.filter({ hasText: "Cached data · Unable to refresh metrics" }).waitFor();
    await shots(page, "cached");

    const key = await page.evaluate(() => localStorage.getItem("sondrel:glide-home:current"));
    assert.match(key, new RegExp(`^sondrel:glide-home:v1:${USER}:`));
    await page.getByRole("button", { name: /Ada/ }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page
      .getByRole("alertdialog", { name: "Sign out of Sondrel?" })
      .getByRole("button", { name: "Sign out" })
      .click();
    await page.getByRole("heading", { name: "Sign In" }).waitFor();
    await waitFor(
      () => page.evaluate(() => localStorage.getItem("sondrel:glide-home:current") === null),
      "the current snapshot's name to go",
    );
    // The account's own snapshot stays for its next sign-in.
    assert.notEqual(await page.evaluate((k) => localStorage.getItem(k), key), null);
    await shots(page, "signed-out");
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_HOME_E2E_INNER",
    title: "the Home page (under a Secret Service)",
  },
  inner,
);
