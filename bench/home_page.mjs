// The main window's first paint and the Home page under a large cached history, on the built page
// with the fake core in headless Chromium.
//   1. First paint from navigation: median and worst of 20 loads (target: under 300 ms).
//   2. Home with a cached snapshot of 10,000 daily usage records (5 apps, 24 hours and 2
//      translation codes each), 10,000 meetings and 20 recent dictations: time from navigation to
//      the grid being ready, and the longest task ("longtask" entries) while rendering and while
//      scrolling the page with the wheel (target: none over 50 ms). Measured twice: with every
//      widget on Home, and with none, so the difference is what the widgets add.
// Usage: node bench/home_page.mjs
import { fakeCoreScript, serveBuiltPage } from "../web/e2e/fake_core_page.mjs";
import { launchChromium } from "../web/e2e/support.mjs";

const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";
const DAY_MS = 86_400_000;
const session = {
  user: {
    id: USER,
    displayName: "Ada Lovelace",
    email: "ada@example.com",
    created_at: "",
  },
  generation: 1,
  createdAt: "",
  lastActiveAt: "",
  idleExpiresAt: "",
  absoluteExpiresAt: "",
};
const APPS = ["Slack", "Google Chrome", "Notion", "ChatGPT", "Mail"];

function history(count) {
  const days = [];
  const today = Date.now();
  for (let back = count - 1; back >= 0; back--) {
    const n = count - back;
    days.push({
      localDate: new Date(today - back * DAY_MS).toISOString().slice(0, 10),
      words: 500 + (n % 97),
      durationMs: 180_000,
      sessions: 6,
      apps: APPS.map((app, i) => ({
        app,
        words: 100 + i,
        durationMs: 36_000,
        sessions: 1,
        desktopWords: 90 + i,
        mobileWords: 10,
        desktopSessions: 1,
      })),
      hours: Array.from({ length: 24 }, (_, hour) =>
        hour >= 8 && hour < 18 ? 50 : 0,
      ),
      translations: { es: n % 3, de: n % 2 },
    });
  }
  return { days, through: new Date(today + DAY_MS).toISOString() };
}

const meetings = Array.from({ length: 10_000 }, (_, i) => ({
  id: `m${i}`,
  title: `Meeting ${i}`,
  createdAtMs: 1_700_000_000_000 + i * 60_000,
  durationSeconds: 1800,
  status: "ready",
  preview: "Quarterly planning and the roadmap",
  tags: ["Planning"],
  people: ["Ada", "Grace"],
}));
const recent = Array.from({ length: 20 }, (_, i) => ({
  id: `r${i}`,
  createdAtMs: Date.now() - i * 60_000,
  text: `Dictation number ${i} about the roadmap.`,
  app: "Slack",
}));

const replies = {
  native_auth_get_session: session,
  native_auth_prepare_dictation: null,
  native_auth_client_log: null,
  native_auth_account_operation: {
    profile: { display_name: "Ada Lovelace" },
    records: [],
  },
  clear_account_gate: null,
  open_settings_window: null,
  sync_native_window_chrome: null,
  list_input_devices: { defaultDevice: null, devices: [] },
  recent_list: recent,
  meetings_list: meetings,
  meeting_get: { ...meetings.at(-1), turns: [], speakers: [] },
  get_home_app_icon: null,
  get_home_weather: {
    location: "Lisbon, Portugal",
    temperature: 68,
    high: 75,
    low: 58,
    condition: "Sunny",
    code: 1000,
    isDay: true,
    hourly: Array.from({ length: 12 }, (_, i) => ({
      time: Date.now() + (i + 1) * 3_600_000,
      temperature: 68 - i,
      code: 1000,
      isDay: true,
      chance: 0,
    })),
    sunrise: null,
    sunset: null,
    expiresAt: Date.now() + 3_600_000,
  },
};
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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const site = await serveBuiltPage();
const browser = await launchChromium();
try {
  const paints = [];
  for (let i = 0; i < 20; i++) {
    const page = await browser.context.newPage();
    await page.addInitScript({ content: fakeCoreScript({ replies }) });
    await page.goto(site.url("main"));
    const paint = await page.waitForFunction(() => {
      const entry = performance.getEntriesByName("first-paint")[0];
      return entry ? entry.startTime : null;
    });
    paints.push(await paint.jsonValue());
    await page.close();
  }
  console.log(
    `first paint of the main window: median ${median(paints).toFixed(1)} ms, ` +
      `worst ${Math.max(...paints).toFixed(1)} ms (target under 300 ms)`,
  );

  // localStorage has a quota: when 10,000 days do not fit, the largest count that does is used
  // (and said so).
  for (const layout of [EVERY_WIDGET, []]) {
    let count = 10_000;
    let page;
    let snapshot;
    let refused = null;
    for (;;) {
      snapshot = JSON.stringify(history(count));
      page = await browser.context.newPage();
      await page.setViewportSize({ width: 1100, height: 760 });
      await page.addInitScript({ content: fakeCoreScript({ replies }) });
      await page.addInitScript(
        ({ user, text, layout }) => {
          localStorage.setItem(
            "sondrel:home:widgets:v1",
            JSON.stringify(layout),
          );
          const zone =
            Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
          try {
            localStorage.setItem(`sondrel:glide-home:v1:${user}:${zone}`, text);
            window.__seeded = true;
          } catch (error) {
            window.__seeded = String(error);
          }
          window.__longTasks = [];
          new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) {
              window.__longTasks.push({
                start: entry.startTime,
                duration: entry.duration,
              });
            }
          }).observe({ type: "longtask", buffered: true });
        },
        { user: USER, text: snapshot, layout },
      );
      await page.goto(site.url("main"));
      const stored = await (
        await page.waitForFunction(() => window.__seeded)
      ).jsonValue();
      if (stored === true) break;
      refused ??= `${count} days (${(snapshot.length / 1e6).toFixed(1)} M characters): ${stored}`;
      await page.close();
      count -= 1000;
    }
    await page
      .locator('.home-grid[aria-busy="false"]')
      .waitFor({ state: "attached", timeout: 60_000 });
    const readyAt = await page.evaluate(() => performance.now());
    await page.waitForTimeout(500);
    const rendering = await page.evaluate(() => window.__longTasks.splice(0));

    await page.mouse.move(600, 400);
    for (let i = 0; i < 40; i++) {
      await page.mouse.wheel(0, i < 20 ? 120 : -120);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(300);
    const scrolling = await page.evaluate(() => window.__longTasks.splice(0));
    const longest = (tasks) =>
      tasks.length ? Math.max(...tasks.map((t) => t.duration)) : 0;
    if (refused) console.log(`localStorage refused ${refused}`);
    console.log(
      `Home with ${layout.length ? "every widget" : "no widget"}, ${count} cached days (${(snapshot.length / 1e6).toFixed(1)} M characters), ` +
        "10,000 meetings, 20 recent dictations:",
    );
    console.log(`  ready ${readyAt.toFixed(0)} ms after navigation`);
    console.log(
      `  longest task while rendering ${longest(rendering).toFixed(0)} ms (${rendering.length} over 50 ms), ` +
        `while scrolling ${longest(scrolling).toFixed(0)} ms (${scrolling.length} over 50 ms); target none over 50 ms`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}
