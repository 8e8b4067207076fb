process.env.TZ = "America/New_York";
import { describe, expect, it } from "vitest";

import {
  MISSING_USAGE_ANALYTICS,
  normalizeUsageReply,
  parseSnapshot,
  planFetch,
} from "./homeSnapshot";

const goodApp = {
  app: "Slack",
  words: 1,
  durationMs: 1,
  sessions: 1,
  desktopWords: 1,
  mobileWords: 0,
  desktopSessions: 1,
};
const goodDay = { localDate: "2026-05-01", words: 1, durationMs: 2, sessions: 1, apps: [goodApp] };
const stored = (value: unknown) => JSON.stringify(value);

describe("a stored snapshot", () => {
  const through = "2026-05-02T04:00:00.000Z";
  it.each([
    ["a whole snapshot", stored({ days: [goodDay], through }), true],
    ["no days", stored({ days: [], through }), true],
    ["not JSON", "{days:", false],
    ["a list", stored([goodDay]), false],
    ["no through", stored({ days: [] }), false],
    ["a through that is no date", stored({ days: [], through: "soon" }), false],
    ["days that are no list", stored({ days: {}, through }), false],
    ["a short date", stored({ days: [{ ...goodDay, localDate: "2026-5-01" }], through }), false],
    ["negative words", stored({ days: [{ ...goodDay, words: -1 }], through }), false],
    ["text sessions", stored({ days: [{ ...goodDay, sessions: "1" }], through }), false],
    ["no apps list", stored({ days: [{ ...goodDay, apps: null }], through }), false],
    [
      "an app without a name",
      stored({ days: [{ ...goodDay, apps: [{ ...goodApp, app: 3 }] }], through }),
      false,
    ],
    [
      "an app count missing",
      stored({
        days: [{ ...goodDay, apps: [{ ...goodApp, desktopSessions: undefined }] }],
        through,
      }),
      false,
    ],
  ])("%s", (_name, text, accepted) => {
    expect(parseSnapshot(text) !== null).toBe(accepted);
  });
});

describe("a usage reply", () => {
  it("fails without a days list", () => {
    expect(() => normalizeUsageReply({})).toThrow(MISSING_USAGE_ANALYTICS);
    expect(() => normalizeUsageReply(null)).toThrow(MISSING_USAGE_ANALYTICS);
  });

  it("drops bad dates and makes every count a number of at least zero", () => {
    const hours23 = Array.from({ length: 23 }, () => 1);
    const hours24 = Array.from({ length: 24 }, (_, i) => (i === 0 ? "4" : i === 1 ? -3 : 1));
    const days = normalizeUsageReply({
      days: [
        { localDate: "2026/05/01", words: 5 },
        { localDate: 20260501 },
        {
          localDate: "2026-05-01",
          words: -4,
          durationMs: Number.NaN,
          sessions: "3",
          apps: [
            { app: "", words: "x", desktopWords: Infinity, mobileWords: 2 },
            { app: "Mail", words: 1, macosWords: 7 },
            { app: "Zed", words: 1, windowsWords: 9 },
          ],
          hours: hours23,
          translations: { es: "2", de: -1 },
        },
        { localDate: "2026-05-02", words: 1, hours: hours24, apps: "none", translations: [1] },
      ],
    });
    expect(days).toEqual([
      {
        localDate: "2026-05-01",
        words: 0,
        durationMs: 0,
        sessions: 3,
        apps: [
          {
            app: "Unknown App",
            words: 0,
            durationMs: 0,
            sessions: 0,
            desktopWords: 0,
            mobileWords: 2,
            desktopSessions: 0,
          },
          // The per-system split travels only with macosWords.
          {
            app: "Mail",
            words: 1,
            durationMs: 0,
            sessions: 0,
            desktopWords: 0,
            mobileWords: 0,
            desktopSessions: 0,
            macosWords: 7,
            windowsWords: 0,
          },
          {
            app: "Zed",
            words: 1,
            durationMs: 0,
            sessions: 0,
            desktopWords: 0,
            mobileWords: 0,
            desktopSessions: 0,
          },
        ],
        translations: { es: 2, de: 0 },
      },
      {
        localDate: "2026-05-02",
        words: 1,
        durationMs: 0,
        sessions: 0,
        apps: [],
        hours: [4, 0, ...Array.from({ length: 22 }, () => 1)],
      },
    ]);
  });
});

describe("the fetch plan", () => {
  const now = new Date(2026, 4, 20, 10, 0);
  const lengths = (plan: ReturnType<typeof planFetch>) =>
    plan?.chunks.map((chunk) =>
      Math.round((chunk.end.getTime() - chunk.start.getTime()) / 86_400_000),
    );

  it("walks an account's whole history back in 120-day chunks, in order", () => {
    const created = new Date(2026, 4, 20 - 400, 15, 30).toISOString();
    const plan = planFetch(now, null, created);
    expect(lengths(plan)).toEqual([120, 120, 120, 41]);
    expect(plan?.chunks[0].start).toEqual(new Date(2026, 4, -380));
    expect(plan?.chunks.at(-1)?.end).toEqual(new Date(2026, 4, 21));
    for (let i = 1; i < (plan?.chunks.length ?? 0); i++) {
      expect(plan?.chunks[i].start).toEqual(plan?.chunks[i - 1].end);
    }
  });

  it("fetches the 30-day window when the snapshot is fresh or nothing else is known", () => {
    const fresh = { days: [], through: new Date(2026, 4, 21).toISOString() };
    expect(lengths(planFetch(now, fresh, "2020-01-01"))).toEqual([30]);
    expect(lengths(planFetch(now, null, null))).toEqual([30]);
    expect(lengths(planFetch(now, null, ""))).toEqual([30]);
    expect(planFetch(now, null, null)?.start).toEqual(new Date(2026, 3, 21));
  });

  it("starts at an old snapshot's end", () => {
    const old = { days: [], through: new Date(2026, 3, 1).toISOString() };
    const plan = planFetch(now, old, null);
    expect(plan?.start).toEqual(new Date(2026, 3, 1));
    expect(lengths(plan)).toEqual([50]);
  });

  it("gives no plan for a creation time that is no date", () => {
    expect(planFetch(now, null, "yesterday-ish")).toBeNull();
  });

  it("counts calendar days across the clock change", () => {
    // New York moves to summer time on 8 March 2026: that day has 23 hours.
    const plan = planFetch(new Date(2026, 2, 20, 12), null, null);
    expect(plan?.start).toEqual(new Date(2026, 1, 19));
    expect(plan?.end).toEqual(new Date(2026, 2, 21));
  });
});
