// The Home widgets against the real sondrel in its browser shell, signed in as the account test
// does (the broker peer, gnome-keyring), with `sondrel-peer api` serving the weather: the peer's
// report after one renewal on a 401, "Weather unavailable · Retry" on a 500 and its recovery, a
// "recent.jsonl" written for the account in `recent` with its copy button, an application with
// an icon in a test icon theme (through XDG_DATA_DIRS) in `topApps`, and axe-core over every
// widget. Screenshots go to E2E_OUTPUT_DIR/widgets-app (else web/e2e-output/widgets-app).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { axeAudit, themeShots } from "./page_checks.mjs";
import {
  CAPABILITY,
  JSON_HEADERS,
  USER,
  peerExecutable,
  startBroker,
  startSignedIn,
  underKeyring,
} from "./signed_in.mjs";
import { launchChromium, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const output = join(process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"), "widgets-app");

const DAY_MS = 86_400_000;
const EVERY_WIDGET = [
  "timeSaved",
  "weather",
  "hours",
  "categories",
  "topApps",
  "today",
  "spotlight",
  "devices",
  "year",
  "recent",
  "pace",
  "latestNote",
  "wordsLearned",
  "translations",
];

function usageDays() {
  const days = [];
  for (let back = 30; back >= 0; back -= 1) {
    days.push({
      localDate: new Date(Date.now() - back * DAY_MS).toISOString().slice(0, 10),
      words: 300,
      durationMs: 120_000,
      sessions: 3,
      apps: [
        {
          app: "Quillpad",
          words: 200,
          durationMs: 80_000,
          sessions: 2,
          desktopWords: 200,
          mobileWords: 0,
          desktopSessions: 2,
        },
        {
          app: "Slack",
          words: 100,
          durationMs: 40_000,
          sessions: 1,
          desktopWords: 100,
          mobileWords: 0,
          desktopSessions: 1,
        },
      ],
    });
  }
  return days;
}

// `sondrel-peer api` answering the weather with `replies` in turn (the last repeats).
async function startApi(scratch, name, replies) {
  const script = join(scratch, `${name}.json`);
  await writeFile(
    script,
    JSON.stringify({
      capabilities: [CAPABILITY],
      routes: [{ method: "GET", path: "/v1/weather", replies }],
    }),
  );
  const child = spawn(peerExecutable(), ["api", "--script", script], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((settle, fail) => {
    createInterface({ input: child.stdout }).once("line", settle);
    child.once("exit", (code) => fail(new Error(`the api peer ended (${code})`)));
  });
  const base = `http://127.0.0.1:${line.split(" ").pop()}`;
  return {
    base,
    weatherCalls: async () =>
      (await (await fetch(`${base}/__peer/requests`)).json()).requests.filter(
        (request) => request.target === "/v1/weather",
      ).length,
    stop: () => child.kill("SIGTERM"),
  };
}

// A desktop entry for Quillpad whose icon is a 128 px orange square in the hicolor theme.
async function writeIconTheme(browser, root) {
  const bin = join(root, "bin");
  const icons = join(root, "icons/hicolor/128x128/apps");
  await mkdir(join(root, "applications"), { recursive: true });
  await mkdir(bin, { recursive: true });
  await mkdir(icons, { recursive: true });
  const program = join(bin, "quillpad");
  await writeFile(program, "#!/bin/sh\nexit 0\n");
  await chmod(program, 0o755);
  await writeFile(
    join(root, "applications/quillpad.desktop"),
    `[Desktop Entry]\nType=Application\nName=Quillpad\nExec=${program}\nIcon=quillpad-icon\n`,
  );
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 128, height: 128 });
  await page.setContent('<body style="margin:0;background:#e4572e"></body>');
  await writeFile(join(icons, "quillpad-icon.png"), await page.screenshot());
  await page.close();
}

function inner() {
  let scratch;
  let browser;
  let broker;
  const running = [];

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-widgets-e2e-"));
    browser = await launchChromium();
    broker = await startBroker(scratch, {
      fields: {
        created_at: new Date(Date.now() - 40 * DAY_MS).toISOString(),
        usage_days: usageDays(),
      },
    });
  });

  after(async () => {
    await browser?.close();
    for (const { app, api } of running) {
      const ended = await app.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
      api.stop();
    }
    broker?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  const shots = themeShots(output, { fullPage: true });
  const audit = axeAudit(output);

  // The app against `api`, and its main window with every widget on the grid.
  async function open(api, { signIn, env = {} }) {
    const app = await startSignedIn(broker, { env: { SONDREL_API_URL: api.base, ...env } });
    running.push({ app, api });
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.addInitScript((layout) => {
      localStorage.setItem("sondrel:home:widgets:v1", JSON.stringify(layout));
    }, EVERY_WIDGET);
    return {
      app,
      page,
      show: async () => {
        await page.goto(app.address("main"));
        if (signIn) await page.getByRole("button", { name: "Continue with Google" }).click();
        await page.getByRole("heading", { level: 1, name: /, Ada$/ }).waitFor({ timeout: 60_000 });
      },
    };
  }

  test("the weather after a renewal, the recent dictations, an app's icon and axe", async () => {
    const api = await startApi(scratch, "api-renewal", [
      // Late, so that the sign-in's own capability requests are over by then.
      { status: 401, headers: JSON_HEADERS, body: '{"reason":"unauthorized"}', delay_ms: 3000 },
      { fault: "pass" },
    ]);
    const themeRoot = join(scratch, "theme");
    await writeIconTheme(browser, themeRoot);
    const { app, page, show } = await open(api, {
      signIn: true,
      // The system's folders stay: the image loaders find their formats in its MIME database.
      env: { XDG_DATA_DIRS: `${themeRoot}:/usr/local/share:/usr/share` },
    });
    const folder = join(app.dataDir, "com.kavrint.sondrel");
    await mkdir(folder, { recursive: true });
    const now = Date.now();
    const record = (id, ago, text, owner = USER) =>
      JSON.stringify({
        id,
        createdAtMs: now - ago,
        owner,
        mode: "dictation",
        text,
        appName: "Quillpad",
        pasted: true,
        reason: null,
      });
    await writeFile(
      join(folder, "recent.jsonl"),
      [
        record("r1", 60_000, "Send the poster proofs to the printer by Friday."),
        record("r2", 120_000, "Someone else's dictation", "another-user"),
        record("r3", 180_000, "Lunch at one, in the usual place."),
      ].join("\n") + "\n",
    );
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await show();
    // The renewal is one preparation of the session, which the core logs.
    const preparations = () =>
      app
        .stderr()
        .split("\n")
        .filter((line) => line.includes("operation=prepare_dictation")).length;
    const beforeRenewal = preparations();

    // The peer's report, after one renewal of the session and one repeat.
    const weather = page.locator('[data-widget-id="weather"]');
    await weather.getByText(/Paris/).waitFor({ timeout: 30_000 });
    assert.equal(await api.weatherCalls(), 2);
    assert.equal(preparations(), beforeRenewal + 1, "one renewal of the session");

    // The account's recent dictations, not another account's; copy puts the text on the clipboard.
    const recent = page.locator('[data-widget-id="recent"]');
    await recent.getByText("Send the poster proofs to the printer by Friday.").waitFor();
    await recent.getByText("Lunch at one, in the usual place.").waitFor();
    assert.equal(await recent.getByText("Someone else's dictation").count(), 0);
    await recent.getByRole("button", { name: "Copy" }).first().click();
    await recent.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      "Send the poster proofs to the printer by Friday.",
    );

    // Quillpad has a desktop entry and an icon: its picture; Slack has neither: its letter.
    const apps = page.locator('[data-widget-id="topApps"]');
    await waitFor(
      async () => (await apps.locator("img.app-icon--image").count()) >= 1,
      "Quillpad's icon",
      60_000, // the real app reads the desktop entries and the icon theme: slow under load
    );
    const source = await apps.locator("img.app-icon--image").first().getAttribute("src");
    assert.match(source, /^data:image\/png;base64,/);
    assert.equal(await apps.locator("img.app-icon--image").count(), 1);
    await apps.getByText("S", { exact: true }).first().waitFor();

    await shots(page, "every-widget");
    await audit(page, "every widget");
    await page.close();
  });

  test("a failing weather service, then Retry once it recovers", async () => {
    const api = await startApi(scratch, "api-failing", [
      { status: 500, headers: JSON_HEADERS, body: '{"reason":"internal"}' },
      { fault: "pass" },
    ]);
    const { page, show } = await open(api, { signIn: false });
    await show();
    const weather = page.locator('[data-widget-id="weather"]');
    const retry = weather.getByRole("button", { name: "Weather unavailable · Retry" });
    await retry.waitFor({ timeout: 30_000 });
    await shots(page, "weather-unavailable");
    await retry.click();
    await weather.getByText(/Paris/).waitFor();
    assert.equal(await api.weatherCalls(), 2);
    await page.close();
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_WIDGETS_APP_E2E_INNER",
    title: "the Home widgets against the real app (under a Secret Service)",
  },
  inner,
);
