import { describe, expect, it } from "vitest";

import {
  GROUNDING_REDIRECT_HOST,
  conversationOf,
  firstAnswerLine,
  hotkeyLabels,
  newTurnId,
  popoverPlacement,
  questionHeadingSize,
  safeImageSrc,
  safeLinkHref,
  siteColor,
  siteName,
  sourceCountText,
  sourcesOf,
} from "./answerParts";
import type { AnswerTurn, Citation } from "./overlayModel";

const turn = (
  userText: string,
  text: string,
  citations: Citation[] = [],
  sourceUrl: string | null = null,
): AnswerTurn => ({
  turnId: "1-aaaaaa",
  userText,
  assistant: { text, sourceUrl, citations, cards: [] },
});

describe("the conversation for the core", () => {
  it("has a user turn only for asked questions, then each answer", () => {
    expect(
      conversationOf([
        turn("Weather?", "Sunny."),
        turn("", "Pasted note"),
        turn("And tomorrow?", "Rain."),
      ]),
    ).toEqual([
      { role: "user", text: "Weather?" },
      { role: "assistant", text: "Sunny." },
      { role: "assistant", text: "Pasted note" },
      { role: "user", text: "And tomorrow?" },
      { role: "assistant", text: "Rain." },
    ]);
  });

  it("turn ids are the time, a hyphen and six base-36 characters", () => {
    expect(newTurnId(1700000000123, () => 0.999)).toBe("1700000000123-zzzzzz");
    expect(newTurnId()).toMatch(/^\d+-[0-9a-z]{6}$/);
  });
});

describe("firstAnswerLine", () => {
  it.each([
    ["", ""],
    ["\n  \n", ""],
    ["## **Sunny** and _mild_", "Sunny and mild"],
    ["\n\n> - 1. `code` ~~gone~~", "code gone"],
    ["12) See [the forecast](https://x.example/a) now", "See the forecast now"],
    ["***\n+ second line", "second line"],
    ["-\n#\nReal text", "Real text"],
  ])("%j gives %j", (text, expected) => {
    expect(firstAnswerLine(text)).toBe(expected);
  });
});

describe("HotkeyKeys labels", () => {
  it.each([
    ["Control+Alt+Shift+Space", "windows", ["Ctrl", "Alt", "Shift", "Space"]],
    ["CommandLeft+OptionRight+CapsLock", "windows", ["L Win", "R Alt", "Caps Lock"]],
    ["Command+CommandLeft+CommandRight+Fn", "linux", ["Super", "L Super", "R Super", "Fn"]],
    ["ControlLeft++ShiftRight+K+", "linux", ["L Ctrl", "R Shift", "K"]],
    ["", "linux", []],
    ["constructor+toString", "windows", ["constructor", "toString"]],
  ])("%s on %s", (hotkey, platform, expected) => {
    expect(hotkeyLabels(hotkey, platform)).toEqual(expected);
  });
});

describe("SiteAvatar", () => {
  // Colours worked out by hand from h = h·31 + code, unsigned 32-bit, then h mod 6.
  it.each([
    ["example.com", "example", "#FF8A8A"],
    ["news.example.com", "example", "#FF8A8A"],
    ["bbc.co.uk", "bbc", "#B59CFF"],
    ["www.bbc.co.uk", "bbc", "#B59CFF"],
    ["shop.example.de", "example", "#FF8A8A"],
    ["maps.google.com.au", "google", "#B59CFF"],
    ["a.b.example.org", "example", "#FF8A8A"],
    ["localhost", "localhost", "#B59CFF"],
  ])("%s is named %s in %s", (host, name, colour) => {
    expect(siteName(host)).toBe(name);
    expect(siteColor(siteName(host))).toBe(colour);
  });

  it("wraps the hash as an unsigned 32-bit number", () => {
    // 2697132306 after wrapping; without the wrap the sum leaves the safe integers.
    expect(siteColor("wikipedia-encyclopedia-of-everything")).toBe("#7CC4FF");
  });
});

describe("sources", () => {
  const redirect = `https://${GROUNDING_REDIRECT_HOST}/grounding-api-redirect/AbC`;
  const deep = `https://sub.${GROUNDING_REDIRECT_HOST}/r/1`;
  it.each([
    ["no citations and no source", turn("q", "a"), []],
    [
      "the source URL alone",
      turn("q", "a", [], "https://www.example.com/"),
      [
        {
          url: "https://www.example.com/",
          host: "example.com",
          title: "example.com",
          detail: "example.com",
        },
      ],
    ],
    [
      "citations win over the source URL; the detail has the path without its slash",
      turn(
        "q",
        "a",
        [{ url: "https://docs.example.org/guide/start/", title: "  Guide  " }],
        "https://x.example/",
      ),
      [
        {
          url: "https://docs.example.org/guide/start/",
          host: "docs.example.org",
          title: "Guide",
          detail: "docs.example.org/guide/start",
        },
      ],
    ],
    [
      "a long detail is cut to 47 characters and an ellipsis",
      turn("q", "a", [{ url: "https://example.com/" + "p".repeat(40), title: null }]),
      [
        {
          url: "https://example.com/" + "p".repeat(40),
          host: "example.com",
          title: "example.com",
          detail: ("example.com/" + "p".repeat(40)).slice(0, 47) + "…",
        },
      ],
    ],
    [
      "a detail of exactly 48 characters stays whole",
      turn("q", "a", [{ url: "https://example.com/" + "p".repeat(36), title: null }]),
      [
        {
          url: "https://example.com/" + "p".repeat(36),
          host: "example.com",
          title: "example.com",
          detail: "example.com/" + "p".repeat(36),
        },
      ],
    ],
    [
      "redirects are named by a domain-like title and deduplicated by it",
      turn("q", "a", [
        { url: redirect, title: "WWW.Weather.COM" },
        { url: deep, title: "weather.com" },
        { url: `${redirect}2`, title: "The Weather Channel" },
      ]),
      [
        { url: redirect, host: "weather.com", title: "weather.com", detail: null },
        {
          url: `${redirect}2`,
          host: GROUNDING_REDIRECT_HOST,
          title: GROUNDING_REDIRECT_HOST,
          detail: null,
        },
      ],
    ],
    [
      "an address that does not parse shows as its text",
      turn("q", "a", [{ url: "not a url", title: null }]),
      [{ url: "not a url", host: "not a url", title: "not a url", detail: "not a url" }],
    ],
  ])("%s", (_, given, expected) => {
    expect(sourcesOf(given)).toEqual(expected);
  });

  it("three citations of one URL are one source, four different ones are four", () => {
    const same = { url: "https://example.com/a", title: "A" };
    expect(
      sourceCountText(sourcesOf(turn("q", "a", [same, same, { ...same, title: "B" }])).length),
    ).toBe("1 source");
    const four = ["a", "b", "c", "d"].map((p) => ({ url: `https://${p}.example.com/`, title: p }));
    expect(sourceCountText(sourcesOf(turn("q", "a", four)).length)).toBe("4 sources");
  });
});

describe("the sources popover", () => {
  it.each([
    // 300 - (52·2 + 20) = 176 > 8: above, its bottom 8 px over the pill's top.
    [{ left: 40, top: 300, bottom: 332 }, 2, { left: 40, bottom: 800 - 292 }],
    // 80 - (52 + 20) = 8 is not more than 8: below.
    [{ left: 40, top: 80, bottom: 112 }, 1, { left: 40, top: 120 }],
    [{ left: 12, top: 81, bottom: 113 }, 1, { left: 12, bottom: 800 - 73 }],
  ])("a pill at %o with %d sources", (pill, count, expected) => {
    expect(popoverPlacement(pill, count, 800)).toEqual(expected);
  });
});

describe("QuestionHeading sizes", () => {
  it.each([
    [90, "bottom", { fontSize: 24, lineHeight: 31 }],
    [91, "bottom", { fontSize: 20, lineHeight: 27 }],
    [180, "bottom", { fontSize: 20, lineHeight: 27 }],
    [181, "bottom", { fontSize: 17, lineHeight: 24 }],
    [90, "notch", { fontSize: 18, lineHeight: 24 }],
    [181, "notch", { fontSize: 16, lineHeight: 22 }],
  ] as const)("%d characters in the %s layout", (length, layout, expected) => {
    expect(questionHeadingSize("q".repeat(length), layout)).toEqual(expected);
  });
});

describe("addresses an answer may use", () => {
  it.each([
    ["https://example.com/a?b", "https://example.com/a?b"],
    ["http://example.com", "http://example.com/"],
    ["mailto:ada@example.com", "mailto:ada@example.com"],
    ["javascript:alert(1)", null],
    [" JavaScript:alert(1)", null],
    ["data:text/html,<script>x</script>", null],
    ["sondrel://command", null],
    ["/relative", null],
    ["", null],
  ])("link %j", (href, expected) => {
    expect(safeLinkHref(href)).toBe(expected);
  });

  it.each([
    ["https://images.example.com/a.png", "https://images.example.com/a.png"],
    ["http://127.0.0.1:8080/x.png", null],
    ["http://127.1/x.png", null],
    ["http://2130706433/x.png", null],
    ["http://localhost/x.png", null],
    ["http://app.localhost:3000/x.png", null],
    ["http://[::1]/x.png", null],
    ["http://[::ffff:127.0.0.1]/x.png", null],
    ["http://0.0.0.0/x.png", null],
    ["file:///etc/passwd", null],
    ["data:image/png;base64,AAAA", null],
    ["", null],
  ])("image %j", (src, expected) => {
    expect(safeImageSrc(src)).toBe(expected);
  });
});
