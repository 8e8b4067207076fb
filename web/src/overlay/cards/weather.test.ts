import { describe, expect, it } from "vitest";

import {
  type DayEntry,
  type HourEntry,
  type WeatherData,
  footerStamp,
  headLine,
  highLowLine,
  hourLabel,
  shownDays,
  shownHours,
  startingUnit,
  temperatureText,
  weatherFigures,
  weatherGlyph,
  weatherProviderName,
  weatherScene,
} from "./weather";

// ICU puts a narrow no-break space before AM/PM; the tests read it as a plain space.
const plain = (text: string | null) => text?.replace(/\s/g, " ") ?? text;

const day = (date: string, extra: Partial<DayEntry> = {}): DayEntry => ({
  date,
  temperature_max_c: null,
  temperature_min_c: null,
  weather_code: null,
  precipitation_probability_max_pct: null,
  uv_index_max: null,
  sunrise: null,
  sunset: null,
  ...extra,
});

const hour = (time: string): HourEntry => ({
  time,
  temperature_c: 10,
  weather_code: null,
  precipitation_probability_pct: null,
});

const weather = (extra: Partial<WeatherData> = {}): WeatherData => ({
  location_label: "Lisbon",
  timezone: null,
  provider: "open_meteo",
  attribution_url: "https://open-meteo.com/",
  current_temp_c: null,
  apparent_temp_c: null,
  current_relative_humidity_pct: null,
  current_code: null,
  current_summary: null,
  current_precipitation_mm: null,
  wind_speed_kmh: null,
  wind_gusts_kmh: null,
  current_is_day: null,
  precip_probability_pct: null,
  daily_high_c: null,
  daily_low_c: null,
  hourly_forecast: [],
  daily_forecast: [],
  as_of: null,
  ...extra,
});

describe("scene and glyphs", () => {
  it.each([
    [null, true, "clear-day", "device_thermostat", null],
    [null, false, "clear-day", "device_thermostat", null],
    [0, true, "clear-day", "clear_day", "#FACC15"],
    [0, null, "clear-day", "clear_day", "#FACC15"],
    [0, false, "clear-night", "clear_night", "#93C5FD"],
    [1, true, "partly-cloudy", "partly_cloudy_day", "#FDE047"],
    [1, false, "clear-night", "partly_cloudy_night", "#BFDBFE"],
    [2, false, "clear-night", "cloudy", "#E2E8F0"],
    [3, true, "cloudy", "cloudy", "#E2E8F0"],
    [45, true, "fog", "foggy", "#CBD5E1"],
    [48, false, "fog", "foggy", "#CBD5E1"],
    [51, true, "rain", "rainy", "#60A5FA"],
    [67, true, "rain", "rainy", "#60A5FA"],
    [71, true, "snow", "weather_snowy", "#BAE6FD"],
    [77, true, "snow", "weather_snowy", "#BAE6FD"],
    [80, true, "rain", "rainy", "#3B82F6"],
    [82, false, "rain", "rainy", "#3B82F6"],
    [85, true, "snow", "weather_snowy", "#E0F2FE"],
    [86, true, "snow", "weather_snowy", "#E0F2FE"],
    [95, true, "storm", "thunderstorm", "#818CF8"],
    [99, false, "storm", "thunderstorm", "#818CF8"],
    [120, true, "storm", "clear_day", null],
    [4, true, "clear-day", "clear_day", null],
    [70, true, "clear-day", "clear_day", null],
  ] as const)("code %j, day %j: scene %s, glyph %s", (code, isDay, scene, glyph, color) => {
    expect(weatherScene(code, isDay)).toBe(scene);
    expect(weatherGlyph(code, isDay === false)).toEqual({ glyph, color });
  });
});

describe("temperatures", () => {
  it.each([
    [21.4, "C", "21°C"],
    [21.5, "C", "22°C"],
    [-3.6, "C", "-4°C"],
    [21.4, "F", "71°F"],
    [-40, "F", "-40°F"],
    [0, "F", "32°F"],
    [null, "C", "—"],
    [Number.NaN, "F", "—"],
  ] as const)("%j in °%s is %j", (celsius, unit, expected) => {
    expect(temperatureText(celsius, unit)).toBe(expected);
  });

  it("starts the toggle from the measurement system", () => {
    expect([startingUnit("imperial"), startingUnit("metric")]).toEqual(["F", "C"]);
  });

  it.each([
    [{ daily_high_c: 24, daily_low_c: 16, apparent_temp_c: 20 }, "H 24°C  ·  L 16°C   ·   Feels 20°C"],
    [{ daily_high_c: 24, daily_low_c: null, apparent_temp_c: 20 }, "Feels 20°C"],
    [{ daily_high_c: 24, daily_low_c: 16 }, "H 24°C  ·  L 16°C"],
    [{}, ""],
  ])("the high, low and feels line of %j", (extra, expected) => {
    expect(highLowLine(weather(extra), "C")).toBe(expected);
  });
});

describe("weatherFigures", () => {
  const full = weather({
    precip_probability_pct: 40.4,
    current_relative_humidity_pct: 71.6,
    wind_speed_kmh: 16.1,
    wind_gusts_kmh: 40.2,
    daily_forecast: [day("2026-12-17", { uv_index_max: 3.26 })],
    current_precipitation_mm: 1.27,
  });

  it("lists rain, humidity, wind and UV and leaves precipitation out once there are four", () => {
    expect(weatherFigures(full, "metric")).toEqual([
      { label: "Rain", glyph: "water_drop", value: "40%" },
      { label: "Humidity", glyph: "humidity_percentage", value: "72%" },
      { label: "Wind", glyph: "air", value: "16 km/h · gust 40" },
      { label: "UV index", glyph: "light_mode", value: "3.3" },
    ]);
  });

  // The toggle is no input here: wind stays in mph under imperial whatever unit the card shows.
  it("reads wind and precipitation in the measurement system's units", () => {
    const imperial = weatherFigures({ ...full, precip_probability_pct: null }, "imperial");
    expect(imperial.map((figure) => figure.value)).toEqual([
      "72%",
      "10 mph · gust 25",
      "3.3",
      "0.05 in",
    ]);
    expect(weatherFigures({ ...full, daily_forecast: [] }, "metric").at(-1)?.value).toBe("1.3 mm");
  });

  it.each([
    [{ wind_speed_kmh: 12, wind_gusts_kmh: null }, ["12 km/h"]],
    [{ daily_forecast: [day("2026-12-17", { uv_index_max: 10.4 })] }, ["10"]],
    [{ daily_forecast: [day("2026-12-17", { uv_index_max: 0 })] }, ["0.0"]],
    [{ current_precipitation_mm: 0 }, []],
    [{}, []],
  ])("figures of %j", (extra, values) => {
    expect(weatherFigures(weather(extra), "metric").map((figure) => figure.value)).toEqual(values);
  });
});

describe("shownHours", () => {
  const now = new Date(2026, 11, 17, 12).getTime();
  const times = (entries: HourEntry[]) => entries.map((entry) => entry.time);

  it.each([
    [
      "compares date-time texts as text",
      ["2026-12-17T14:00", "2026-12-17T15:00", "2026-12-17T16:00"],
      "2026-12-17T15:00",
      ["2026-12-17T15:00", "2026-12-17T16:00"],
    ],
    [
      "compares other parseable times as instants",
      ["2026-12-17 14:00Z", "2026-12-17 15:00Z", "2026-12-17 16:00Z"],
      "Thu, 17 Dec 2026 15:30:00 GMT",
      ["2026-12-17 16:00Z"],
    ],
    [
      "keeps unparseable hours and those from the present moment on without as_of",
      ["2026-12-17T11:00", "2026-12-17T13:00", "later"],
      null,
      ["2026-12-17T13:00", "later"],
    ],
    [
      "uses the present moment when as_of cannot be parsed",
      ["2026-12-17T11:00", "2026-12-17T13:00"],
      "soon",
      ["2026-12-17T13:00"],
    ],
    [
      "keeps every hour when none is left",
      ["2026-12-17T09:00", "2026-12-17T10:00"],
      "2026-12-17T23:00",
      ["2026-12-17T09:00", "2026-12-17T10:00"],
    ],
  ])("%s", (_, hours, asOf, expected) => {
    expect(times(shownHours(hours.map(hour), asOf, now))).toEqual(expected);
  });

  it("keeps the first 12", () => {
    const hours = Array.from({ length: 20 }, (_, i) => hour(`2026-12-18T${String(i).padStart(2, "0")}:00`));
    expect(times(shownHours(hours, "2026-12-18T02:00", now))).toEqual(
      times(hours.slice(2, 14)),
    );
  });

  it.each([
    ["2026-12-17T15:00", "3 PM"],
    ["2026-12-17T15:30", "3:30 PM"],
    ["2026-12-17T25:00", "25:00"],
  ])("labels %j as %j", (time, expected) => {
    expect(plain(hourLabel(time, "en-US"))).toBe(expected);
  });
});

describe("shownDays", () => {
  const labels = (days: DayEntry[]) => shownDays(days, "en-GB").map((entry) => entry.label);

  it("shows no strip for a single day", () => {
    expect(labels([day("2026-12-17")])).toEqual([]);
  });

  it("labels the first Today, the others by weekday, at most six, raw when unparseable", () => {
    const week = ["2026-12-17", "2026-12-18", "someday", "2026-12-20", "2026-12-21", "2026-12-22"];
    expect(labels([...week, "2026-12-23"].map((date) => day(date)))).toEqual([
      "Today",
      "Fri",
      "someday",
      "Sun",
      "Mon",
      "Tue",
    ]);
  });
});

describe("head and footer texts", () => {
  it.each([
    [{}, "Forecast"],
    [{ current_summary: "Partly cloudy", as_of: "2026-12-17T15:05" }, "Partly cloudy · Now 3:05 PM"],
    [{ as_of: "2026-12-17T25:61" }, "Forecast · Now 25:61"],
    [{ as_of: "teatime" }, "Forecast · Now teatime"],
  ])("head line of %j", (extra, expected) => {
    expect(plain(headLine(weather(extra), "en-US"))).toBe(expected);
  });

  it.each([
    [{ as_of: "2026-12-17T15:05", timezone: "Europe/Lisbon" }, "Updated Dec 17, 3:05 PM"],
    [{ as_of: "teatime" }, "Updated teatime"],
    [{ timezone: "America/New_York" }, "America/New York"],
    [{ timezone: "America/Port_of_Spain" }, "America/Port of_Spain"],
    [{}, ""],
  ])("footer stamp of %j", (extra, expected) => {
    expect(plain(footerStamp(weather(extra), "en-US"))).toBe(expected);
  });

  it.each([
    ["open_meteo", "Open-Meteo"],
    ["met_office_uk", "met office uk"],
  ])("provider %j is named %j", (provider, expected) => {
    expect(weatherProviderName(provider)).toBe(expected);
  });
});
