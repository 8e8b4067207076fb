// Finance and weather cards as the command service sends them, shared by the browser tests and
// the benchmark.
const DAY = 86_400;
const START = Math.floor(Date.UTC(2026, 11, 16, 14, 30) / 1000);

// A walk that ends `change` percent away from where it began.
function walk(count, step, first, change, wobble) {
  return Array.from({ length: count }, (_, i) => {
    const trend = first * (1 + ((change / 100) * i) / Math.max(count - 1, 1));
    return { t: START + i * step, c: +(trend + Math.sin(i * 0.9) * wobble).toFixed(4) };
  });
}

export const PICTURE_LOGO =
  '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" rx="14" fill="#111827"/><circle cx="32" cy="34" r="16" fill="#f9fafb"/></svg>';

export const FINANCE = {
  risingStock: {
    type: "finance_chart",
    symbol: "NASDAQ:AAPL",
    display_name: "Apple Inc.",
    asset_class: "stock",
    provider: "yfinance",
    range_label: "Today",
    currency: "USD",
    last_price: 231.47,
    pct_change: 1.24,
    as_of_unix: START + 77 * 300,
    logo_url: "https://logos.example.com/apple.svg",
    market_status: "Open",
    session_hint: "Regular session, prices delayed 15 minutes",
    series: walk(78, 300, 228.64, 1.24, 0.35),
  },
  fallingCoin: {
    type: "finance_chart",
    symbol: "BINANCE:ETHUSDT",
    display_name: "Ethereum",
    asset_class: "crypto",
    provider: "binance",
    range_label: "1M",
    currency: "USDT",
    last_price: 3012.5,
    pct_change: -8.42,
    as_of_unix: START,
    logo_url: "https://logos.example.com/missing.png",
    market_status: "",
    session_hint: null,
    series: walk(30, DAY, 3290, -8.42, 40),
  },
  onePoint: {
    type: "finance_chart",
    symbol: "VWRL",
    display_name: "Vanguard FTSE All-World",
    asset_class: "fund",
    provider: "alphavantage",
    range_label: "1D",
    currency: "GBP",
    last_price: 98.1234,
    pct_change: 0,
    series: [{ t: START, c: 98.1234 }],
  },
  emptySeries: {
    type: "finance_chart",
    symbol: "XYZ",
    provider: "",
    range_label: "5D",
    series: [],
  },
  sameName: {
    type: "finance_chart",
    symbol: "spy",
    display_name: "SPY",
    asset_class: "",
    provider: "kraken",
    range_label: "1Y",
    currency: "USD",
    last_price: 512.3,
    pct_change: null,
    series: walk(12, 30 * DAY, 420, 22, 6),
  },
};

const pad = (n) => String(n).padStart(2, "0");
const localText = (date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:00`;
const dateText = (date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

// Hours from `first` on, one an hour, as local date-time texts.
export function hoursFrom(first, count, codeOf = () => 2) {
  return Array.from({ length: count }, (_, i) => {
    const at = new Date(first.getTime() + i * 3_600_000);
    return {
      time: localText(at),
      temperature_c: 14 + Math.round(6 * Math.sin(i / 4)),
      weather_code: codeOf(i),
      precipitation_probability_pct: (i * 7) % 60,
    };
  });
}

export function daysFrom(first, count, codes = [0, 2, 61, 3, 95, 71, 45]) {
  return Array.from({ length: count }, (_, i) => {
    const at = new Date(first.getFullYear(), first.getMonth(), first.getDate() + i, 12);
    return {
      date: dateText(at),
      temperature_max_c: 18 + (i % 3),
      temperature_min_c: 9 + (i % 2),
      weather_code: codes[i % codes.length],
      precipitation_probability_max_pct: 20,
      uv_index_max: i === 0 ? 4.26 : 2,
      sunrise: null,
      sunset: null,
    };
  });
}

const base = {
  type: "weather",
  latitude: 38.72,
  longitude: -9.14,
  provider: "open_meteo",
  attribution_url: "https://open-meteo.com/",
  apparent_temp_c: 19.2,
  current_relative_humidity_pct: 64,
  wind_speed_kmh: 18.5,
  wind_gusts_kmh: 35.4,
  precip_probability_pct: 10,
  daily_high_c: 23.4,
  daily_low_c: 14.1,
};

// The hour texts of `as_of` and the strips, from a fixed afternoon.
const AFTERNOON = new Date(2026, 11, 17, 14);

export const WEATHER = {
  day: {
    ...base,
    location_label: "Lisbon, Portugal",
    timezone: "Europe/Lisbon",
    current_temp_c: 21.6,
    current_code: 1,
    current_summary: "Partly cloudy",
    current_is_day: true,
    current_precipitation_mm: 0,
    as_of: localText(AFTERNOON),
    hourly_forecast: hoursFrom(new Date(AFTERNOON.getTime() - 3 * 3_600_000), 24, (i) =>
      i < 8 ? 1 : 2,
    ),
    daily_forecast: daysFrom(AFTERNOON, 7),
  },
  night: {
    ...base,
    location_label: "Reykjavík, Iceland",
    timezone: "Atlantic/Reykjavik",
    current_temp_c: -2.4,
    apparent_temp_c: -7.8,
    current_code: 2,
    current_summary: "Cloudy",
    current_is_day: false,
    as_of: localText(new Date(2026, 11, 17, 22)),
    hourly_forecast: hoursFrom(new Date(2026, 11, 17, 22), 10, () => 3),
    daily_forecast: daysFrom(AFTERNOON, 2, [3, 71]),
  },
  storm: {
    ...base,
    location_label: "Miami, Florida",
    current_temp_c: 29.1,
    current_code: 95,
    current_summary: "Thunderstorm",
    current_is_day: true,
    current_precipitation_mm: 12.7,
    precip_probability_pct: 90,
    wind_gusts_kmh: null,
    daily_forecast: [],
    as_of: null,
    timezone: "America/New_York",
    // No as_of: the hours from the present moment on stay.
    hourly_forecast: hoursFrom(new Date(Date.now() - 5 * 3_600_000), 30, () => 95),
  },
  fog: {
    ...base,
    location_label: "San Francisco, California",
    timezone: "America/Los_Angeles",
    current_temp_c: 12.2,
    current_code: 45,
    current_summary: null,
    current_is_day: true,
    precip_probability_pct: null,
    daily_high_c: null,
    as_of: null,
    // Whole hours from two hours on: all six are still ahead when the card is drawn, even when
    // the run crosses the hour after these fixtures were made.
    hourly_forecast: hoursFrom(new Date(Date.now() + 2 * 3_600_000), 6, () => 45),
    daily_forecast: daysFrom(AFTERNOON, 1),
  },
};
