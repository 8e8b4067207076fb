// What the weather card shows, worked out from the card's data: the scene that tints it, the
// glyphs, the temperatures in the chosen unit, the figures row, and the hours and days strips.
import type { MeasurementSystem } from "../../foundation/settings/normalize";
import { dateFormat } from "./formats";

export type TemperatureUnit = "C" | "F";

export type WeatherScene =
  | "clear-day"
  | "partly-cloudy"
  | "cloudy"
  | "rain"
  | "snow"
  | "storm"
  | "fog"
  | "clear-night";

export interface HourEntry {
  time: string;
  temperature_c: number;
  weather_code: number | null;
  precipitation_probability_pct: number | null;
}

export interface DayEntry {
  date: string;
  temperature_max_c: number | null;
  temperature_min_c: number | null;
  weather_code: number | null;
  precipitation_probability_max_pct: number | null;
  uv_index_max: number | null;
  sunrise: string | null;
  sunset: string | null;
}

export interface WeatherData {
  location_label: string;
  timezone: string | null;
  provider: string;
  attribution_url: string;
  current_temp_c: number | null;
  apparent_temp_c: number | null;
  current_relative_humidity_pct: number | null;
  current_code: number | null;
  current_summary: string | null;
  current_precipitation_mm: number | null;
  wind_speed_kmh: number | null;
  wind_gusts_kmh: number | null;
  current_is_day: boolean | null;
  precip_probability_pct: number | null;
  daily_high_c: number | null;
  daily_low_c: number | null;
  hourly_forecast: HourEntry[];
  daily_forecast: DayEntry[];
  as_of: string | null;
}

const MISSING = "—";
const within = (code: number, low: number, high: number) => code >= low && code <= high;

export function weatherScene(code: number | null, isDay: boolean | null): WeatherScene {
  const night = isDay === false;
  if (code === null) return "clear-day";
  if (code === 0) return night ? "clear-night" : "clear-day";
  if (code === 1) return night ? "clear-night" : "partly-cloudy";
  if (code === 2 || code === 3) return night ? "clear-night" : "cloudy";
  if (code === 45 || code === 48) return "fog";
  if (within(code, 51, 67) || within(code, 80, 82)) return "rain";
  if (within(code, 71, 77) || code === 85 || code === 86) return "snow";
  if (code >= 95) return "storm";
  return "clear-day";
}

export interface ScenePalette {
  dark: boolean;
  text: string;
  secondary: string;
  toggleFill: string;
  toggleBorder: string;
  glow: string;
  accent: string;
  softAccent: string;
}

const LIGHT = {
  dark: false,
  text: "#0F172A",
  secondary: "rgba(15, 23, 42, 0.6)",
  toggleFill: "rgba(255, 255, 255, 0.25)",
  toggleBorder: "rgba(255, 255, 255, 0.4)",
};
const DARK = {
  dark: true,
  text: "#FFFFFF",
  secondary: "rgba(255, 255, 255, 0.65)",
  toggleFill: "rgba(0, 0, 0, 0.15)",
  toggleBorder: "rgba(255, 255, 255, 0.12)",
};

export const SCENE_PALETTES: Record<WeatherScene, ScenePalette> = {
  "clear-day": {
    ...LIGHT,
    glow: "rgba(253, 224, 71, 0.6)",
    accent: "#0369A1",
    softAccent: "rgba(3, 105, 161, 0.14)",
  },
  "partly-cloudy": {
    ...LIGHT,
    glow: "rgba(165, 180, 252, 0.5)",
    accent: "#0369A1",
    softAccent: "rgba(3, 105, 161, 0.13)",
  },
  cloudy: {
    ...LIGHT,
    glow: "rgba(203, 213, 225, 0.55)",
    accent: "#1E293B",
    softAccent: "rgba(30, 41, 59, 0.12)",
  },
  rain: {
    ...LIGHT,
    glow: "rgba(59, 130, 246, 0.5)",
    accent: "#1E3A8A",
    softAccent: "rgba(30, 58, 138, 0.15)",
  },
  snow: {
    ...LIGHT,
    glow: "rgba(186, 230, 253, 0.5)",
    accent: "#0369A1",
    softAccent: "rgba(3, 105, 161, 0.13)",
  },
  storm: {
    ...DARK,
    glow: "rgba(251, 191, 36, 0.55)",
    accent: "#FDE68A",
    softAccent: "rgba(253, 230, 138, 0.18)",
  },
  fog: {
    ...LIGHT,
    glow: "rgba(148, 163, 184, 0.5)",
    accent: "#1E293B",
    softAccent: "rgba(30, 41, 59, 0.13)",
  },
  "clear-night": {
    ...DARK,
    glow: "rgba(196, 181, 253, 0.5)",
    accent: "#E0E7FF",
    softAccent: "rgba(224, 231, 255, 0.18)",
  },
};

// A null colour means the glyph takes the card's text colour.
export interface WeatherGlyph {
  glyph: string;
  color: string | null;
}

export function weatherGlyph(code: number | null, night: boolean): WeatherGlyph {
  if (code === null) return { glyph: "device_thermostat", color: null };
  if (code === 0)
    return night ? { glyph: "clear_night", color: "#93C5FD" } : { glyph: "clear_day", color: "#FACC15" };
  if (code === 1)
    return night
      ? { glyph: "partly_cloudy_night", color: "#BFDBFE" }
      : { glyph: "partly_cloudy_day", color: "#FDE047" };
  if (code === 2 || code === 3) return { glyph: "cloudy", color: "#E2E8F0" };
  if (code === 45 || code === 48) return { glyph: "foggy", color: "#CBD5E1" };
  if (within(code, 51, 67)) return { glyph: "rainy", color: "#60A5FA" };
  if (within(code, 71, 77)) return { glyph: "weather_snowy", color: "#BAE6FD" };
  if (within(code, 80, 82)) return { glyph: "rainy", color: "#3B82F6" };
  if (code === 85 || code === 86) return { glyph: "weather_snowy", color: "#E0F2FE" };
  if (within(code, 95, 99)) return { glyph: "thunderstorm", color: "#818CF8" };
  return { glyph: "clear_day", color: null };
}

export const startingUnit = (system: MeasurementSystem): TemperatureUnit =>
  system === "imperial" ? "F" : "C";

export function temperatureText(celsius: unknown, unit: TemperatureUnit): string {
  if (typeof celsius !== "number" || !Number.isFinite(celsius)) return MISSING;
  if (unit === "F") return `${Math.round((celsius * 9) / 5 + 32)}°F`;
  return `${Math.round(celsius)}°C`;
}

export function highLowLine(card: WeatherData, unit: TemperatureUnit): string {
  const parts: string[] = [];
  if (card.daily_high_c !== null && card.daily_low_c !== null) {
    parts.push(
      `H ${temperatureText(card.daily_high_c, unit)}  ·  L ${temperatureText(card.daily_low_c, unit)}`,
    );
  }
  if (card.apparent_temp_c !== null) parts.push(`Feels ${temperatureText(card.apparent_temp_c, unit)}`);
  return parts.join("   ·   ");
}

export interface WeatherFigure {
  label: string;
  glyph: string;
  value: string;
}

const KM_PER_MILE = 1.609344;
const MM_PER_INCH = 25.4;
const MAX_FIGURES_BEFORE_PRECIP = 4;

// Wind and rainfall follow the measurement system; the temperature toggle does not touch them.
export function weatherFigures(card: WeatherData, system: MeasurementSystem): WeatherFigure[] {
  const imperial = system === "imperial";
  const figures: WeatherFigure[] = [];
  if (card.precip_probability_pct !== null) {
    figures.push({
      label: "Rain",
      glyph: "water_drop",
      value: `${Math.round(card.precip_probability_pct)}%`,
    });
  }
  if (card.current_relative_humidity_pct !== null) {
    figures.push({
      label: "Humidity",
      glyph: "humidity_percentage",
      value: `${Math.round(card.current_relative_humidity_pct)}%`,
    });
  }
  if (card.wind_speed_kmh !== null) {
    const speed = (kmh: number) => Math.round(imperial ? kmh / KM_PER_MILE : kmh);
    let value = `${speed(card.wind_speed_kmh)} ${imperial ? "mph" : "km/h"}`;
    if (card.wind_gusts_kmh !== null) value += ` · gust ${speed(card.wind_gusts_kmh)}`;
    figures.push({ label: "Wind", glyph: "air", value });
  }
  const uv = card.daily_forecast[0]?.uv_index_max ?? null;
  if (uv !== null) {
    figures.push({
      label: "UV index",
      glyph: "light_mode",
      value: uv >= 10 ? String(Math.round(uv)) : uv.toFixed(1),
    });
  }
  const mm = card.current_precipitation_mm;
  if (figures.length < MAX_FIGURES_BEFORE_PRECIP && mm !== null && mm > 0) {
    figures.push({
      label: "Precip",
      glyph: "rainy",
      value: imperial ? `${(mm / MM_PER_INCH).toFixed(2)} in` : `${mm.toFixed(1)} mm`,
    });
  }
  return figures;
}

const DATE_TIME_TEXT = /^\d{4}-\d{2}-\d{2}T/;
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const MAX_HOURS = 12;
const MAX_DAYS = 6;
const MIN_DAYS = 2;

const instant = (text: string): number | null => {
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
};

export function shownHours(hours: HourEntry[], asOf: string | null, now: number): HourEntry[] {
  const asOfText = asOf ?? "";
  const asOfInstant = asOfText === "" ? null : instant(asOfText);
  const kept = hours.filter((hour) => {
    if (DATE_TIME_TEXT.test(hour.time) && DATE_TIME_TEXT.test(asOfText)) return hour.time >= asOfText;
    const at = instant(hour.time);
    if (at !== null && asOfInstant !== null) return at >= asOfInstant;
    return at === null || at >= now;
  });
  return (kept.length ? kept : hours).slice(0, MAX_HOURS);
}

const clockTime = (ms: number, locale?: string) =>
  dateFormat(locale, { hour: "numeric", minute: "2-digit" }).format(new Date(ms));

export function hourLabel(time: string, locale?: string): string {
  const at = instant(time);
  if (at === null) return time.slice(11, 16);
  return clockTime(at, locale).replace(":00", "");
}

export interface DayLabel {
  day: DayEntry;
  label: string;
}

// A bare date is read at noon so that no time zone moves it to the day before or after.
function dayInstant(date: string): number | null {
  const bare = DATE_ONLY.exec(date);
  if (bare) return new Date(Number(bare[1]), Number(bare[2]) - 1, Number(bare[3]), 12).getTime();
  return instant(date);
}

export function shownDays(days: DayEntry[], locale?: string): DayLabel[] {
  if (days.length < MIN_DAYS) return [];
  const format = dateFormat(locale, { weekday: "short", day: "numeric" });
  return days.slice(0, MAX_DAYS).map((day, i) => {
    if (i === 0) return { day, label: "Today" };
    const at = dayInstant(day.date);
    return { day, label: at === null ? day.date : format.format(new Date(at)).split(" ")[0] };
  });
}

export function nowTime(asOf: string | null, locale?: string): string | null {
  if (!asOf) return null;
  const at = instant(asOf);
  if (at !== null) return clockTime(at, locale);
  const t = asOf.indexOf("T");
  return t >= 0 ? asOf.slice(t + 1, t + 6) : asOf;
}

export function headLine(card: WeatherData, locale?: string): string {
  const summary = card.current_summary || "Forecast";
  const now = nowTime(card.as_of, locale);
  return now === null ? summary : `${summary} · Now ${now}`;
}

export function footerStamp(card: WeatherData, locale?: string): string {
  if (card.as_of) {
    const at = instant(card.as_of);
    const stamp =
      at === null
        ? card.as_of
        : dateFormat(locale, {
            month: "short",
            day: "numeric",
            hour: "numeric",
            minute: "2-digit",
          }).format(new Date(at));
    return `Updated ${stamp}`;
  }
  return card.timezone ? card.timezone.replace("_", " ") : "";
}

export const weatherProviderName = (provider: string) =>
  provider === "open_meteo" ? "Open-Meteo" : provider.replaceAll("_", " ");
