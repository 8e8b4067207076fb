import { describe, expect, it } from "vitest";

import type { Speaker } from "../foundation/core/meetingModel";
import {
  type MarkupPiece,
  answerBlocks,
  parseMarkup,
  placeCitationTooltip,
  plainMarkup,
  soleSpeaker,
} from "./markup";
import { formatClock, speakerName } from "./meetingText";

const text = (t: string): MarkupPiece => ({ kind: "text", text: t });
const cite = (...refs: number[]): MarkupPiece => ({ kind: "cite", refs });
const speaker = (id: string): MarkupPiece => ({ kind: "speaker", id });
const bold = (t: string): MarkupPiece => ({ kind: "bold", text: t });

describe("parsing the markup", () => {
  it.each<[string, MarkupPiece[]]>([
    ["We agreed to ship [3, 4]. Then", [text("We agreed to ship."), cite(3, 4), text(" Then")]],
    // Nothing before a leading citation: its full stop becomes a piece of its own before it.
    ["[12]. Next", [text("."), cite(12), text(" Next")]],
    ["[12]", [cite(12)]],
    ["[3,4 , 5]", [cite(3, 4, 5)]],
    ["[a]", [text("[a]")]],
    ["[]", [text("[]")]],
    ["[3", [text("[3")]],
    ["[3, ]", [text("[3, ]")]],
    ["**a*b**", [text("**a*b**")]],
    ["**open", [text("**open")]],
    ["**Ship** it", [bold("Ship"), text(" it")]],
    ["{s2} will send it", [speaker("s2"), text(" will send it")]],
    ["{s1234} and {s}", [text("{s1234} and {s}")]],
    ["{S1}", [text("{S1}")]],
    ["done [1]?!. next", [text("done?!."), cite(1), text(" next")]],
    // A space before the punctuation keeps it where it is; the plain form removes the space.
    ["Ship it [2] .", [text("Ship it"), cite(2), text(" .")]],
    ["a [1] [2]. b", [text("a"), cite(1), text("."), cite(2), text(" b")]],
    ["{s1}[2].", [speaker("s1"), text("."), cite(2)]],
    ["**Go** [1];", [bold("Go"), text(";"), cite(1)]],
    ["", []],
    ["<img src=x onerror=alert(1)>", [text("<img src=x onerror=alert(1)>")]],
    ["<script>alert(1)</script> [0]", [text("<script>alert(1)</script>"), cite(0)]],
  ])("%j", (input, pieces) => {
    expect(parseMarkup(input)).toEqual(pieces);
  });

  it("reads a missing text as empty", () => {
    expect(parseMarkup(undefined as unknown as string)).toEqual([]);
  });
});

describe("the plain form", () => {
  const speakers: Speaker[] = [
    { id: "s1", name: "  Ada " },
    { id: "s2", name: null },
    { id: "s3", name: "   " },
  ];
  it.each([
    ["Ship it [2] .", "Ship it."],
    ["{s2} will send it", "Speaker 2 will send it"],
    ["{s1} asked {s3}", "Ada asked Speaker 3"],
    ["{s9} agreed", "Speaker ? agreed"],
    ["  **Plan**  the   launch , then [1] go  ", "Plan the launch, then go"],
    ["Really [4] ?", "Really?"],
    ["[0]", ""],
    ["{s1} , and {s2} .", "Ada, and Speaker 2."],
  ])("%j reads %j", (input, plain) => {
    expect(plainMarkup(input, speakers)).toBe(plain);
  });

  it("names a speaker by its current name, so a rename shows without rewriting the text", () => {
    const renamed = speakers.map((s) => (s.id === "s2" ? { ...s, name: "Bo" } : s));
    expect(plainMarkup("{s2} will send it", renamed)).toBe("Bo will send it");
  });
});

describe("an owner that is one speaker", () => {
  it.each([
    ["{s1}", "s1"],
    [" {s1} ", "s1"],
    ["{s1} and Bo", null],
    ["{s1}{s2}", null],
    ["Bo", null],
    ["", null],
  ])("%j gives %j", (owner, id) => {
    expect(soleSpeaker(owner)).toBe(id);
  });
});

describe("the answer form", () => {
  it("makes lists of consecutive items and paragraphs of the other lines", () => {
    const answer = [
      "Here is what was said:",
      "- one",
      "* two",
      "• three",
      "",
      "After that",
      "  - four",
      "-five",
      "**Bold** opening line",
      "   ",
    ].join("\n");
    expect(answerBlocks(answer)).toEqual([
      { kind: "paragraph", text: "Here is what was said:" },
      { kind: "list", items: ["one", "two", "three"] },
      { kind: "paragraph", text: "After that" },
      { kind: "list", items: ["four"] },
      { kind: "paragraph", text: "-five" },
      { kind: "paragraph", text: "**Bold** opening line" },
    ]);
  });

  it("keeps a list whole across a blank line and reads Windows line ends", () => {
    expect(answerBlocks("- a\r\n\r\n- b")).toEqual([{ kind: "list", items: ["a", "b"] }]);
  });
});

describe("the citation tooltip's place", () => {
  it.each([
    ["above a button lower down", { left: 100, top: 300, bottom: 318 }, 1000, 92, 294, "above"],
    [
      "below a button 160 px from the top",
      { left: 100, top: 160, bottom: 178 },
      1000,
      92,
      184,
      "below",
    ],
    ["above from 161 px", { left: 100, top: 161, bottom: 179 }, 1000, 92, 155, "above"],
    ["below near the top edge", { left: 100, top: 4, bottom: 22 }, 1000, 92, 28, "below"],
    ["8 px in from the left edge", { left: 3, top: 300, bottom: 318 }, 1000, 8, 294, "above"],
    [
      "328 px in from the right edge",
      { left: 950, top: 300, bottom: 318 },
      1000,
      672,
      294,
      "above",
    ],
    [
      "at the left in a window narrower than it",
      { left: 150, top: 50, bottom: 68 },
      300,
      8,
      74,
      "below",
    ],
  ] as const)("%s", (_name, button, width, left, top, side) => {
    expect(placeCitationTooltip(button, width)).toEqual({ left, top, side });
  });
});

describe("clock and speaker names", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [60, "1:00"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36061, "10:01:01"],
    [-5, "0:00"],
    [Number.NaN, "0:00"],
  ])("%d s reads %s", (seconds, clock) => {
    expect(formatClock(seconds)).toBe(clock);
  });

  it.each([
    ["s1", "Ada"],
    ["s2", "Speaker 2"],
    ["s3", "Speaker 3"],
    ["nobody", "Speaker ?"],
  ])("%s is called %s", (id, name) => {
    const speakers: Speaker[] = [
      { id: "s1", name: " Ada" },
      { id: "s2", name: null },
      { id: "s3", name: "" },
    ];
    expect(speakerName(speakers, id)).toBe(name);
  });
});
