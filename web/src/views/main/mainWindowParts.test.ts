import { describe, expect, it, vi } from "vitest";

import { appendDevLog, EMPTY_DEV_LOG, logTimePrefix, startDevLogSession } from "./devLog";
import {
  CLOSED_SETTINGS,
  closeSettings,
  guardDeveloperSection,
  openSettingsAt,
} from "./settingsDialog";
import { visibleSettingsGroups } from "./settingsSections";
import { suggestMeetingTag } from "./tagSuggestion";

describe("the developer log", () => {
  it("stamps each line with the local time to the millisecond", () => {
    const at = new Date(2026, 2, 4, 9, 5, 7, 42);
    expect(logTimePrefix(at)).toBe("[09:05:07.042] ");
    const copied = { lines: ["old"], copied: true };
    expect(appendDevLog(copied, "[Dictation] started", at)).toEqual({
      lines: ["old", "[09:05:07.042] [Dictation] started"],
      copied: false,
    });
    expect(appendDevLog(EMPTY_DEV_LOG, "x", new Date(2026, 0, 1, 23, 59, 59, 999)).lines).toEqual([
      "[23:59:59.999] x",
    ]);
  });

  it("a new dictation starts the log afresh", () => {
    const at = new Date(2026, 2, 4, 14, 0, 0, 5);
    expect(startDevLogSession(at)).toEqual({
      lines: ["[14:00:00.005] ── Session started ──"],
      copied: false,
    });
  });
});

describe("the settings dialog's opening rules", () => {
  it("opens at the asked section or the last one, and remembers it", () => {
    const opened = openSettingsAt(CLOSED_SETTINGS);
    expect(opened).toEqual({ section: "general", last: "general" });
    const details = openSettingsAt(closeSettings(opened), "details");
    expect(details).toEqual({ section: "details", last: "details" });
    expect(openSettingsAt(closeSettings(details))).toEqual({ section: "details", last: "details" });
    expect(openSettingsAt(closeSettings(details), "nowhere").section).toBe("details");
    expect(closeSettings(details)).toEqual({ section: null, last: "details" });
  });

  it("keeps other accounts off the developer section", () => {
    const developer = openSettingsAt(CLOSED_SETTINGS, "developer");
    expect(guardDeveloperSection(developer, true)).toBe(developer);
    expect(guardDeveloperSection(developer, false)).toEqual({ section: "about", last: "about" });
    const general = openSettingsAt(CLOSED_SETTINGS, "general");
    expect(guardDeveloperSection(general, false)).toBe(general);
  });

  it("shows the advanced group to developer accounts only", () => {
    const ids = (developer: boolean) =>
      visibleSettingsGroups(developer).flatMap((group) => group.sections);
    expect(ids(true)).toEqual([
      "details",
      "general",
      "shortcuts",
      "appearance",
      "privacy",
      "system",
      "developer",
    ]);
    expect(ids(false)).not.toContain("developer");
    expect(visibleSettingsGroups(false).map((group) => group.label)).toEqual([
      "Account",
      "App",
      "System",
    ]);
  });
});

describe("the meetings page's tag suggestion", () => {
  const vocabulary = ["Planning", "Customer calls"];
  type Case = [string, string, { category: string | null } | "fails", string | null];
  const cases: Case[] = [
    ["a blank text asks nothing", "  \n ", { category: "Planning" }, null],
    [
      "a category that matches a tag takes the tag",
      "notes",
      { category: "customer call" },
      "Customer calls",
    ],
    [
      "any other category is normalised as a tag",
      "notes",
      { category: ' "budget review". ' },
      "Budget review",
    ],
    ["no category gives none", "notes", { category: null }, null],
    ["a failing generator gives none", "notes", "fails", null],
  ];
  it.each(cases)("%s", async (_name, text, answer, want) => {
    const generate = vi.fn(async () => {
      if (answer === "fails") throw new Error("offline");
      return { title: null, ...answer };
    });
    expect(await suggestMeetingTag(text, vocabulary, generate)).toBe(want);
    if (text.trim() === "") expect(generate).not.toHaveBeenCalled();
    else expect(generate).toHaveBeenCalledWith(text, vocabulary);
  });

  it("sends only the first 6000 characters", async () => {
    const generate = vi.fn(async () => ({ title: null, category: null }));
    await suggestMeetingTag("ä".repeat(5999) + "bcd", vocabulary, generate);
    expect(generate).toHaveBeenCalledWith("ä".repeat(5999) + "b", vocabulary);
  });
});
