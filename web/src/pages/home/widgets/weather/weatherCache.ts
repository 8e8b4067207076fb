// The last weather answer, in memory for the window's life and in local storage across restarts.
import type { HomeWeather } from "../../../../foundation/core/commandMode";
import { LOCAL_KEYS } from "../../../../foundation/settings/localStorage";

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

let memory: HomeWeather | null = null;

// A stored answer counts only with a text location and a number temperature; a list the card
// walks is made a list whatever was stored.
function accepted(value: unknown): HomeWeather | null {
  if (
    !isRecord(value) ||
    typeof value.location !== "string" ||
    typeof value.temperature !== "number"
  ) {
    return null;
  }
  return {
    ...(value as unknown as HomeWeather),
    hourly: Array.isArray(value.hourly) ? value.hourly : [],
  };
}

export function cachedWeather(): HomeWeather | null {
  if (memory) return memory;
  try {
    const raw = localStorage.getItem(LOCAL_KEYS.homeWeather);
    memory = raw === null ? null : accepted(JSON.parse(raw));
  } catch {
    memory = null;
  }
  return memory;
}

export function rememberWeather(answer: HomeWeather) {
  memory = accepted(answer) ?? answer;
  try {
    localStorage.setItem(LOCAL_KEYS.homeWeather, JSON.stringify(answer));
  } catch {
    // Kept in memory only.
  }
}

// A cached answer is used while it has not expired and its first hour has a condition.
export function isFresh(answer: HomeWeather, now: number): boolean {
  return (
    answer.expiresAt > now &&
    answer.hourly[0] !== undefined &&
    answer.hourly[0].code !== null &&
    answer.hourly[0].code !== undefined
  );
}

export function forgetWeatherForTests() {
  memory = null;
}
