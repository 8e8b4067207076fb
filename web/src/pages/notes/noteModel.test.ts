import { describe, expect, it } from "vitest";

import { readLocalNotes } from "../../foundation/settings/normalize";
import {
  type Note,
  ageGroup,
  filterNotes,
  groupNotes,
  isDirty,
  notePlainText,
  pageDate,
  titleFromBody,
  wordCountText,
} from "./noteModel";

// A fixed zone with a summer-time change, so local days are the same on every machine.
process.env.TZ = "Europe/Berlin";

const note = (id: string, updatedAt: string, extra: Partial<Note> = {}): Note => ({
  id,
  title: "",
  body: "",
  updatedAt,
  ...extra,
});

describe("titleFromBody", () => {
  it.each([
    ["# Title", "Title"],
    ["### Deep heading\nmore", "Deep heading"],
    ["- **bold** item", "bold item"],
    ["* _soft_ point", "soft point"],
    ["1. x", "x"],
    ["12. twelfth", "twelfth"],
    ["\n\n   \nFirst real line\nsecond", "First real line"],
    ["**__**", "Untitled note"],
    ["#  Spaced heading", "Spaced heading"],
    ["", "Untitled note"],
    ["a".repeat(48), "a".repeat(48)],
    ["a".repeat(49), `${"a".repeat(45)}…`],
    ["#hashtag stays", "#hashtag stays"],
  ])("%j gives %j", (body, title) => {
    expect(titleFromBody(body)).toBe(title);
  });
});

describe("notePlainText", () => {
  it.each([
    ["# Heading\n\nSome **bold** and *italic* text", "Heading Some bold and italic text"],
    ["- one\n- two\n  1. three", "one two three"],
    ["  spaced\t\tout  \n\n", "spaced out"],
    ["__under__ and _soft_", "under and soft"],
    ["", ""],
  ])("%j gives %j", (body, plain) => {
    expect(notePlainText(body)).toBe(plain);
  });

  it.each([
    [0, "0 words"],
    [1, "1 word"],
    [2, "2 words"],
  ])("%i words read %j", (n, text) => {
    expect(wordCountText(n)).toBe(text);
  });
});

describe("age groups by local calendar day", () => {
  const now = new Date(2026, 5, 15, 0, 5); // five past midnight, 15 June
  it.each([
    [new Date(2026, 5, 15, 0, 1), "Today"],
    [new Date(2026, 5, 16, 9, 0), "Today"], // a clock ahead of this one
    [new Date(2026, 5, 14, 23, 59), "Yesterday"], // six minutes ago, across midnight
    [new Date(2026, 5, 14, 0, 0), "Yesterday"],
    [new Date(2026, 5, 13, 23, 59), "Previous 7 days"],
    [new Date(2026, 5, 9, 12, 0), "Previous 7 days"], // 6 days
    [new Date(2026, 5, 8, 12, 0), "Previous 30 days"], // 7 days
    [new Date(2026, 4, 17, 12, 0), "Previous 30 days"], // 29 days
    [new Date(2026, 4, 16, 12, 0), "May 2026"], // 30 days
    [new Date(2025, 11, 1, 12, 0), "December 2025"],
  ])("%s is %j", (then, group) => {
    expect(ageGroup(then.toISOString(), now, "en-US")).toBe(group);
  });

  it("counts a 23-hour day across the clock change as one day", () => {
    const after = new Date(2026, 2, 30, 0, 30);
    expect(ageGroup(new Date(2026, 2, 29, 0, 30).toISOString(), after, "en-US")).toBe("Yesterday");
    expect(ageGroup(new Date(2026, 2, 23, 0, 30).toISOString(), after, "en-US")).toBe(
      "Previous 30 days",
    );
  });

  it("says New note for a note not saved yet", () => {
    expect(pageDate(undefined)).toBe("New note");
  });
});

describe("the stored list", () => {
  it("drops notes without an id, a body or updatedAt, and sorts newest first", () => {
    const read = readLocalNotes([
      { id: "a", body: "A", updatedAt: "2026-01-01T00:00:00.000Z" },
      { id: "b", body: "B" },
      { id: "c", body: 3, updatedAt: "2026-01-01T00:00:00.000Z" },
      { body: "D", updatedAt: "2026-01-01T00:00:00.000Z" },
      { id: "e", title: "E", body: "", updatedAt: "2026-03-01T00:00:00.000Z" },
      "f",
    ]);
    expect(read.map((n) => n.id)).toEqual(["e", "a"]);
    expect(read[1].title).toBe("");
  });
});

describe("filtering and grouping", () => {
  const now = new Date(2026, 5, 15, 12, 0);
  const notes = [
    note("1", new Date(2026, 5, 15, 11).toISOString(), { body: "Groceries", category: "Home" }),
    note("2", new Date(2026, 5, 14, 11).toISOString(), { body: "Standup", category: "Work" }),
    note("3", new Date(2026, 5, 15, 9).toISOString(), { body: "Idea" }),
    note("4", new Date(2026, 3, 1).toISOString(), {
      title: "Old plan",
      body: "x",
      category: "work",
    }),
  ];

  it.each([
    ["", { kind: "all" } as const, ["1", "2", "3", "4"]],
    ["", { kind: "untagged" } as const, ["3"]],
    ["", { kind: "tag", name: "Work" } as const, ["2"]],
    ["plan", { kind: "all" } as const, ["4"]],
    ["home", { kind: "all" } as const, ["1"]],
    ["idea", { kind: "tag", name: "Work" } as const, []],
  ])("search %j with %j keeps %j", (query, filter, ids) => {
    expect(filterNotes(notes, query, filter).map((n) => n.id)).toEqual(ids);
  });

  it("groups by first appearance and keeps the order inside a group", () => {
    const groups = groupNotes(notes, now, "en-US");
    expect(groups.map((g) => [g.label, g.notes.map((n) => n.id)])).toEqual([
      ["Today", ["1", "3"]],
      ["Yesterday", ["2"]],
      ["April 2026", ["4"]],
    ]);
  });
});

describe("isDirty", () => {
  const saved = note("1", "2026-01-01T00:00:00.000Z", { title: "T", body: "B", category: "Work" });
  it.each([
    [{ title: "T", body: "B", category: "Work", color: "" }, saved, false],
    [{ title: "T", body: "B", category: " work ", color: "" }, saved, false],
    [{ title: "T", body: "B", category: "work.", color: "" }, saved, false],
    [{ title: "T", body: "B", category: "Home", color: "" }, saved, true],
    [{ title: "T", body: "B", category: "Work", color: "blue" }, saved, true],
    [{ title: "T2", body: "B", category: "Work", color: "" }, saved, true],
    [{ title: "", body: "", category: "", color: "" }, undefined, false],
    [{ title: "x", body: "", category: "", color: "" }, undefined, true],
  ])("%j against %j is %s", (draft, against, dirty) => {
    expect(isDirty(draft, against)).toBe(dirty);
  });
});
