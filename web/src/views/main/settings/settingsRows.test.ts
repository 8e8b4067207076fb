import { describe, expect, it } from "vitest";

import {
  isValidProfile,
  microphoneChoices,
  normalizeProfile,
  profileFromStored,
  sameProfile,
} from "./settingsRows";
import { firstMatch, matchingGroups } from "./settingsSearch";

describe("the rail's search", () => {
  const rail = (query: string, developer = false) =>
    matchingGroups(query, developer).map((group) => `${group.label}: ${group.sections.join(",")}`);

  it.each([
    [
      "",
      false,
      ["Account: details", "App: general,shortcuts,appearance", "System: privacy,system"],
    ],
    [
      "",
      true,
      [
        "Account: details",
        "App: general,shortcuts,appearance",
        "System: privacy,system",
        "Advanced: developer",
      ],
    ],
    ["taskbar", false, ["System: system"]],
    ["  TaskBar ", false, ["System: system"]],
    // A keyword of another group's section.
    ["microphone", false, ["App: general", "System: system"]],
    ["sign out", false, ["Account: details"]],
    ["logs", false, []],
    ["logs", true, ["Advanced: developer"]],
    ["developer", false, []],
    ["nothing like this", true, []],
    // The label and the keywords are one text.
    ["details profile", false, ["Account: details"]],
  ])("%j (developer %s)", (query, developer, groups) => {
    expect(rail(query, developer)).toEqual(groups);
  });

  it("Enter opens the first section of the first group, or nothing", () => {
    expect(firstMatch("taskbar", false)).toBe("system");
    expect(firstMatch("", false)).toBe("details");
    expect(firstMatch("color", false)).toBe("appearance");
    expect(firstMatch("zzz", false)).toBeNull();
    expect(firstMatch("developer", false)).toBeNull();
  });
});

describe("the microphone row", () => {
  const list = (defaultDevice: string | null, ...devices: string[]) => ({
    defaultDevice,
    devices,
  });

  it.each([
    {
      name: "the default with its name",
      saved: null,
      devices: list("Built-in", "Built-in", "USB Mic"),
      description: "System Default (Built-in)",
      options: ["=System Default (Built-in)", "Built-in=Built-in", "USB Mic=USB Mic"],
      value: "",
    },
    {
      name: "the default without a name",
      saved: null,
      devices: list(null, "USB Mic"),
      description: "System Default (auto)",
      options: ["=System Default (auto)", "USB Mic=USB Mic"],
      value: "",
    },
    {
      name: "a saved device that is listed",
      saved: "USB Mic",
      devices: list(null, "USB Mic"),
      description: "USB Mic",
      options: ["=System Default (auto)", "USB Mic=USB Mic"],
      value: "USB Mic",
    },
    {
      name: "a saved device that is gone stays selected, marked unavailable",
      saved: "Headset",
      devices: list("Built-in", "Built-in"),
      description: "Headset (Unavailable)",
      options: ["=System Default (Built-in)", "Headset=Headset (Unavailable)", "Built-in=Built-in"],
      value: "Headset",
    },
    {
      name: "a failing list offers only the default",
      saved: "Headset",
      devices: list(null),
      failed: true,
      description: "Headset (Unavailable)",
      options: ["=System Default (auto)"],
      value: "",
    },
  ])("$name", ({ saved, devices, failed, description, options, value }) => {
    const choices = microphoneChoices(saved, devices, failed);
    expect(choices.description).toBe(description);
    expect(choices.options.map((o) => `${o.value}=${o.label}`)).toEqual(options);
    expect(choices.value).toBe(value);
  });
});

describe("the profile", () => {
  it.each([
    [{}, true],
    [{ firstName: "Ada", fullName: "Ada King" }, true],
    [{ firstName: 5 }, false],
    [{ fullName: null }, false],
    [null, false],
    ["Ada", false],
    [[], false],
  ])("%j is valid: %s", (raw, valid) => {
    expect(isValidProfile(raw)).toBe(valid);
  });

  it.each([
    [{ fullName: "Ada  King   Lovelace " }, { firstName: "Ada", lastName: "King Lovelace" }],
    [{ fullName: "Ada", firstName: " " }, { firstName: "Ada" }],
    [{ fullName: "Ada King", lastName: "Byron" }, { lastName: "Byron" }],
    [
      { firstName: " Ada ", email: " a@b.c ", phone: "", address: " 1 Main St " },
      { firstName: "Ada", email: "a@b.c", address: "1 Main St" },
    ],
    [{ fullName: "   " }, {}],
  ])("%j normalises to %j", (raw, profile) => {
    expect(normalizeProfile(raw)).toEqual(profile);
    expect(Object.keys(normalizeProfile(raw))).not.toContain("fullName");
  });

  it("an invalid stored value is an empty profile; equality is on the normalised form", () => {
    expect(profileFromStored({ firstName: 1, lastName: "King" })).toEqual({});
    expect(
      sameProfile({ lastName: "King", firstName: "Ada" }, { firstName: " Ada", lastName: "King" }),
    ).toBe(true);
    expect(sameProfile({ firstName: "Ada" }, { firstName: "Ada", phone: "1" })).toBe(false);
    expect(sameProfile({ firstName: "Ada", phone: "  " }, { firstName: "Ada" })).toBe(true);
  });
});
