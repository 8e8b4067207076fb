// Command mode: follow-ups, answer cards and the home weather.
import { call } from "./connection";
import type * as core from "./coreTypes.generated";

// The core takes any role text; the page sends these two.
export type ConversationTurn = core.ConversationTurn & { role: "user" | "assistant" };

// Cards are tagged by `type`; the card views read the fields they know and ignore the rest.
export interface VisualCard {
  type: string;
  [field: string]: unknown;
}

export interface FinancePoint {
  t: number;
  c: number;
}

export interface HourlyWeather {
  time: number;
  temperature: number;
  code: number | null;
  isDay: boolean | null;
  chance: number | null;
}

export interface HomeWeather {
  location: string;
  temperature: number;
  high: number;
  low: number;
  condition: string;
  code: number;
  isDay: boolean;
  hourly: HourlyWeather[];
  sunrise: number | null;
  sunset: number | null;
  expiresAt: number;
}

export const armFollowUp = (turns: ConversationTurn[]) => call<null>("arm_follow_up", { turns });
export const clearFollowUp = () => call<null>("clear_follow_up");
export const getHomeWeather = () => call<HomeWeather>("get_home_weather");
