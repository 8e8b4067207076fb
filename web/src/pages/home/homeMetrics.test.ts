process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";

import {
  appCategoryOf,
  appTaxonomy,
  buildAliasIndex,
  isOwnApp,
  normalizeAppName,
} from "./appTaxonomy";
import {
  type AppUsage,
  type DailyUsage,
  computeHomeMetrics,
  dictationStreaks,
} from "./homeMetrics";

const app = (name: string, counts: Partial<AppUsage>): AppUsage => ({
  app: name,
  words: 0,
  durationMs: 0,
  sessions: 0,
  desktopWords: 0,
  mobileWords: 0,
  desktopSessions: 0,
  ...counts,
});
const day = (localDate: string, counts: Partial<DailyUsage> = {}): DailyUsage => ({
  localDate,
  words: 0,
  durationMs: 0,
  sessions: 0,
  apps: [],
  ...counts,
});

describe("computeHomeMetrics", () => {
  const hours = Array.from({ length: 24 }, (_, hour) => (hour === 9 ? 400 : 0));
  const days: DailyUsage[] = [
    day("2026-04-15", { words: 100, durationMs: 30_000 }),
    day("2026-05-18", {
      words: 400,
      durationMs: 120_000,
      hours,
      translations: { es: 2 },
      apps: [
        app("Slack", { desktopWords: 200, windowsWords: 150, macosWords: 50 }),
        app("Sondrel", { desktopWords: 100, windowsWords: 100, macosWords: 0 }),
        app("Notion", { mobileWords: 100 }),
      ],
    }),
    day("2026-05-19", {
      words: 300,
      durationMs: 60_000,
      apps: [app(" slack ", { desktopWords: 60 }), app("Google Chrome", { desktopWords: 210 })],
    }),
    day("2026-05-20", {
      words: 100,
      durationMs: 60_000,
      translations: { fr: 1, de: 2 },
      apps: [app("Zed", { desktopWords: 100 })],
    }),
  ];
  const now = new Date(2026, 4, 20, 15, 0);

  it("sums the last 30 days and the 30 before them", () => {
    const metrics = computeHomeMetrics(days, now, "windows");
    expect(metrics.days).toHaveLength(30);
    expect(metrics.days[0].localDate).toBe("2026-04-21");
    expect(metrics.days[0].date).toEqual(new Date(2026, 3, 21));
    expect(metrics.days.at(-1)?.localDate).toBe("2026-05-20");
    expect(metrics.days[10]).toMatchObject({ words: 0, durationMs: 0, sessions: 0, apps: [] });
    expect(metrics).toMatchObject({
      minutesSaved: 16,
      previousMinutesSaved: 2,
      wpm: 200,
      multiplier: 5,
      desktopWords: 670,
      mobileWords: 100,
      streaks: { current: 3, longest: 3 },
    });
    expect(metrics.hourly?.[9]).toBe(400);
    expect(metrics.hourly?.reduce((a, b) => a + b)).toBe(400);
    // Equal counts go by code.
    expect(metrics.translations).toEqual([
      { code: "de", count: 2 },
      { code: "es", count: 2 },
      { code: "fr", count: 1 },
    ]);
  });

  it("splits by category and lists top apps without the product itself", () => {
    const metrics = computeHomeMetrics(days, now, "windows");
    const words = Object.fromEntries(metrics.categories.map((c) => [c.id, c.words]));
    expect(words).toEqual({
      workMessages: 260,
      aiPrompts: 0,
      emails: 0,
      webBrowsing: 210,
      personalMessages: 0,
      documents: 0,
      otherTasks: 200,
    });
    // Windows words where the service split them, desktop words otherwise; the product's own
    // 100 words count in the base of 620 but are never listed; ties go by name.
    expect(metrics.topApps).toEqual([
      { name: "Google Chrome", words: 210, percent: 34 },
      { name: "Slack", words: 210, percent: 34 },
      { name: "Zed", words: 100, percent: 16 },
    ]);
  });

  it("gives null where a whole window has no duration, hours or translations", () => {
    const metrics = computeHomeMetrics([day("2026-05-20", { words: 10 })], now, "windows");
    expect(metrics).toMatchObject({
      minutesSaved: null,
      previousMinutesSaved: null,
      hourly: null,
      translations: null,
      wpm: 0,
      multiplier: 0,
      topApps: [],
    });
  });

  it("counts a streak only up to today", () => {
    const ahead = [...days, day("2026-05-21", { words: 5 }), day("2026-05-22", { words: 5 })];
    expect(computeHomeMetrics(ahead, now, "windows").streaks).toEqual({ current: 3, longest: 3 });
  });
});

describe("dictationStreaks", () => {
  const now = new Date(2026, 4, 20, 8, 0);
  it.each([
    ["yesterday and today", ["2026-05-19", "2026-05-20"], { current: 2, longest: 2 }],
    ["only yesterday", ["2026-05-19"], { current: 1, longest: 1 }],
    ["only two days ago", ["2026-05-18"], { current: 0, longest: 1 }],
    [
      "an older, longer run",
      ["2026-05-01", "2026-05-02", "2026-05-03", "2026-05-20"],
      {
        current: 1,
        longest: 3,
      },
    ],
    ["nothing", [], { current: 0, longest: 0 }],
  ])("%s", (_name, dates, want) => {
    const list = dates.map((localDate) => day(localDate, { words: 3 }));
    list.push(day("2026-05-17", { words: 0 }));
    expect(dictationStreaks(list, now)).toEqual(want);
  });

  it("runs straight through the night the clocks change", () => {
    // Berlin moves to summer time in the night to 29 March 2026.
    const list = ["2026-03-28", "2026-03-29", "2026-03-30"].map((d) => day(d, { words: 1 }));
    expect(dictationStreaks(list, new Date(2026, 2, 30, 0, 30))).toEqual({
      current: 3,
      longest: 3,
    });
    expect(dictationStreaks(list, new Date(2026, 2, 29, 23, 59))).toEqual({
      current: 2,
      longest: 3,
    });
  });
});

describe("the app taxonomy", () => {
  it.each([
    ["ＳＬＡＣＫ", "slack"],
    ["Slack.APP", "slack"],
    ["Final Cut Pro.app.app", "final cut pro app"],
    ["Rock’n'Roll", "rocknroll"],
    ["AT&T", "at and t"],
    ["  Foo -- Bar!!  ", "foo bar"],
    ["T3 Code (Nightly)", "t3 code nightly"],
  ])("normalises %j", (name, want) => {
    expect(normalizeAppName(name)).toBe(want);
  });

  it("files every alias under its group's category", () => {
    expect(appTaxonomy.flatMap((group) => group.aliases)).toHaveLength(169);
    expect(appCategoryOf("Google Chrome.app")).toBe("webBrowsing");
    expect(appCategoryOf("confluence")).toBe("documents");
    expect(appCategoryOf("monday.com")).toBe("workMessages");
    expect(appCategoryOf("Zed")).toBe("otherTasks");
    expect(isOwnApp(" Sondrel.app")).toBe(true);
    expect(isOwnApp("Sondrel Helper")).toBe(false);
  });

  it("refuses an alias that normalises like another", () => {
    expect(() =>
      buildAliasIndex([
        { id: "a", category: "emails", aliases: ["Mail"] },
        { id: "b", category: "documents", aliases: ["MAIL.app"] },
      ]),
    ).toThrow("Duplicate app taxonomy alias: MAIL.app");
  });
});
