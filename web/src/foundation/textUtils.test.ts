import { describe, expect, it } from "vitest";

import {
  cleanTagColors,
  countTags,
  dominantTagColor,
  extendWordRange,
  filterNotes,
  hashTagColor,
  keepsTagColor,
  levelFromAmplitude,
  listeningWords,
  matchTag,
  mergeTagCounts,
  normalizeTag,
  pickTagColor,
  recentMetaLine,
  relativeTime,
  retentionLabel,
  retentionOf,
  summaryMarkupPattern,
  tagColorId,
  tagHex,
  wordsInRange,
} from "./textUtils";

describe("tags", () => {
  it.each([
    ['"category: work items."', "Work items"],
    ["CATEGORY:   `'travel'`!", "Travel"],
    ["first line\nsecond line", "First line"],
    ["  many    spaces\there ", "Many spaces here"],
    ["x".repeat(40), "X" + "x".repeat(31)],
    ["a".repeat(31) + " b", "A" + "a".repeat(30)],
    [42, ""],
    ['""', ""],
  ])("normalizeTag(%j) is %j", (input, expected) => {
    expect(normalizeTag(input)).toBe(expected);
  });

  it.each([
    ["meeting", ["Meetings"], "Meetings"],
    ["Mee", ["Meetings"], "Mee"],
    ["WORKS", ["work"], "work"],
    ["", ["Work"], ""],
  ])("matchTag(%j, %j) is %j", (text, vocabulary, expected) => {
    expect(matchTag(text, vocabulary)).toBe(expected);
  });

  const notes = [
    { category: "Work", color: "blue" },
    { category: " Work ", color: "blue" },
    { category: "Work", color: "green" },
    { category: "Home", color: "teal" },
    { category: "Home" },
    { category: "Ideas" },
    { category: "" },
    {},
  ];

  it("counts trimmed categories, most used first, ties by name", () => {
    expect(countTags(notes)).toEqual([
      { name: "Work", count: 3 },
      { name: "Home", count: 2 },
      { name: "Ideas", count: 1 },
    ]);
  });

  it("merges counts by lower-cased name, keeping the first spelling", () => {
    expect(
      mergeTagCounts(
        [
          { name: "Work", count: 1 },
          { name: " ", count: 9 },
        ],
        [
          { name: "work ", count: 2 },
          { name: "Alpha", count: 3 },
        ],
      ),
    ).toEqual(
      [
        { name: "Work", count: 3 },
        { name: "Alpha", count: 3 },
      ].sort((a, b) => a.name.localeCompare(b.name)),
    );
  });

  it("takes the dominant colour among palette colours, ties to the earlier entry", () => {
    expect(dominantTagColor(notes, "Work")).toBe("blue");
    expect(dominantTagColor(notes, "Home")).toBeUndefined();
    expect(
      dominantTagColor(
        [
          { category: "T", color: "green" },
          { category: "T", color: "orange" },
        ],
        "T",
      ),
    ).toBe("orange");
  });

  it("gives a new tag the colour fewest other tags use", () => {
    expect(pickTagColor("Fresh", [])).toBe("yellow");
    expect(pickTagColor("Ideas", notes)).toBe("yellow");
    const colourful = [
      { category: "A", color: "yellow" },
      { category: "B", color: "orange" },
      { category: "C", color: "yellow" },
      { category: "New" },
    ];
    expect(pickTagColor("New", colourful)).toBe("pink");
    expect(pickTagColor(" ", colourful)).toBeUndefined();
    expect(pickTagColor("Work", notes)).toBe("blue");
  });

  it("tells whether a note keeps its colour", () => {
    const odd = { category: "Work", color: "green" };
    const list = [{ category: "Work", color: "blue" }, { category: "Work", color: "blue" }, odd];
    expect(keepsTagColor({ category: "Work" }, list)).toBe(true);
    expect(keepsTagColor({ color: "blue" }, list)).toBe(false);
    expect(keepsTagColor(list[0], list)).toBe(true);
    expect(keepsTagColor(odd, list)).toBe(false);
  });

  it("filters by selected categories and a query over title, body and category", () => {
    const items = [
      { title: "Plan", body: "Ship it", category: "Work" },
      { title: "Milk", body: "and eggs", category: "Home" },
      { title: "Loose", body: "no tag" },
    ];
    expect(filterNotes(items, "  ", new Set())).toEqual(items);
    expect(filterNotes(items, "SHIP", new Set())).toEqual([items[0]]);
    expect(filterNotes(items, "home", new Set())).toEqual([items[1]]);
    expect(filterNotes(items, "", new Set([""]))).toEqual([items[2]]);
    expect(filterNotes(items, "eggs", new Set(["Work"]))).toEqual([]);
  });

  it("cleans stored tag colours", () => {
    expect(cleanTagColors({ work: "teal", home: "green" })).toEqual({ home: "green" });
    expect(cleanTagColors(["blue"])).toEqual({});
    expect(cleanTagColors(null)).toEqual({});
  });

  // An independent reckoning in exact integers.
  const reference = (tag: string) => {
    let h = 0n;
    for (const ch of tag.trim().toLowerCase()) h = (31n * h + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    return ["yellow", "orange", "pink", "purple", "blue", "green"][Number(h % 6n)];
  };

  it.each([
    ["a", "orange"],
    ["ab", "purple"],
    [" AB ", "purple"],
    // One code unit per character: the first of the surrogate pair, not both.
    ["\u{1F389}", "yellow"],
    [
      "a long tag that overflows thirty-two bits",
      reference("a long tag that overflows thirty-two bits"),
    ],
  ])("hashTagColor(%j) is %j", (tag, id) => {
    expect(hashTagColor(tag)).toBe(id);
  });

  it.each([
    ["work", { work: "teal" }, [], hashTagColor("work")],
    ["Work", { work: "green" }, [], "green"],
    ["Standup", {}, [], hashTagColor("Standup")],
    ["ideas", {}, [{ category: "Ideas" }], "yellow"],
  ])("tagColorId(%j) follows picks, then note colours, then the hash", (tag, colors, list, id) => {
    expect(tagColorId(tag, colors, list)).toBe(id);
  });

  it("gives each palette id its hex and anything else yellow", () => {
    expect(tagHex("blue")).toBe("#78b9ff");
    expect(tagHex("teal")).toBe("#f4d35e");
  });
});

describe("listening words", () => {
  const entry = (i: number, word = `w${i}`) => ({
    id: `id${i}`,
    word,
    updatedAt: `2025-01-${String(i).padStart(2, "0")}T00:00:00Z`,
  });

  it("takes the 50 newest typed words first", () => {
    const entries = Array.from({ length: 60 }, (_, i) => entry(i + 1));
    const taken = listeningWords(entries, ["id60", "id59"]);
    expect(taken).toHaveLength(50);
    expect(taken[0].id).toBe("id58");
    expect(taken.map((e) => e.id)).not.toContain("id60");
  });

  it("skips long, blank and repeated words; the newer spelling wins", () => {
    const taken = listeningWords(
      [
        entry(1, "foo"),
        entry(2, "Foo"),
        entry(3, "x".repeat(21)),
        entry(4, "  "),
        entry(5, "é".repeat(20)),
      ],
      [],
    );
    expect(taken.map((e) => e.word)).toEqual(["é".repeat(20), "Foo"]);
  });
});

describe("recent dictations", () => {
  it.each([
    ["off", "off"],
    ["1h", "1h"],
    ["7d", "7d"],
    ["2h", "24h"],
    [null, "24h"],
  ])("retentionOf(%j) is %j", (value, expected) => expect(retentionOf(value)).toBe(expected));

  it.each([
    ["1h", "1 hour"],
    ["7d", "7 days"],
    ["24h", "24 hours"],
    ["off", "24 hours"],
  ] as const)("retentionLabel(%j) is %j", (value, label) =>
    expect(retentionLabel(value)).toBe(label),
  );

  const now = new Date(2025, 4, 20, 12, 0, 0).getTime();
  const minutes = (n: number) => now - n * 60_000;
  it.each([
    [now + 60_000, "Just now"],
    [minutes(0.5), "Just now"],
    [minutes(59), "59 min ago"],
    [minutes(61), "1 hr ago"],
    [minutes(1439), "23 hr ago"],
    [new Date(2025, 4, 19, 0, 30).getTime(), "Yesterday"],
    [new Date(2025, 4, 10, 9, 0).getTime(), "May 10"],
  ])("relativeTime(%d) is %j", (t, text) => {
    expect(relativeTime(t, now, "en-US")).toBe(text);
  });

  it.each([
    [
      { pasted: true, appName: "Slack", reason: null, mode: "translate" },
      "Slack · 5 min ago · Translated",
    ],
    [
      { pasted: false, appName: "Slack", reason: "No text field", mode: "translate" },
      "No text field · 5 min ago",
    ],
    [{ pasted: true, appName: null, reason: null, mode: "dictation" }, "5 min ago"],
  ])("recentMetaLine of %j", (record, line) => {
    expect(recentMetaLine({ ...record, createdAtMs: minutes(5) }, now, "en-US")).toBe(line);
  });
});

describe("word ranges", () => {
  it.each([
    [null, 3, { start: 3, end: 3 }],
    [{ start: 2, end: 2 }, 5, { start: 2, end: 5 }],
    [{ start: 2, end: 2 }, 6, { start: 6, end: 6 }],
    [{ start: 2, end: 4 }, 3, { start: 3, end: 3 }],
    [{ start: 4, end: 5 }, 2, { start: 2, end: 5 }],
  ])("extendWordRange(%j, %d)", (range, i, expected) => {
    expect(extendWordRange(range, i)).toEqual(expected);
  });

  it.each([
    ["Hello, world!", { start: 0, end: 1 }, "Hello world"],
    ["  «Bonjour»  — mes   amis… ", { start: 0, end: 3 }, "Bonjour mes amis"],
    ["one two", { start: 5, end: 6 }, ""],
  ])("wordsInRange(%j, %j)", (text, range, words) => {
    expect(wordsInRange(text, range)).toBe(words);
  });
});

describe("meter and markup", () => {
  it.each([
    [1, 1],
    [0.1, 34 / 48],
    [0.001, 0],
    [0, 0],
    [-1, 0],
  ])("levelFromAmplitude(%d)", (amplitude, level) => {
    expect(levelFromAmplitude(amplitude)).toBeCloseTo(level, 10);
  });

  it("finds speaker references, citations and bold runs", () => {
    const text = "{s12} said [1, 2,3] and **this** but not {s1234} or [a] or **";
    const found = [...text.matchAll(summaryMarkupPattern())].map((m) => m[0]);
    expect(found).toEqual(["{s12}", "[1, 2,3]", "**this**"]);
    const [speaker] = text.matchAll(summaryMarkupPattern());
    expect(speaker[1]).toBe("s12");
  });
});
