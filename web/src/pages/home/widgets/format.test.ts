process.env.TZ = "America/New_York";
import { describe, expect, it } from "vitest";

import {
  groupWords,
  homeTimeLabel,
  hourLabel,
  initials,
  meetingDuration,
  shortDate,
} from "./format";

describe("homeTimeLabel", () => {
  // Tuesday 10 March 2026, 09:00 in New York; clocks went forward on Sunday the 8th.
  const now = new Date(2026, 2, 10, 9, 0);
  it.each([
    ["earlier today", new Date(2026, 2, 10, 8, 5), "8:05 AM"],
    ["later today (a clock ahead)", new Date(2026, 2, 10, 23, 30), "11:30 PM"],
    ["one calendar day back", new Date(2026, 2, 9, 23, 59), "Yesterday"],
    ["two days back, across the clock change", new Date(2026, 2, 8, 1, 0), "Sunday"],
    ["six days back", new Date(2026, 2, 4, 12, 0), "Wednesday"],
    ["seven days back", new Date(2026, 2, 3, 12, 0), "Mar 3"],
  ])("%s", (_name, at, want) => {
    expect(homeTimeLabel(at.getTime(), now)).toBe(want);
  });

  it("counts calendar days, not 24-hour spans", () => {
    const justAfterMidnight = new Date(2026, 2, 10, 0, 1);
    expect(homeTimeLabel(new Date(2026, 2, 9, 23, 58), justAfterMidnight)).toBe("Yesterday");
    expect(homeTimeLabel(new Date(2026, 2, 9, 0, 5), new Date(2026, 2, 10, 23, 55))).toBe(
      "Yesterday",
    );
  });

  it("reads ISO texts, as notes store them", () => {
    expect(homeTimeLabel(new Date(2026, 2, 8, 12).toISOString(), now)).toBe("Sunday");
  });
});

describe("the other shared texts", () => {
  it.each([
    [0, "12 AM"],
    [9, "9 AM"],
    [12, "12 PM"],
    [23, "11 PM"],
  ])("hour %i reads %s", (hour, want) => {
    expect(hourLabel(hour)).toBe(want);
  });

  it.each([
    [null, ""],
    [0, ""],
    [12.4, "12 sec"],
    // Under a minute counts in seconds, rounded: 59.5 seconds read 60 sec, not 1 min.
    [59.5, "60 sec"],
    [60, "1 min"],
    [89, "1 min"],
    [90, "2 min"],
  ])("a meeting of %s seconds reads %j", (seconds, want) => {
    expect(meetingDuration(seconds)).toBe(want);
  });

  it("takes the initials of the first two words", () => {
    expect(initials("ada king lovelace")).toBe("AK");
    expect(initials("  Grace  ")).toBe("G");
  });

  it("groups words and dates the en-US way", () => {
    expect(groupWords(1234567)).toBe(new Intl.NumberFormat().format(1234567));
    expect(shortDate(new Date(2026, 2, 4))).toBe("Mar 4");
  });
});
