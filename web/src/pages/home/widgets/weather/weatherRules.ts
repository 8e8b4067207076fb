// How the weather card reads an answer: the sky of a condition code, sunrise and sunset, the
// headline, the hourly strip and the temperatures.
import type { HomeWeather, HourlyWeather } from "../../../../foundation/core/commandMode";
import type { MeasurementSystem } from "../../../../foundation/settings/normalize";

export type Sky = "clear" | "partly" | "cloudy" | "fog" | "rain" | "storm" | "snow";
export type Phase = "sunrise" | "sunset" | null;

const SKY_CODES: [Sky, number[]][] = [
  ["clear", [1000]],
  ["partly", [1003]],
  ["cloudy", [1006, 1009]],
  ["fog", [1030, 1135, 1147]],
  ["storm", [1087, 1273, 1276, 1279, 1282]],
  [
    "snow",
    [
      1066, 1069, 1114, 1117, 1204, 1207, 1210, 1213, 1216, 1219, 1222, 1225, 1237, 1249, 1252,
      1255, 1258, 1261, 1264,
    ],
  ],
];

export function skyOf(code: number | null | undefined): Sky {
  if (code === null || code === undefined) return "cloudy";
  const row = SKY_CODES.find(([, codes]) => codes.includes(code));
  if (row) return row[0];
  return code >= 1063 ? "rain" : "cloudy";
}

const WET_LABELS: Partial<Record<Sky, string>> = { rain: "Rain", storm: "Storms", snow: "Snow" };

export const isWet = (sky: Sky) => sky in WET_LABELS;

const PHASE_MS = 45 * 60_000;

export function phaseOf(weather: HomeWeather, now: number): Phase {
  const sky = skyOf(weather.code);
  if (isWet(sky) || sky === "fog") return null;
  const near = (at: number | null) => at !== null && Math.abs(now - at) <= PHASE_MS;
  if (near(weather.sunrise)) return "sunrise";
  if (near(weather.sunset)) return "sunset";
  return null;
}

// "3 PM", "3:30 PM".
export function headlineTime(at: number): string {
  return new Date(at)
    .toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" })
    .replace(":00", "");
}

// "3p", "11a".
export function stripHour(at: number): string {
  return new Date(at)
    .toLocaleTimeString("en-US", { hour: "numeric" })
    .replace(" AM", "a")
    .replace(" PM", "p");
}

const chanceOf = (entry: HourlyWeather) => entry.chance ?? 100;

export function headlineOf(weather: HomeWeather, now: number): string | null {
  const sky = skyOf(weather.code);
  const later = weather.hourly.filter((entry) => entry.time > now && entry.code !== null);
  if (isWet(sky)) {
    const dry = later.find((entry) => !isWet(skyOf(entry.code)) || chanceOf(entry) < 30);
    return dry ? `${WET_LABELS[sky]} until ${headlineTime(dry.time)}` : null;
  }
  const wet = later.find((entry) => isWet(skyOf(entry.code)) && chanceOf(entry) >= 40);
  if (wet) return `${WET_LABELS[skyOf(wet.code)]} from ${headlineTime(wet.time)}`;
  const phase = phaseOf(weather, now);
  if (phase === "sunrise" && weather.sunrise !== null) {
    return `Sunrise at ${headlineTime(weather.sunrise)}`;
  }
  if (phase === "sunset" && weather.sunset !== null) {
    return `Sunset at ${headlineTime(weather.sunset)}`;
  }
  return null;
}

export interface StripColumn {
  entry: HourlyWeather;
  chance: string | null;
}

export function hourlyStrip(
  weather: HomeWeather,
  now: number,
): { columns: StripColumn[]; chanceLine: boolean } {
  const later = weather.hourly.filter((entry) => entry.time > now);
  const columns = [1, 3, 5, 7]
    .filter((position) => position < later.length)
    .map((position) => {
      const entry = later[position];
      const wet = entry.code !== null && isWet(skyOf(entry.code));
      return {
        entry,
        chance:
          wet && entry.chance !== null && entry.chance >= 20
            ? `${Math.round(entry.chance)}%`
            : null,
      };
    });
  return { columns, chanceLine: columns.some((column) => column.chance !== null) };
}

export function temperature(fahrenheit: number, system: MeasurementSystem): string {
  const value =
    system === "metric" ? Math.round(((fahrenheit - 32) * 5) / 9) : Math.round(fahrenheit);
  // Rounding just below zero gives -0, which reads as 0.
  return `${value === 0 ? 0 : value}°`;
}

// The card's background.
export function skyGradient(sky: Sky, isDay: boolean, phase: Phase): string {
  if (phase === "sunrise") return "linear-gradient(180deg, #5C72B6EB, #9A88C2E6 55%, #EFA27AE6)";
  if (phase === "sunset") return "linear-gradient(180deg, #4B3C86EB, #9A5A92E6 55%, #F08A5CE6)";
  const pair = (from: string, to: string) => `linear-gradient(170deg, ${from}, ${to})`;
  if (!isDay) {
    if (sky === "clear" || sky === "partly") return pair("#2A3A74E6", "#0F1640EB");
    if (sky === "cloudy" || sky === "fog") return pair("#3C4566E6", "#1C2036EB");
    if (sky === "rain") return pair("#4A5873E6", "#262F42EB");
    if (sky === "snow") return pair("#6E82A6E6", "#3E5073EB");
  }
  switch (sky) {
    case "clear":
      return pair("#5AA2EEE6", "#2F6BC6E6");
    case "cloudy":
      return pair("#7D8DA8E6", "#4F5C78EB");
    case "fog":
      return pair("#8A97ABE6", "#5B6782EB");
    case "rain":
      return pair("#61748FE6", "#34425AEB");
    case "storm":
      return pair("#4D5276E6", "#232741EB");
    case "snow":
      return pair("#93A9CCE6", "#5B7299EB");
    default:
      return pair("#6E95D4E6", "#3D5AA3E6");
  }
}

export type Decoration =
  { kind: "streaks" } | { kind: "dots" } | { kind: "stars"; every: 1 | 4 } | null;

export function decorationOf(sky: Sky, isDay: boolean, phase: Phase): Decoration {
  if (sky === "rain" || sky === "storm") return { kind: "streaks" };
  if (sky === "snow") return { kind: "dots" };
  if (phase === "sunset") return { kind: "stars", every: 4 };
  if (isDay || phase !== null) return null;
  return { kind: "stars", every: sky === "clear" || sky === "partly" ? 1 : 4 };
}
