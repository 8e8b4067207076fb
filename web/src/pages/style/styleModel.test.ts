import { describe, expect, it } from "vitest";

import {
  DEFAULT_STYLE_PREFERENCES,
  readStylePreferences,
} from "../../foundation/settings/normalize";
import {
  CATEGORIES,
  CLEANUP_LEVELS,
  type CleanupLevel,
  STYLE_TABS,
  type StyleTab,
  tabAfterKey,
  typedLine,
  withCleanup,
  withStyle,
} from "./styleModel";

describe("style preferences normalising", () => {
  it.each<[string, unknown, object]>([
    ["nothing stored", undefined, DEFAULT_STYLE_PREFERENCES],
    ["a list", ["formal"], DEFAULT_STYLE_PREFERENCES],
    ["a text", "casual", DEFAULT_STYLE_PREFERENCES],
    ["null", null, DEFAULT_STYLE_PREFERENCES],
    [
      "words outside the lists take their defaults, the rest stays",
      {
        personal: "shouty",
        work: "excited",
        email: "veryCasual",
        other: "casual",
        autoCleanup: "max",
      },
      {
        version: 1,
        personal: "formal",
        work: "excited",
        email: "veryCasual",
        other: "casual",
        autoCleanup: "light",
      },
    ],
    [
      "other fields are dropped and the version is 1",
      { version: 7, personal: "casual", extra: true, autoCleanup: "high" },
      { ...DEFAULT_STYLE_PREFERENCES, personal: "casual", autoCleanup: "high" },
    ],
  ])("%s", (_name, raw, expected) => {
    expect(readStylePreferences(raw)).toStrictEqual(expected);
  });

  it("a change writes the whole record, normalised", () => {
    const stored = readStylePreferences({ personal: "excited", junk: 1 });
    expect(withStyle(stored, "work", "veryCasual")).toStrictEqual({
      ...DEFAULT_STYLE_PREFERENCES,
      personal: "excited",
      work: "veryCasual",
    });
    expect(withCleanup(stored, "none").autoCleanup).toBe("none");
  });
});

describe("the tab keys", () => {
  it.each<[StyleTab, string, StyleTab | null]>([
    ["personal", "ArrowLeft", "autoCleanup"],
    ["personal", "ArrowRight", "work"],
    ["autoCleanup", "ArrowRight", "personal"],
    ["email", "ArrowLeft", "work"],
    ["work", "Home", "personal"],
    ["personal", "End", "autoCleanup"],
    ["work", "Enter", null],
    ["work", "ArrowUp", null],
  ])("%s + %s → %s", (from, key, to) => {
    expect(tabAfterKey(from, key)).toBe(to);
  });

  it("labels the tabs in order", () => {
    expect(STYLE_TABS.map((t) => t.label)).toEqual([
      "Personal",
      "Work",
      "Email",
      "Everything else",
      "Auto Cleanup",
    ]);
  });
});

describe("cards per category", () => {
  it.each([
    [
      "personal",
      ["Messages", "WhatsApp", "Telegram"],
      "On my way. Save me a seat.",
      "on my way, save me a seat",
    ],
    ["work", ["Slack", "Teams"], "Thanks, Priya. That works.", "thanks priya, that works"],
    [
      "email",
      ["Gmail", "Outlook"],
      "Thanks, Dana. I’ll reply by Friday.",
      "thanks dana, i’ll reply by friday",
    ],
    [
      "other",
      ["Google Docs", "Notion"],
      "Pick up milk, eggs and bread.",
      "pick up milk, eggs and bread",
    ],
  ] as const)("%s lists its apps and samples", (category, apps, formal, veryCasual) => {
    const entry = CATEGORIES[category];
    expect(entry.apps).toEqual(apps);
    expect(entry.samples.formal).toBe(formal);
    expect(entry.samples.veryCasual).toBe(veryCasual);
    expect(Object.keys(entry.samples)).toEqual(["formal", "casual", "veryCasual", "excited"]);
  });
});

describe("the cleanup levels' typed lines", () => {
  it.each<[CleanupLevel, string]>([
    ["none", "Um so I was thinking, uh, we could push the launch to Friday, no sorry, next week."],
    ["light", "I was thinking, we could push the launch to next week."],
    ["medium", "I think we could push the launch to next week."],
    ["high", "Let’s push the launch to next week."],
  ])("%s types %j", (level, line) => {
    expect(typedLine(CLEANUP_LEVELS.find((l) => l.id === level)!.pieces)).toBe(line);
  });
});
