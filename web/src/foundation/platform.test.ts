// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";

import { replaceCoreBridge } from "./core/connection";
import {
  applyPlatformAttribute,
  getPlatformInfo,
  guessPlatform,
  isWindowsLike,
  loadPlatformInfo,
  refreshPlatformInfo,
} from "./platform";
import { FakeCore } from "./testing/fakeCore";

describe("platform", () => {
  let restore = () => {};
  afterEach(() => restore());

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux x86_64", "linux"],
    ["something", "WINDOWS", "windows"],
    ["Mozilla/5.0 (Macintosh)", "MacIntel", "windows"],
  ])("the guess for %j / %j is %s", (agent, platformText, platform) => {
    const guess = guessPlatform(agent, platformText);
    expect(guess.platform).toBe(platform);
    expect(isWindowsLike(guess.platform)).toBe(true);
    expect(guess.defaultHotkeys).toEqual({
      dictation: "Control+Alt+Space",
      command: "Control+Alt+Shift+Space",
      translate: "Control+Shift+Space",
    });
  });

  it("keeps the guess when the core fails or answers nonsense, else takes the answer", async () => {
    const core = new FakeCore();
    restore = replaceCoreBridge(core.window("main"));
    const guess = guessPlatform("X11; Linux");
    expect(await loadPlatformInfo(guess)).toBe(guess);
    core.handle("get_platform_info", () => ({ platform: 3 }));
    expect(await loadPlatformInfo(guess)).toBe(guess);
    const answer = { ...guess, platform: "windows", displayName: "Windows" };
    core.handle("get_platform_info", () => answer);
    expect(await loadPlatformInfo(guess)).toEqual(answer);

    applyPlatformAttribute(answer);
    expect(document.documentElement.getAttribute("data-platform")).toBe("windows");
  });

  it("keeps one descriptor per window, replaced only by a valid answer", async () => {
    const core = new FakeCore();
    restore = replaceCoreBridge(core.window("main"));
    const linux = { ...guessPlatform("X11; Linux"), displayName: "Debian" };
    core.handle("get_platform_info", () => linux);
    expect(await refreshPlatformInfo()).toEqual(linux);
    expect(getPlatformInfo()).toEqual(linux);
    expect(document.documentElement.getAttribute("data-platform")).toBe("linux");
    core.handle("get_platform_info", () => {
      throw new Error("gone");
    });
    await expect(refreshPlatformInfo()).rejects.toThrow("gone");
    expect(getPlatformInfo()).toEqual(linux);
    expect(await loadPlatformInfo()).toEqual(linux);
  });
});
