process.env.TZ = "America/New_York";
import { describe, expect, it } from "vitest";

import type { HomeWeather, HourlyWeather } from "../../../../foundation/core/commandMode";
import {
  decorationOf,
  headlineOf,
  headlineTime,
  hourlyStrip,
  phaseOf,
  skyGradient,
  skyOf,
  stripHour,
  temperature,
} from "./weatherRules";

const at = (hour: number, minute = 0) => new Date(2026, 5, 17, hour, minute).getTime();
const hour = (time: number, code: number | null, chance: number | null = null): HourlyWeather => ({
  time,
  temperature: 70,
  code,
  isDay: true,
  chance,
});
const weather = (fields: Partial<HomeWeather>): HomeWeather => ({
  location: "Lisbon, Portugal",
  temperature: 68,
  high: 75,
  low: 58,
  condition: "Sunny",
  code: 1000,
  isDay: true,
  hourly: [],
  sunrise: null,
  sunset: null,
  expiresAt: at(23),
  ...fields,
});

describe("skyOf", () => {
  it.each([
    [null, "cloudy"],
    [1000, "clear"],
    [1003, "partly"],
    [1009, "cloudy"],
    [1135, "fog"],
    [1087, "storm"],
    [1282, "storm"],
    [1213, "snow"],
    [1183, "rain"],
    [1063, "rain"],
    [1040, "cloudy"],
  ])("code %s is %s", (code, want) => {
    expect(skyOf(code)).toBe(want);
  });
});

describe("the headline", () => {
  const now = at(12, 10);

  it.each([
    [
      "rain until the first dry hour",
      [hour(at(13), 1183, 80), hour(at(14), 1000, 0)],
      "Rain until 2 PM",
    ],
    ["rain until a wet hour below 30 %", [hour(at(13), 1183, 29)], "Rain until 1 PM"],
    ["a missing chance counts as certain", [hour(at(13), 1183, null)], null],
    [
      "hours before now and without a code do not count",
      [hour(at(11), 1000), hour(at(13), null)],
      null,
    ],
  ])("code 1183: %s", (_name, hourly, want) => {
    expect(headlineOf(weather({ code: 1183, hourly }), now)).toBe(want);
  });

  it.each([
    ["rain of 40 % or more", [hour(at(15, 30), 1195, 40)], "Rain from 3:30 PM"],
    ["a storm without a chance", [hour(at(16), 1276, null)], "Storms from 4 PM"],
    ["light rain below 40 %", [hour(at(15), 1183, 39)], null],
  ])("dry now: %s", (_name, hourly, want) => {
    expect(headlineOf(weather({ code: 1003, hourly }), now)).toBe(want);
  });

  it("is the sunrise in the sunrise phase, unless rain follows", () => {
    const morning = weather({ code: 1000, sunrise: at(6, 20), sunset: at(20, 40) });
    const now650 = at(6, 50);
    expect(phaseOf(morning, now650)).toBe("sunrise");
    expect(skyGradient("clear", true, "sunrise")).toContain("#EFA27AE6");
    expect(headlineOf(morning, now650)).toBe("Sunrise at 6:20 AM");
    const wetLater = { ...morning, hourly: [hour(at(8), 1189, 40)] };
    expect(headlineOf(wetLater, now650)).toBe("Rain from 8 AM");
  });

  it("is the sunset in the sunset phase", () => {
    const evening = weather({ code: 1006, isDay: false, sunrise: at(6, 20), sunset: at(20, 40) });
    expect(headlineOf(evening, at(21, 25))).toBe("Sunset at 8:40 PM");
    expect(phaseOf(evening, at(21, 26))).toBeNull();
  });
});

describe("the phase", () => {
  const sun = { sunrise: at(6, 20), sunset: at(20, 40) };
  it.each([
    ["45 minutes before sunrise", 1000, at(5, 35), "sunrise"],
    ["46 minutes before sunrise", 1000, at(5, 34), null],
    ["near sunset", 1003, at(20, 0), "sunset"],
    ["wet", 1183, at(6, 30), null],
    ["foggy", 1135, at(6, 30), null],
    ["midday", 1000, at(12), null],
  ])("%s", (_name, code, now, want) => {
    expect(phaseOf(weather({ code, ...sun }), now)).toBe(want);
  });

  it("is none without known times", () => {
    expect(phaseOf(weather({ code: 1000 }), at(6, 20))).toBeNull();
  });
});

describe("the hourly strip", () => {
  const now = at(9, 30);
  const nine = Array.from({ length: 9 }, (_, i) => hour(at(10 + i), 1000));

  it("shows every second later hour from the second, at most four", () => {
    const strip = hourlyStrip(weather({ hourly: [hour(at(9), 1000), ...nine] }), now);
    expect(strip.columns.map((column) => stripHour(column.entry.time))).toEqual([
      "11a",
      "1p",
      "3p",
      "5p",
    ]);
    expect(strip.chanceLine).toBe(false);
  });

  it("is empty with a single later hour", () => {
    expect(hourlyStrip(weather({ hourly: [hour(at(10), 1000)] }), now).columns).toEqual([]);
  });

  it("gives a chance line to wet hours of 20 % or more", () => {
    const hourly = [
      hour(at(10), 1000),
      hour(at(11), 1183, 20.4),
      hour(at(12), 1000),
      hour(at(13), 1183, 19.6),
      hour(at(14), 1000),
      hour(at(15), 1000, 80),
    ];
    const strip = hourlyStrip(weather({ hourly }), now);
    expect(strip.columns.map((column) => column.chance)).toEqual(["20%", null, null]);
    expect(strip.chanceLine).toBe(true);
  });
});

describe("texts and looks", () => {
  it.each([
    [50, "metric", "10°"],
    [50, "imperial", "50°"],
    [31.5, "metric", "0°"],
    [-40, "metric", "-40°"],
    [71.6, "imperial", "72°"],
  ] as const)("%s °F in %s reads %s", (fahrenheit, system, want) => {
    expect(temperature(fahrenheit, system)).toBe(want);
  });

  it("reads times without :00", () => {
    expect(headlineTime(at(15))).toBe("3 PM");
    expect(headlineTime(at(15, 30))).toBe("3:30 PM");
    expect(stripHour(at(11))).toBe("11a");
    expect(stripHour(at(0))).toBe("12a");
  });

  it.each([
    ["partly", true, null, "#6E95D4E6"],
    ["clear", false, null, "#2A3A74E6"],
    ["fog", false, null, "#3C4566E6"],
    ["rain", false, null, "#4A5873E6"],
    ["storm", false, null, "#4D5276E6"],
    ["snow", false, null, "#6E82A6E6"],
    ["snow", true, null, "#93A9CCE6"],
    ["cloudy", true, "sunset", "#4B3C86EB"],
  ] as const)("a %s sky, day %s, phase %s starts at %s", (sky, day, phase, colour) => {
    expect(skyGradient(sky, day, phase)).toContain(colour);
  });

  it.each([
    ["rain", false, null, { kind: "streaks" }],
    ["storm", true, null, { kind: "streaks" }],
    ["snow", false, null, { kind: "dots" }],
    ["clear", false, null, { kind: "stars", every: 1 }],
    ["partly", false, null, { kind: "stars", every: 1 }],
    ["cloudy", false, null, { kind: "stars", every: 4 }],
    ["clear", true, "sunset", { kind: "stars", every: 4 }],
    ["clear", false, "sunrise", null],
    ["clear", true, null, null],
  ] as const)("a %s sky, day %s, phase %s is decorated with %j", (sky, day, phase, want) => {
    expect(decorationOf(sky, day, phase)).toEqual(want);
  });
});
