import { describe, expect, it } from "vitest";

import {
  type DictionaryEntry,
  MAX_DICTIONARY_ENTRIES,
  commitEntry,
  normalizeDictionary,
  pageList,
  rememberEntry,
  spokenForms,
  wordsLeftText,
} from "./dictionaryModel";

const fixedId = () => "minted";

describe("normalizeDictionary", () => {
  type Case = { name: string; raw: unknown; out: DictionaryEntry[] };
  const cases: Case[] = [
    { name: "not a list", raw: { word: "x" }, out: [] },
    { name: "spaces-only word dropped", raw: [{ id: "a", word: "   " }], out: [] },
    {
      name: "missing id minted",
      raw: [{ word: " Kaitlyn " }],
      out: [{ id: "minted", word: "Kaitlyn" }],
    },
    {
      name: "empty id minted",
      raw: [{ id: "", word: "Nguyen" }],
      out: [{ id: "minted", word: "Nguyen" }],
    },
    {
      name: "empty spokenAs and replacement dropped, dates kept",
      raw: [
        { id: "a", word: "Siobhan", spokenAs: "  ", replacement: "", updatedAt: "u", addedAt: "d" },
      ],
      out: [{ id: "a", word: "Siobhan", updatedAt: "u", addedAt: "d" }],
    },
    {
      name: "text fields trimmed",
      raw: [{ id: "a", word: "x", spokenAs: " ex ", replacement: " y " }],
      out: [{ id: "a", word: "x", spokenAs: "ex", replacement: "y" }],
    },
    {
      name: "non-text fields drop the item",
      raw: [
        { id: 7, word: "a" },
        { id: "b", word: 3 },
        { id: "c", word: "c", spokenAs: ["x"] },
        { id: "d", word: "d", updatedAt: 5 },
        { id: "e", word: "e", addedAt: null },
        "word",
        null,
        { id: "f", word: "kept" },
      ],
      out: [{ id: "f", word: "kept" }],
    },
  ];
  it.each(cases)("$name", ({ raw, out }) => {
    expect(normalizeDictionary(raw, fixedId)).toEqual(out);
  });
});

const entries = (count: number): DictionaryEntry[] =>
  Array.from({ length: count }, (_, i) => ({ id: `id${i}`, word: `word${i}`, updatedAt: "t0" }));

describe("commit and remember against the limits", () => {
  it("adds the 200th entry and refuses the 201st", () => {
    const at199 = commitEntry(entries(199), { id: null, word: "Last", spoken: "" }, "now", fixedId);
    expect(at199).toHaveLength(MAX_DICTIONARY_ENTRIES);
    expect(at199?.at(-1)).toEqual({ id: "minted", word: "Last", updatedAt: "now", addedAt: "now" });
    expect(commitEntry(at199!, { id: null, word: "More", spoken: "" }, "now")).toBeNull();
  });

  it("refuses remembering a new word at 200 but still remembers a present one", () => {
    const full = { entries: entries(200), rememberedIds: [] };
    expect(rememberEntry(full, { word: "New", spokenAs: "nu" }, "now")).toBeNull();
    const again = rememberEntry(full, { word: "WORD7", spokenAs: "word seven" }, "now");
    expect(again?.entryId).toBe("id7");
    expect(again?.entries[7]).toEqual({
      id: "id7",
      word: "word7",
      updatedAt: "now",
      spokenAs: "word seven",
    });
  });

  it("remembers kaitlyn onto Kaitlyn keeping its spelling, spoken form and ids", () => {
    const state = {
      entries: [{ id: "k", word: "Kaitlyn", spokenAs: "kate lin", updatedAt: "t0", addedAt: "t0" }],
      rememberedIds: ["other"],
    };
    const next = rememberEntry(state, { word: " kaitlyn ", spokenAs: "Caitlin" }, "now", fixedId);
    expect(next).toEqual({
      entries: [
        { id: "k", word: "Kaitlyn", spokenAs: "kate lin", updatedAt: "now", addedAt: "t0" },
      ],
      rememberedIds: ["other"],
      entryId: "k",
    });
  });

  it("adds a remembered word without addedAt and marks it remembered", () => {
    const next = rememberEntry(
      { entries: [], rememberedIds: [] },
      { word: "Nguyen", spokenAs: "win" },
      "now",
      fixedId,
    );
    expect(next).toEqual({
      entries: [{ id: "minted", word: "Nguyen", spokenAs: "win", updatedAt: "now" }],
      rememberedIds: ["minted"],
      entryId: "minted",
    });
    expect(
      rememberEntry({ entries: [], rememberedIds: [] }, { word: "  ", spokenAs: "" }, "now"),
    ).toBeNull();
  });

  type Edit = { name: string; word: string; spoken: string; changed: boolean };
  const edits: Edit[] = [
    { name: "unchanged", word: "Kaitlyn", spoken: "kate lin", changed: false },
    { name: "unchanged but padded", word: " Kaitlyn ", spoken: " kate lin ", changed: false },
    { name: "new spoken form", word: "Kaitlyn", spoken: "katie", changed: true },
    { name: "spoken form removed", word: "Kaitlyn", spoken: "", changed: true },
    { name: "empty word", word: " ", spoken: "x", changed: false },
  ];
  it.each(edits)("edit: $name", ({ word, spoken, changed }) => {
    const list = [
      { id: "k", word: "Kaitlyn", spokenAs: "kate lin", updatedAt: "t0", addedAt: "t0" },
    ];
    const next = commitEntry(list, { id: "k", word, spoken }, "now");
    if (!changed) return expect(next).toBeNull();
    expect(next).toHaveLength(1);
    expect(next![0]).toMatchObject({ id: "k", updatedAt: "now", addedAt: "t0" });
    expect(next![0].spokenAs).toBe(spoken.trim() || undefined);
  });
});

describe("the page list", () => {
  const list: DictionaryEntry[] = [
    { id: "1", word: "zoë", updatedAt: "2026-01-02" },
    { id: "2", word: "Émile", spokenAs: "ay meel", updatedAt: "2026-03-01" },
    { id: "3", word: "adam" },
    { id: "4", word: "Ōsaka", updatedAt: "2026-02-01" },
    { id: "5", word: "Bea", spokenAs: "bee, bay" },
  ];
  const words = (out: DictionaryEntry[]) => out.map((e) => e.word);

  it("sorts A–Z by letters only, ignoring case and accents", () => {
    expect(words(pageList(list, "", "az"))).toEqual(["adam", "Bea", "Émile", "Ōsaka", "zoë"]);
  });

  it("sorts newest first with missing dates last", () => {
    expect(words(pageList(list, "", "newest")).slice(0, 3)).toEqual(["Émile", "Ōsaka", "zoë"]);
    expect(
      words(pageList(list, "", "newest"))
        .slice(3)
        .sort(),
    ).toEqual(["Bea", "adam"]);
  });

  type Search = { query: string; out: string[] };
  const searches: Search[] = [
    { query: "  ZO ", out: ["zoë"] },
    { query: "meel", out: ["Émile"] },
    { query: "bay", out: ["Bea"] },
    { query: "xyz", out: [] },
  ];
  it.each(searches)("search $query", ({ query, out }) => {
    expect(words(pageList(list, query, "az"))).toEqual(out);
  });

  it("splits spoken forms and counts the characters left", () => {
    expect(spokenForms(" bee, , bay ,")).toEqual(["bee", "bay"]);
    expect(spokenForms(undefined)).toEqual([]);
    expect([14, 15, 20].map((n) => wordsLeftText("x".repeat(n)))).toEqual([
      null,
      "5 characters left",
      "0 characters left",
    ]);
  });
});
