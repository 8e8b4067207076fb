import { describe, expect, it } from "vitest";

import {
  LOCAL_KEYS,
  readAskOpen,
  readLocalJson,
  readPageTone,
  writeLocalJson,
} from "./localStorage";

function memory(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
    items,
  };
}

const broken = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("quota");
  },
  removeItem: () => {},
};

describe("browser-local keys", () => {
  it("reads JSON, and the default for missing, invalid or unreadable values", () => {
    const store = memory({ good: '{"version":"1.2.0","nextAt":5}', bad: "{oops" });
    expect(readLocalJson("good", null, store)).toEqual({ version: "1.2.0", nextAt: 5 });
    expect(readLocalJson("bad", "fallback", store)).toBe("fallback");
    expect(readLocalJson("missing", [], store)).toEqual([]);
    expect(readLocalJson("good", 7, broken)).toBe(7);
  });

  it("reports whether a write was kept", () => {
    const store = memory();
    expect(writeLocalJson(LOCAL_KEYS.updateOffer, { version: "2" }, store)).toBe(true);
    expect(store.items.get("sondrel.updateOffer")).toBe('{"version":"2"}');
    expect(writeLocalJson(LOCAL_KEYS.updateOffer, 1, broken)).toBe(false);
  });

  it.each([
    ['"paper"', "paper"],
    ['"sepia"', "normal"],
    ["paper", "normal"],
  ])("a stored page tone %s reads as %s", (stored, tone) => {
    expect(readPageTone("notes", memory({ "sondrel.pageTone.notes": stored }))).toBe(tone);
  });

  it.each([
    ["1", true],
    ["0", false],
    ["true", false],
  ])("the ask panel flag %s reads as %s", (stored, open) => {
    expect(readAskOpen(memory({ "meetings.askOpen": stored }))).toBe(open);
    expect(readAskOpen(broken)).toBe(false);
  });
});
