import { describe, expect, it } from "vitest";

import { FakeCore } from "../testing/fakeCore";
import { onSettingChanged } from "../core/shell";
import { followsSettingChange, writeSetting, writeSettings } from "./store";
import { useFakeCore } from "../testing/useFakeCore";

// The fake records store and bridge steps; the local DOM event is noted into the same log.
function recordLocalEvents(core: FakeCore) {
  const target = new EventTarget();
  target.addEventListener("sondrel-local-setting-changed", (event) => {
    core.note(`local ${(event as CustomEvent<{ key: string }>).detail.key}`);
  });
  return target;
}

describe("write sequences", () => {
  const fake = useFakeCore();

  it.each([
    ["A", ["set language", "save", "emit setting-changed", "local language"]],
    ["B", ["set language", "save", "emit setting-changed"]],
    ["C", ["set language", "save"]],
    ["D", ["set language", "save", "local language"]],
  ] as const)("code %s runs its steps in order", async (code, steps) => {
    await writeSetting("language", "de", code, { localTarget: recordLocalEvents(fake.core) });
    expect(fake.core.steps()).toEqual(steps);
    expect(fake.core.saved.language).toBe("de");
  });

  it("announces the key with the value written", async () => {
    await writeSetting("userProfile", { firstName: "Ada" }, "B");
    const emitted = fake.core.recorded.find((r) => r.kind === "emit");
    expect(emitted).toMatchObject({
      event: "setting-changed",
      payload: { key: "userProfile", value: { firstName: "Ada" } },
    });
  });

  it.each([["set"], ["save"]] as const)(
    "a failed %s rejects and nothing is announced",
    async (operation) => {
      fake.core.failStore(operation, "disk full");
      const local = recordLocalEvents(fake.core);
      await expect(writeSetting("soundEffects", false, "A", { localTarget: local })).rejects.toBe(
        "disk full",
      );
      expect(
        fake.core.steps().filter((s) => s.startsWith("emit") || s.startsWith("local")),
      ).toEqual([]);
    },
  );

  it("runs the after-save step between the save and the announcement", async () => {
    await writeSetting("recentRetention", "off", "B", {
      afterSave: () =>
        fake.core
          .window("main")
          .invoke("recent_clear")
          .catch(() => {}),
    });
    expect(fake.core.steps()).toEqual([
      "set recentRetention",
      "save",
      "invoke recent_clear",
      "emit setting-changed",
    ]);
  });

  it("writes several keys with one save, then announces them in order", async () => {
    const local = recordLocalEvents(fake.core);
    const dictionary = [{ id: "1", word: "Sondrel", updatedAt: "2025-01-01" }];
    await writeSettings(
      [
        ["personalDictionary", dictionary],
        ["rememberedDictionaryIds", ["1"]],
      ],
      "A",
      { localTarget: local },
    );
    expect(fake.core.steps()).toEqual([
      "set personalDictionary",
      "set rememberedDictionaryIds",
      "save",
      "emit setting-changed",
      "local personalDictionary",
      "emit setting-changed",
      "local rememberedDictionaryIds",
    ]);
    // Written whole, as a copy: later edits of the caller's list do not leak into the store.
    dictionary.push({ id: "2", word: "Vantor", updatedAt: "2025-01-02" });
    expect(fake.core.saved.personalDictionary).toHaveLength(1);
  });

  it("a write in one window reaches another window's listener", async () => {
    const tray = fake.core.window("tray-popover");
    const seen: unknown[] = [];
    const unlisten = await tray.listen("setting-changed", ({ payload }) => seen.push(payload));
    await writeSetting("soundEffects", false, "A", { localTarget: new EventTarget() });
    expect(seen).toEqual([{ key: "soundEffects", value: false }]);
    unlisten();
  });

  it("the typed listener unsubscribes", async () => {
    const seen: string[] = [];
    const unlisten = await onSettingChanged(({ key }) => seen.push(key));
    fake.core.play("setting-changed", { key: "language", value: "fr" });
    unlisten();
    fake.core.play("setting-changed", { key: "language", value: "it" });
    expect(seen).toEqual(["language"]);
    expect(fake.core.listenerCount("setting-changed")).toBe(0);
  });
});

describe("keys each window follows", () => {
  it.each([
    ["main", "soundEffects", false, true],
    ["main", "soundEffects", "false", false],
    ["main", "inputDevice", "Mic", false],
    ["main", "measurementSystem", "feet", false],
    ["main", "userProfile", { firstName: "Ada", phone: 5 }, false],
    ["main", "userProfile", { firstName: "Ada" }, true],
    ["tray-popover", "inputDevice", null, true],
    ["tray-popover", "inputDevice", 3, false],
    ["tray-popover", "language", "de", false],
    ["visualizer", "themeBubbleOpacity", 0.5, false],
    ["visualizer", "themeBubbleTextColor", "#fff", true],
    ["visualizer", "showLiveTranscriptBubble", "x", true],
  ] as const)("%s takes %s = %j: %s", (window, key, value, follows) => {
    expect(followsSettingChange(window, key, value)).toBe(follows);
  });
});
