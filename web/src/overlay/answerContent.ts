// What the bubble does with an answer before showing it: an answer that is still the command
// service's JSON envelope is unwrapped, the card list is checked and filled in, and a word keeps
// the wait company.
import type { VisualCard } from "../foundation/core/commandMode";

const MAX_UNWRAP_PASSES = 4;
const CODE_BLOCK = /^```(?:json)?[ \t]*\r?\n([\s\S]*?)\r?\n?```$/i;
const ENVELOPE_HEAD =
  /^\{\s*"action"\s*:\s*"(?:answer|paste)"\s*,\s*"(?:markdown|text|plain_text)"\s*:\s*"/;
const ENVELOPE_TAIL = /"\s*(?:,\s*"source_url"\s*:\s*(?:null|"(?:[^"\\]|\\.)*")\s*)?\}?\s*$/;
const JSON_ESCAPE = /\\(["\\/bfnrt]|u[0-9a-fA-F]{4})/g;
const ESCAPED: Record<string, string> = {
  '"': '"',
  "\\": "\\",
  "/": "/",
  b: "\b",
  f: "\f",
  n: "\n",
  r: "\r",
  t: "\t",
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function envelopeText(value: unknown): string | null {
  if (!isObject(value) || (value.action !== "answer" && value.action !== "paste")) return null;
  for (const key of ["markdown", "text", "plain_text"]) {
    if (typeof value[key] === "string") return value[key];
  }
  return null;
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// A quote preceded by an odd run of backslashes belongs to the text, not to the envelope.
function tailStart(rest: string): number {
  const match = ENVELOPE_TAIL.exec(rest);
  if (!match) return rest.length;
  let slashes = 0;
  for (let i = match.index - 1; i >= 0 && rest[i] === "\\"; i--) slashes++;
  return slashes % 2 === 0 ? match.index : rest.length;
}

const decodeEscapes = (text: string) =>
  text.replace(JSON_ESCAPE, (_, code: string) =>
    code.length === 5 ? String.fromCharCode(parseInt(code.slice(1), 16)) : ESCAPED[code],
  );

export function unwrapAnswerText(text: string): string {
  let current = text;
  for (let pass = 0; pass < MAX_UNWRAP_PASSES; pass++) {
    let body = current.trim();
    const block = CODE_BLOCK.exec(body);
    if (block) body = block[1].trim();
    const parsed = parseJson(body);
    if (parsed.ok) {
      const inner = envelopeText(parsed.value);
      if (inner === null) return current;
      current = inner;
      continue;
    }
    // A reply cut short is no JSON, but its head still says where the answer starts.
    const head = ENVELOPE_HEAD.exec(body);
    if (!head) return current;
    const rest = body.slice(head[0].length);
    current = decodeEscapes(rest.slice(0, tailStart(rest)));
  }
  return current;
}

export const thinkingWords = [
  "Pondering",
  "Cogitating",
  "Ruminating",
  "Mulling",
  "Churning",
  "Percolating",
  "Brewing",
  "Chewing",
  "Marinating",
  "Simmering",
  "Deliberating",
  "Contemplating",
  "Crunching",
  "Unraveling",
  "Weaving",
  "Knitting",
  "Untangling",
  "Reasoning",
  "Calibrating",
  "Tuning",
  "Noodling",
  "Riffing",
  "Scheming",
  "Plotting",
  "Sleuthing",
  "Investigating",
  "Exploring",
  "Foraging",
  "Scouting",
  "Surveying",
  "Assembling",
  "Forging",
  "Sculpting",
  "Crafting",
  "Composing",
  "Drafting",
  "Sketching",
  "Outlining",
  "Polishing",
  "Refining",
  "Fetching",
  "Synthesizing",
  "Decoding",
  "Tinkering",
  "Wrangling",
  "Conjuring",
  "Divining",
  "Hatching",
  "Dreaming",
  "Ideating",
] as const;

const MAX_REDRAWS = 4;

export function pickThinkingWord(previous: string | null, random: () => number = Math.random) {
  const draw = () => thinkingWords[Math.floor(random() * thinkingWords.length)];
  let word = draw();
  for (let redraw = 0; redraw < MAX_REDRAWS && word === previous; redraw++) word = draw();
  return word;
}

// The weather card's attribution link when the card names none.
export const WEATHER_ATTRIBUTION_URL = "https://open-meteo.com/";

const num = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;
const str = (value: unknown): string | null => (typeof value === "string" ? value : null);
const bool = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function financeCard(card: Record<string, unknown>): VisualCard | null {
  const symbol = str(card.symbol);
  if (symbol === null || !Array.isArray(card.series)) return null;
  return {
    type: "finance_chart",
    symbol,
    display_name: str(card.display_name),
    asset_class: str(card.asset_class) ?? "stock",
    provider: str(card.provider) ?? "",
    range_label: str(card.range_label) ?? "",
    currency: str(card.currency),
    last_price: num(card.last_price),
    pct_change: num(card.pct_change),
    as_of_unix: num(card.as_of_unix),
    logo_url: str(card.logo_url),
    market_status: str(card.market_status),
    session_hint: str(card.session_hint),
    series: card.series.flatMap((point) => {
      if (!isObject(point)) return [];
      const t = num(point.t);
      const c = num(point.c);
      return t === null || c === null ? [] : [{ t, c }];
    }),
  };
}

const WEATHER_NUMBERS = [
  "current_temp_c",
  "apparent_temp_c",
  "current_relative_humidity_pct",
  "current_code",
  "current_precipitation_mm",
  "current_precipitation_probability_pct",
  "wind_speed_kmh",
  "wind_gusts_kmh",
  "precip_probability_pct",
  "daily_high_c",
  "daily_low_c",
] as const;

function weatherCard(card: Record<string, unknown>): VisualCard | null {
  const location_label = str(card.location_label);
  const latitude = num(card.latitude);
  const longitude = num(card.longitude);
  if (location_label === null || latitude === null || longitude === null) return null;
  const numbers = Object.fromEntries(WEATHER_NUMBERS.map((key) => [key, num(card[key])]));
  return {
    type: "weather",
    location_label,
    latitude,
    longitude,
    timezone: str(card.timezone),
    provider: str(card.provider) ?? "open_meteo",
    attribution_url: str(card.attribution_url) ?? WEATHER_ATTRIBUTION_URL,
    temperature_unit: str(card.temperature_unit) ?? "celsius",
    wind_speed_unit: str(card.wind_speed_unit) ?? "kmh",
    ...numbers,
    current_summary: str(card.current_summary),
    current_is_day: bool(card.current_is_day),
    hourly_forecast: list(card.hourly_forecast).flatMap((hour) => {
      if (!isObject(hour)) return [];
      const time = str(hour.time);
      const temperature_c = num(hour.temperature_c);
      if (time === null || temperature_c === null) return [];
      return [
        {
          time,
          temperature_c,
          weather_code: num(hour.weather_code),
          precipitation_probability_pct: num(hour.precipitation_probability_pct),
        },
      ];
    }),
    daily_forecast: list(card.daily_forecast).flatMap((day) => {
      if (!isObject(day)) return [];
      const date = str(day.date);
      if (date === null) return [];
      return [
        {
          date,
          temperature_max_c: num(day.temperature_max_c),
          temperature_min_c: num(day.temperature_min_c),
          weather_code: num(day.weather_code),
          precipitation_probability_max_pct: num(day.precipitation_probability_max_pct),
          uv_index_max: num(day.uv_index_max),
          sunrise: str(day.sunrise),
          sunset: str(day.sunset),
        },
      ];
    }),
    as_of: str(card.as_of),
  };
}

function noticeCard(card: Record<string, unknown>): VisualCard | null {
  const title = str(card.title);
  const body = str(card.body);
  if (title === null || body === null) return null;
  return { type: "notice", title, body, severity: str(card.severity) ?? "info" };
}

const NORMALIZERS: Record<string, (card: Record<string, unknown>) => VisualCard | null> = {
  finance_chart: financeCard,
  weather: weatherCard,
  notice: noticeCard,
  speed_test: () => ({ type: "speed_test" }),
};

export function normalizeAnswerCards(value: unknown): VisualCard[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((card) => {
    if (!isObject(card) || typeof card.type !== "string") return [];
    const normalize = Object.hasOwn(NORMALIZERS, card.type) ? NORMALIZERS[card.type] : null;
    const normalized = normalize?.(card) ?? null;
    return normalized ? [normalized] : [];
  });
}
