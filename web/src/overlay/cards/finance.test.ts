import { describe, expect, it } from "vitest";

import {
  assetClassLabel,
  changeLabel,
  changeText,
  changeTone,
  chartGeometry,
  initials,
  isIntraday,
  priceText,
  providerLabel,
  timeLabelIndexes,
  usableLogo,
} from "./finance";

const L = "en-US";
const series = (...prices: number[]) => prices.map((c, i) => ({ t: 1_700_000_000 + i * 60, c }));

describe("priceText", () => {
  it.each([
    ["two digits from 100 up", 123.456, "USD", "$123.46"],
    ["four digits below 100", 1.23456, "USD", "$1.2346"],
    ["a code that is not three characters is US dollars", 1.5, "USDT", "$1.50"],
    ["no code is US dollars", 2500, null, "$2,500.00"],
    ["an empty code is US dollars", 2500, "  ", "$2,500.00"],
    ["another currency", 99.5, " EUR ", "€99.50"],
    ["a code the platform rejects falls back to two decimals", 1.23456, "1$%", "1.23"],
    ["null", null, "USD", "—"],
    ["not a number", Number.NaN, "USD", "—"],
  ])("%s", (_, value, currency, expected) => {
    expect(priceText(value, currency, L)).toBe(expected);
  });
});

describe("head labels", () => {
  it.each([
    ["binance", "Binance"],
    [" binance_us ", "Binance US"],
    ["alphavantage", "Alpha Vantage"],
    ["coingecko", "CoinGecko"],
    ["yfinance", "Yahoo Finance"],
    ["kraken", "kraken"],
    ["  ", "—"],
  ])("provider %j is %j", (provider, expected) => {
    expect(providerLabel(provider)).toBe(expected);
  });

  it.each([
    ["stock", "Stock"],
    [" cRYPTO ", "Crypto"],
    ["", "Asset"],
  ])("asset class %j is %j", (assetClass, expected) => {
    expect(assetClassLabel(assetClass)).toBe(expected);
  });

  it.each([
    ["BINANCE:BTCUSDT", "Bitcoin", "BT"],
    ["ethbusd", "Ether", "ET"],
    ["NASDAQ:A", "Agilent", "A"],
    ["BRK.B", "Berkshire", "BR"],
    ["USDT", "Tether dollar", "TE"],
    ["", "apple inc", "AP"],
    ["", "", "?"],
    [":", "…", "?"],
  ])("initials of %j titled %j are %j", (symbol, title, expected) => {
    expect(initials(symbol, title)).toBe(expected);
  });

  it.each([
    ["https://logo.example.com/a.png", "https://logo.example.com/a.png"],
    ["  HTTPS://logo.example.com/a.png ", "HTTPS://logo.example.com/a.png"],
    ["http://logo.example.com/a.png", null],
    ["data:image/png;base64,AAAA", null],
    [null, null],
  ])("logo %j is used as %j", (url, expected) => {
    expect(usableLogo(url)).toBe(expected);
  });

  it.each([
    [1.234, "up", "+1.23%", "Up 1.23 percent"],
    [0, "up", "+0.00%", "Up 0.00 percent"],
    [-2.5, "down", "-2.50%", "Down 2.50 percent"],
    [null, "none", "1M", "Price chart"],
  ] as const)("change %j", (pct, tone, text, label) => {
    expect([changeTone(pct), changeText(pct, "1M"), changeLabel(pct)]).toEqual([tone, text, label]);
  });

  it.each([
    ["5m", true],
    ["Last 15M", true],
    ["30m bars", true],
    ["1h", true],
    ["24h", true],
    ["Today", true],
    ["prior session", true],
    ["Prior session close", true],
    ["1D", false],
    ["5D", false],
    ["1M", false],
    ["1Y", false],
    ["since today", false],
    ["", false],
  ])("range %j is intraday: %j", (range, expected) => {
    expect(isIntraday(range)).toBe(expected);
  });
});

describe("chartGeometry", () => {
  it("draws nothing without points", () => {
    expect(chartGeometry([], "USD", L)).toEqual({ kind: "empty" });
  });

  it("puts one point in the middle with the reference line mid-plot", () => {
    expect(chartGeometry(series(5), "USD", L)).toEqual({
      kind: "single",
      referenceY: 61,
      point: { x: 151.25, y: 106 },
    });
  });

  it("joins two points with a straight segment and closes the area at the plot bottom", () => {
    const chart = chartGeometry(series(1, 3), "USD", L);
    expect(chart).toMatchObject({
      kind: "line",
      line: "M 3.00 106.00 L 299.50 16.00",
      area: "M 3.00 106.00 L 299.50 16.00 L 299.50 106.00 L 3.00 106.00 Z",
      referenceY: 61,
      priceLabels: [],
      timeLabels: [
        { index: 0, x: 3, align: "start" },
        { index: 1, x: 299.5, align: "end" },
      ],
    });
  });

  it("curves through three points with control points a tenth of the neighbours' reach", () => {
    const chart = chartGeometry(series(1, 3, 2), "USD", L);
    expect(chart.kind === "line" && chart.line).toBe(
      "M 3.00 106.00 C 17.82 97.00, 121.60 20.50, 151.25 16.00 C 180.90 11.50, 284.68 56.50, 299.50 61.00",
    );
    expect(chart).toMatchObject({ priceLabels: [], timeLabels: [{ index: 0 }, {}, { index: 2 }] });
  });

  it("puts the reference line at the price 0 when the series spans it", () => {
    expect(chartGeometry(series(-1, 3), "USD", L)).toMatchObject({ referenceY: 83.5 });
    expect(chartGeometry(series(0, 4, 2), "USD", L)).toMatchObject({ referenceY: 106 });
  });

  it("labels prices from four points on, the longest label setting the column", () => {
    const chart = chartGeometry(series(10, 20, 15, 30, 25), "USD", L);
    expect(chart).toMatchObject({
      kind: "line",
      points: [{ x: 3, y: 106 }, {}, {}, {}, { x: 299.5, y: 38.5 }],
      priceLabels: [
        { text: "$30.00", y: 16, opacity: 0.72 },
        { text: "$23.3333", y: 46, opacity: 0.62 },
        { text: "$16.6667", y: 76, opacity: 0.62 },
        { text: "$10.00", y: 106, opacity: 0.72 },
      ],
      labelChars: 8,
    });
    expect(chartGeometry(series(1, 2, 3, 4), "USD", L)).toMatchObject({ labelChars: 6 });
  });

  it("gives a flat series of four points no price labels", () => {
    expect(chartGeometry(series(7, 7, 7, 7), "USD", L)).toMatchObject({
      priceLabels: [],
      points: [{ y: 106 }, { y: 106 }, { y: 106 }, { y: 106 }],
    });
  });

  it.each([
    [1, [0]],
    [5, [0, 1, 2, 3, 4]],
    [10, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [11, [0, 2, 3, 5, 7, 8, 10]],
    [45, [0, 7, 15, 22, 29, 37, 44]],
    [46, [0, 9, 18, 27, 36, 45]],
  ])("labels the time axis of %i points at %j", (n, expected) => {
    expect(timeLabelIndexes(n)).toEqual(expected);
  });

  it("aligns the first time label left, the last right and the rest centred", () => {
    const chart = chartGeometry(series(...Array.from({ length: 46 }, (_, i) => i)), "USD", L);
    expect(chart.kind === "line" && chart.timeLabels.map((label) => label.align)).toEqual([
      "start",
      "middle",
      "middle",
      "middle",
      "middle",
      "end",
    ]);
  });
});
