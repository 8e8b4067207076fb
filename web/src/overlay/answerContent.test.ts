import { describe, expect, it } from "vitest";

import {
  WEATHER_ATTRIBUTION_URL,
  normalizeAnswerCards,
  pickThinkingWord,
  thinkingWords,
  unwrapAnswerText,
} from "./answerContent";

const envelope = (markdown: string) => JSON.stringify({ action: "answer", markdown });
const nest = (levels: number, inner: string) => {
  let text = inner;
  for (let i = 0; i < levels; i++) text = envelope(text);
  return text;
};

describe("unwrapAnswerText", () => {
  const codeBlockAnswer = "Here:\n\n```js\nconst a = 1;\n```\n  ";
  it.each([
    ["plain Markdown", "**Sunny** and mild.", "**Sunny** and mild."],
    [
      "Markdown holding a code block is left as it is, spaces too",
      codeBlockAnswer,
      codeBlockAnswer,
    ],
    ["one envelope", envelope("# Hi"), "# Hi"],
    [
      "an envelope in a json code block whose markdown is an envelope: two passes",
      "```JSON \n" + envelope(envelope("*inner*")) + "\n```",
      "*inner*",
    ],
    ["four levels all come off", nest(4, "deep"), "deep"],
    ["a fifth level stays wrapped", nest(5, "deep"), envelope("deep")],
    [
      "text is taken when markdown is missing, plain_text after it",
      JSON.stringify({ action: "paste", text: 3, plain_text: "plain" }),
      "plain",
    ],
    [
      "another action is no envelope",
      JSON.stringify({ action: "search", markdown: "x" }),
      JSON.stringify({ action: "search", markdown: "x" }),
    ],
    [
      "a truncated envelope is unwrapped with its escapes decoded",
      '{ "action" : "answer", "markdown": "Line \\"one\\"\\nTab\\there \\u00e9\\\\ \\/ end',
      'Line "one"\nTab\there é\\ / end',
    ],
    [
      "an invalid envelope loses its closing part with a source_url string",
      '{"action":"answer","markdown":"Cut\\x **here**", "source_url": "https://a.example/\\"x" }',
      "Cut\\x **here**",
    ],
    [
      "an envelope that is invalid JSON but closes with source_url null",
      '{"action":"answer","markdown":"Bad \\q escape" , "source_url" : null }',
      "Bad \\q escape",
    ],
    [
      "a truncated text ending in an escaped quote keeps it",
      '{"action":"answer","markdown":"say \\"',
      'say "',
    ],
  ])("%s", (_, text, expected) => {
    expect(unwrapAnswerText(text)).toBe(expected);
  });
});

describe("thinking words", () => {
  it("are the fifty in order", () => {
    expect(thinkingWords).toHaveLength(50);
    expect([thinkingWords[0], thinkingWords[17], thinkingWords[49]]).toEqual([
      "Pondering",
      "Reasoning",
      "Ideating",
    ]);
    expect(new Set(thinkingWords).size).toBe(50);
  });

  // Each draw takes the next value; 0.0 is "Pondering", 0.99 is "Ideating".
  const dice = (...values: number[]) => {
    let i = 0;
    return () => values[i++ % values.length];
  };
  it.each([
    ["draws again while it repeats the previous word", "Pondering", [0, 0, 0.99], "Ideating"],
    ["gives up after four more draws", "Pondering", [0, 0, 0, 0, 0, 0.99], "Pondering"],
    ["keeps a first draw that differs", "Ideating", [0], "Pondering"],
    ["takes any word without a previous one", null, [0.99], "Ideating"],
  ] as const)("%s", (_, previous, values, expected) => {
    expect(pickThinkingWord(previous, dice(...values))).toBe(expected);
  });

  it("never repeats over a seeded run", () => {
    let seed = 7;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed / 2 ** 31;
    };
    let word: string | null = null;
    for (let i = 0; i < 500; i++) {
      const next = pickThinkingWord(word, random);
      expect(next).not.toBe(word);
      word = next;
    }
  });
});

describe("normalizeAnswerCards", () => {
  it.each([
    ["not a list", { type: "notice" }, []],
    ["not objects, unknown types and untyped cards", [null, 3, "x", [], { type: "map" }, {}], []],
    ["a finance card without a symbol", [{ type: "finance_chart", series: [] }], []],
    [
      "a finance card whose series is no list",
      [{ type: "finance_chart", symbol: "A", series: {} }],
      [],
    ],
    ["a weather card without a location", [{ type: "weather", latitude: 1, longitude: 2 }], []],
    [
      "a weather card with a text latitude",
      [{ type: "weather", location_label: "Oslo", latitude: "59", longitude: 10 }],
      [],
    ],
    ["a notice without a body", [{ type: "notice", title: "T" }], []],
    ["a notice with a number title", [{ type: "notice", title: 1, body: "b" }], []],
  ])("drops %s", (_, input, expected) => {
    expect(normalizeAnswerCards(input)).toEqual(expected);
  });

  it("fills the finance card's defaults and keeps only numeric points", () => {
    const [card] = normalizeAnswerCards([
      {
        type: "finance_chart",
        symbol: "BINANCE:BTCUSDT",
        last_price: "12",
        pct_change: 1.5,
        logo_url: 5,
        series: [{ t: 1, c: 2 }, { t: "2", c: 3 }, { t: 3 }, null, { t: 4, c: 5, extra: 1 }],
      },
    ]);
    expect(card).toEqual({
      type: "finance_chart",
      symbol: "BINANCE:BTCUSDT",
      display_name: null,
      asset_class: "stock",
      provider: "",
      range_label: "",
      currency: null,
      last_price: null,
      pct_change: 1.5,
      as_of_unix: null,
      logo_url: null,
      market_status: null,
      session_hint: null,
      series: [
        { t: 1, c: 2 },
        { t: 4, c: 5 },
      ],
    });
  });

  it("fills the weather card's defaults and drops broken hours and days", () => {
    const [card] = normalizeAnswerCards([
      {
        type: "weather",
        location_label: "Oslo",
        latitude: 59.9,
        longitude: 10.7,
        current_temp_c: "cold",
        current_is_day: 1,
        wind_speed_kmh: 12,
        hourly_forecast: [
          { time: "2026-01-01T10:00", temperature_c: 3, weather_code: "x" },
          { time: 10, temperature_c: 3 },
          { time: "2026-01-01T11:00" },
        ],
        daily_forecast: [
          { date: "2026-01-01", uv_index_max: 2, sunrise: 7 },
          { temperature_max_c: 3 },
        ],
      },
    ]);
    expect(card).toMatchObject({
      provider: "open_meteo",
      attribution_url: WEATHER_ATTRIBUTION_URL,
      temperature_unit: "celsius",
      wind_speed_unit: "kmh",
      current_temp_c: null,
      current_is_day: null,
      wind_speed_kmh: 12,
      timezone: null,
      as_of: null,
      hourly_forecast: [
        {
          time: "2026-01-01T10:00",
          temperature_c: 3,
          weather_code: null,
          precipitation_probability_pct: null,
        },
      ],
      daily_forecast: [
        {
          date: "2026-01-01",
          temperature_max_c: null,
          temperature_min_c: null,
          weather_code: null,
          precipitation_probability_max_pct: null,
          uv_index_max: 2,
          sunrise: null,
          sunset: null,
        },
      ],
    });
  });

  it("keeps the order of the good cards, with the notice's severity and a bare speed test", () => {
    expect(
      normalizeAnswerCards([
        { type: "notice", title: "T", body: "B", severity: 3 },
        { type: "weather" },
        { type: "speed_test", anything: true },
        { type: "notice", title: "E", body: "", severity: "error" },
      ]),
    ).toEqual([
      { type: "notice", title: "T", body: "B", severity: "info" },
      { type: "speed_test" },
      { type: "notice", title: "E", body: "", severity: "error" },
    ]);
  });
});
