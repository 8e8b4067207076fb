process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";

import type { PersonalDictionaryEntry } from "../../../foundation/core/finishing";
import type { MeetingListItem } from "../../../foundation/core/meetingModel";
import { type DailyUsage, computeHomeMetrics, localDateOf } from "../homeMetrics";
import {
  beadSizes,
  hoursSummary,
  learnedWords,
  litTicks,
  meetingDates,
  mixTiles,
  podium,
  ringArc,
  savedChange,
  todaySummary,
  translationChip,
  yearCells,
} from "./rules";

const NOW = new Date(2026, 5, 17, 15, 0); // Wednesday 17 June 2026, Berlin
const day = (offset: number, words: number, durationMs = 0): DailyUsage => ({
  localDate: localDateOf(new Date(2026, 5, 17 + offset)),
  words,
  durationMs,
  sessions: words > 0 ? 1 : 0,
  apps: [],
});
const daysOf = (list: DailyUsage[]) => computeHomeMetrics(list, NOW, "linux").days;
const meeting = (createdAtMs: number, durationSeconds: number | null = null): MeetingListItem => ({
  id: String(createdAtMs),
  title: "",
  createdAtMs,
  durationSeconds,
  status: "ready",
  preview: "",
  tags: [],
  people: [],
});

describe("time saved", () => {
  it.each([
    ["previous 0", 120, 0, null],
    ["previous null", 120, null, null],
    ["no figure now", null, 60, null],
    ["up", 150, 100, { up: true, text: "▲ 50%" }],
    ["unchanged counts as up", 100, 100, { up: true, text: "▲ 0%" }],
    ["down", 40, 120, { up: false, text: "▼ 67%" }],
  ])("change with %s", (_name, minutes, previous, want) => {
    expect(savedChange(minutes, previous)).toEqual(want);
  });

  it("sizes the beads by the square root of the busiest day", () => {
    const sizes = beadSizes(daysOf([day(0, 400), day(-1, 100)]), true);
    expect(sizes).toHaveLength(30);
    expect(sizes[29]).toBe(22);
    expect(sizes[28]).toBe(14.5);
    expect(sizes.slice(0, 28).every((size) => size === 3)).toBe(true);
  });

  it.each([
    ["one day only", [day(-10, 7)], true, 19, 22],
    ["all days without words", [], true, 19, 3],
    ["statistics not ready", [day(-10, 7)], false, 19, 3],
  ])("beads with %s", (_name, list, ready, index, want) => {
    const sizes = beadSizes(daysOf(list), ready);
    expect(sizes[index]).toBe(want);
    expect(sizes.filter((size) => size !== 3).length).toBeLessThanOrEqual(1);
  });

  it("puts a meeting on the local date it was recorded, across midnight", () => {
    // 22:30 UTC on the 15th is 00:30 on the 16th in Berlin; 21:59 UTC is still the 15th.
    const dates = meetingDates([
      meeting(Date.UTC(2026, 5, 15, 22, 30)),
      meeting(Date.UTC(2026, 5, 14, 21, 59)),
    ]);
    expect([...dates].sort()).toEqual(["2026-06-14", "2026-06-16"]);
    expect(meetingDates(null).size).toBe(0);
  });
});

describe("when you speak", () => {
  const hours = (values: Record<number, number>) =>
    Array.from({ length: 24 }, (_, hour) => values[hour] ?? 0);

  it.each([
    ["a peak at 23:00 counts 22 to 4", { 23: 10, 2: 5, 12: 5 }, 23, "Late nights", 75],
    ["the earlier of two equal peaks wins", { 15: 7, 9: 7 }, 9, "Mornings", 50],
    ["afternoons end at 16", { 16: 3, 17: 1 }, 16, "Afternoons", 75],
    ["evenings are 17 to 21", { 21: 4, 22: 4 }, 21, "Evenings", 50],
  ])("%s", (_name, values, peak, period, share) => {
    const summary = hoursSummary(hours(values));
    expect(summary).toMatchObject({ peak, period, share });
    expect(summary.spokes[peak]).toMatchObject({ tone: "peak", length: 37 });
  });

  it("has no peak without words, and short spokes without data", () => {
    expect(hoursSummary(hours({})).peak).toBeNull();
    const none = hoursSummary(null);
    expect(none.peak).toBeNull();
    expect(none.spokes.every((spoke) => spoke.length === 3 && spoke.tone === "faint")).toBe(true);
  });

  it("scales the other spokes to the largest hour", () => {
    const { spokes } = hoursSummary(hours({ 8: 4, 9: 2 }));
    expect(spokes[9]).toEqual({ hour: 9, length: 3 + 17, tone: "sky" });
    expect(spokes[10]).toEqual({ hour: 10, length: 3, tone: "faint" });
  });
});

describe("the mix and the top apps", () => {
  const category = (id: string, words: number) => ({
    id: id as "emails",
    label: id,
    color: "#fff",
    words,
  });

  it("fills the mosaic with a single category at 100%", () => {
    expect(mixTiles([category("a", 0), category("b", 321), category("c", 0)])).toEqual([
      expect.objectContaining({ id: "b", share: 1, percent: "100%", showLabel: true }),
    ]);
  });

  it("orders tiles by words, ties in category order, and labels by share", () => {
    const tiles = mixTiles([
      category("small", 4),
      category("tie1", 9),
      category("big", 72),
      category("tie2", 9),
      category("mid", 6),
    ]);
    expect(tiles.map((tile) => [tile.id, tile.percent, tile.showLabel])).toEqual([
      ["big", "72%", true],
      ["tie1", "9%", true],
      ["tie2", "9%", true],
      ["mid", "6%", false],
      ["small", null, false],
    ]);
  });

  it("stands the apps second, first, third on the podium", () => {
    expect(podium(["a", "b", "c", "d"])).toEqual([
      { app: "b", rank: 1 },
      { app: "a", rank: 0 },
      { app: "c", rank: 2 },
    ]);
    expect(podium(["solo"])).toEqual([{ app: "solo", rank: 0 }]);
  });
});

describe("today", () => {
  it("fills the words ring with 500 words today and no earlier day", () => {
    const today = todaySummary(daysOf([day(0, 500, 60_000)]), [], NOW);
    expect(today).toMatchObject({ words: 500, saved: 12, averageWords: null, averageSaved: null });
    expect(today.rings).toEqual({ words: 1, saved: 1, meetings: null });
  });

  it("compares with the mean of the earlier days with words", () => {
    const list = [day(0, 100), day(-1, 200), day(-3, 400, 60_000), day(-40, 9000)];
    const today = todaySummary(daysOf(list), [meeting(NOW.getTime() - 3_600_000, 1530)], NOW);
    // Earlier: 200 words (5 min saved) and 400 words (9 min saved).
    expect(today).toMatchObject({ averageWords: 300, averageSaved: 7, meetingMinutes: 26 });
    expect(today.rings.words).toBeCloseTo(1 / 3);
    expect(today.rings.meetings).toBeCloseTo(26 / 60);
  });

  it("shows the meeting ring only with meetings, today's or not", () => {
    expect(todaySummary(daysOf([]), null, NOW).meetingMinutes).toBeNull();
    expect(todaySummary(daysOf([]), [meeting(Date.UTC(2026, 0, 1), 600)], NOW).meetingMinutes).toBe(
      0,
    );
  });

  it.each([
    [0, 0],
    [0.001, 0.02],
    [0.5, 0.5],
    [3, 1],
  ])("a ring of %s covers %s", (value, want) => {
    expect(ringArc(value)).toBe(want);
  });
});

describe("the year and the pace", () => {
  it("starts on the Sunday 52 weeks before this week and ends today", () => {
    const { cells } = yearCells([], NOW, true);
    expect(cells).toHaveLength(364 + 3 + 1);
    expect(cells[0].date.getDay()).toBe(0);
    expect(localDateOf(cells[0].date)).toBe("2025-06-15");
    expect(localDateOf(cells[cells.length - 1].date)).toBe("2026-06-17");
  });

  it("gives levels by the square root of the busiest day, all 0 before ready", () => {
    const history = [day(0, 1000), day(-1, 250), day(-2, 1), day(-3, 0), day(-400, 99_999)];
    const ready = yearCells(history, NOW, true);
    expect(ready.cells.slice(-4).map((cell) => cell.level)).toEqual([0, 1, 3, 4]);
    expect(ready.activeDays).toBe(3);
    expect(yearCells(history, NOW, false).cells.every((cell) => cell.level === 0)).toBe(true);
  });

  it.each([
    [0, 0],
    [90, 14],
    [180, 28],
    [400, 28],
  ])("%i wpm lights %i ticks", (wpm, want) => {
    expect(litTicks(wpm)).toBe(want);
  });
});

describe("words learned and translations", () => {
  const entry = (id: string, addedAt?: string): PersonalDictionaryEntry => ({
    id,
    word: id,
    updatedAt: NOW.toISOString(),
    addedAt,
  });
  const daysAgo = (days: number) => new Date(NOW.getTime() - days * 86_400_000).toISOString();

  it("counts entries added within 30 days, newest first", () => {
    const learned = learnedWords(
      [
        entry("remembered"),
        entry("old", daysAgo(30.01)),
        entry("edge", daysAgo(30)),
        entry("new", daysAgo(0.5)),
        entry("broken", "someday"),
      ],
      NOW,
    );
    expect(learned.map((item) => item.id)).toEqual(["new", "edge"]);
  });

  it.each([
    ["sv", { label: "SV", tooltip: "3 into sv" }],
    ["de", { label: "German", tooltip: "3 into German" }],
    ["constructor", { label: "CONSTRUCTOR", tooltip: "3 into constructor" }],
  ])("names the language %s", (code, want) => {
    expect(translationChip(code, 3)).toEqual(want);
  });
});
