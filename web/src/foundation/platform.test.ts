import { describe, expect, it } from "vitest";

import { behavesLikeWindows } from "./platform";

describe("behavesLikeWindows", () => {
  it.each([
    ["windows", true],
    ["linux", true],
    ["macos", false],
    ["Windows", false],
    ["", false],
  ])("%j -> %s", (platform, expected) => {
    expect(behavesLikeWindows(platform)).toBe(expected);
  });
});
