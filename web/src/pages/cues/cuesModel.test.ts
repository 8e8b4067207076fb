import { describe, expect, it } from "vitest";

import { type Cue, EMPTY_CUE_TEXT, cueIcon, isDirty, readCues, saveCue } from "./cuesModel";

const cue = (id: string, trigger: string, expansion: string, updatedAt = "t1"): Cue => ({
  id,
  trigger,
  expansion,
  updatedAt,
});

describe("cues", () => {
  it("accepts only items with four text fields, newest first", () => {
    const raw = [
      cue("a", "older", "x", "2026-01-01"),
      { id: "b", trigger: "no date", expansion: "x" },
      { id: "c", trigger: "bad", expansion: 4, updatedAt: "t" },
      null,
      cue("d", "newer", "y", "2026-02-01"),
    ];
    expect(readCues(raw).map((c) => c.id)).toEqual(["d", "a"]);
    expect(readCues("x")).toEqual([]);
  });

  it("saves trimmed, at the front, keeping the id of an edit", () => {
    const cues = [cue("a", "my email", "a@b.c", "2026-01-01")];
    const added = saveCue(
      cues,
      { id: null, trigger: "  my address \n", expansion: " 418 Hollis\nStreet \n" },
      "2026-03-01",
      () => "new",
    );
    expect(added).toEqual({
      id: "new",
      cues: [cue("new", "my address", "418 Hollis\nStreet", "2026-03-01"), cues[0]],
    });
    const edited = saveCue(
      added.cues,
      { id: "a", trigger: "my email", expansion: " a@b.c " },
      "2026-04-01",
    );
    expect(edited.cues.map((c) => [c.id, c.expansion, c.updatedAt])).toEqual([
      ["a", "a@b.c", "2026-04-01"],
      ["new", "418 Hollis\nStreet", "2026-03-01"],
    ]);
    expect(() => saveCue(cues, { id: null, trigger: " ", expansion: "x" }, "t")).toThrow(
      EMPTY_CUE_TEXT,
    );
    expect(() => saveCue(cues, { id: null, trigger: "x", expansion: "\n" }, "t")).toThrow(
      EMPTY_CUE_TEXT,
    );
  });

  type Dirty = {
    name: string;
    trigger: string;
    expansion: string;
    id: string | null;
    dirty: boolean;
  };
  const dirtyCases: Dirty[] = [
    { name: "new, empty", id: null, trigger: " ", expansion: "\n", dirty: false },
    { name: "new, typed", id: null, trigger: "x", expansion: "", dirty: true },
    { name: "edit, unchanged", id: "a", trigger: "my email", expansion: "a@b.c", dirty: false },
    {
      name: "edit, outer spaces only",
      id: "a",
      trigger: "my email",
      expansion: "a@b.c ",
      dirty: true,
    },
    { name: "edit, new trigger", id: "a", trigger: "email", expansion: "a@b.c", dirty: true },
  ];
  it.each(dirtyCases)("dirty: $name", ({ id, trigger, expansion, dirty }) => {
    expect(isDirty({ id, trigger, expansion }, [cue("a", "my email", "a@b.c")])).toBe(dirty);
  });

  it.each([
    ["My Address", "house"],
    ["back home", "house"],
    ["street name", "house"],
    ["my email", "envelope"],
    ["work e-mail", "envelope"],
    ["mail sign-off", "envelope"],
    ["running late", "clock"],
    ["what TIME", "clock"],
    ["ten minutes", "clock"],
    ["wifi", "wifi"],
    ["office wi-fi", "wifi"],
    ["router password", "wifi"],
    ["my phone number", "microphone"],
  ])("icon for %s", (trigger, icon) => {
    expect(cueIcon(trigger)).toBe(icon);
  });
});
