// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { HotkeyRole } from "../../../foundation/core/dictation";
import {
  HotkeyCapture,
  type KeyEventLike,
  fnAlert,
  forwardFocusedHotkeys,
  keyCapName,
  matchesHotkey,
  resetEndsCapture,
  unusableKeyAlert,
} from "./hotkeyText";

interface Step {
  down?: string;
  up?: string;
  code?: string;
  location?: number;
  repeat?: boolean;
  wait?: number;
  none?: boolean;
  cancel?: boolean;
  reset?: HotkeyRole;
  start?: HotkeyRole;
}
interface Row {
  name: string;
  role: HotkeyRole;
  steps: Step[];
  writes: { role: HotkeyRole; text: string }[];
  alert?: string;
}

const fixture = JSON.parse(
  readFileSync(join(process.cwd(), "../tests/fixtures/hotkeys/captured.json"), "utf8"),
) as { rows: Row[] };

const DEFAULTS: Record<HotkeyRole, string> = {
  dictation: "Control+Alt+Space",
  command: "Control+Alt+Shift+Space",
  translate: "Control+Shift+Space",
};

describe("the capture", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each(fixture.rows.map((row) => [row.name, row] as const))("%s", (_name, row) => {
    const writes: { role: HotkeyRole; text: string }[] = [];
    const alerts: string[] = [];
    const capture = new HotkeyCapture({
      write: (role, text) => writes.push({ role, text }),
      alert: (message) => alerts.push(message),
      changed: () => {},
      platform: "linux",
    });
    capture.start(row.role);
    for (const step of row.steps) {
      const press = { key: step.down ?? step.up ?? "", code: step.code, location: step.location };
      if (step.down !== undefined) capture.keyDown({ ...press, repeat: step.repeat });
      if (step.up !== undefined) capture.keyUp();
      if (step.wait !== undefined) vi.advanceTimersByTime(step.wait);
      if (step.none) expect(writes).toEqual([]);
      if (step.cancel) capture.cancel();
      if (step.start) capture.start(step.start);
      if (step.reset) {
        writes.push({ role: step.reset, text: DEFAULTS[step.reset] });
        if (resetEndsCapture(step.reset)) capture.cancel();
      }
    }
    expect(writes).toEqual(row.writes.map(({ role, text }) => ({ role, text })));
    const alert =
      row.alert === undefined
        ? []
        : [row.alert === "Fn" ? fnAlert("linux") : unusableKeyAlert(row.alert)];
    expect(alerts).toEqual(alert);
    // Whatever happened, nothing is left capturing but a capture that a reset let go on.
    expect(capture.capturing).toBeNull();
  });

  it("names Windows only on Windows in the Fn alert", () => {
    expect(fnAlert("windows")).toBe(
      "Fn is handled by keyboard firmware and is not exposed reliably to Windows. Choose Win, Alt, Ctrl, Shift, Caps Lock, or another key.",
    );
    expect(fnAlert("linux")).not.toMatch(/Windows|Win,/);
  });
});

describe("key caps", () => {
  it.each([
    ["Command", "linux", "Super"],
    ["CommandLeft", "linux", "L Super"],
    ["CommandRight", "windows", "R Win"],
    ["ControlLeft", "linux", "L Ctrl"],
    ["OptionRight", "linux", "R Alt"],
    ["CapsLock", "linux", "Caps Lock"],
    ["Space", "linux", "Space"],
    ["F5", "windows", "F5"],
  ])("%s on %s reads %s", (token, platform, shown) => {
    expect(keyCapName(token, platform)).toBe(shown);
  });
});

const event = (key: string, flags: string = "", code?: string): KeyEventLike => ({
  key,
  code,
  ctrlKey: flags.includes("c"),
  altKey: flags.includes("a"),
  shiftKey: flags.includes("s"),
  metaKey: flags.includes("m"),
});

describe("matchesHotkey", () => {
  it.each([
    ["Control+Alt+Space", event(" ", "ca", "Space"), true],
    ["ctrl + alt + space", event(" ", "ca"), true],
    ["ControlLeft+OptionRight+Space", event(" ", "ca"), true],
    ["LeftControl+RightOption+Space", event(" ", "ca"), true],
    ["Control+Alt+Space", event("\u00a0", "ca", ""), true],
    ["Control+Alt+Space", event(" ", "cas"), false],
    ["Control+Alt+Space", event(" ", "c"), false],
    ["Control+Shift+Space", event(" ", "cs"), true],
    ["Command+K", event("k", "m"), true],
    ["Super+K", event("K", "m"), true],
    ["Meta+K", event("k", "cm"), false],
    ["Q", event("q"), true],
    ["Q+W", event("q"), false],
    ["Control+Alt", event("Alt", "ca"), false],
    ["ControlRight", event("Control", "c"), false],
    ["", event("a"), false],
    ["+", event("+", "s"), false],
  ])("%s against %o is %s", (text, e, want) => {
    expect(matchesHotkey(text, e)).toBe(want);
  });
});

describe("the in-window forwarder", () => {
  const hotkeys = {
    dictation: "Control+Alt+Space",
    command: "Control+Alt+Shift+Space",
    translate: "Control+Shift+Space",
  };
  const press = (key: string, init: KeyboardEventInit) =>
    window.dispatchEvent(new KeyboardEvent("keydown", { key, cancelable: true, ...init }));
  const lift = (key: string, init: KeyboardEventInit = {}) =>
    window.dispatchEvent(new KeyboardEvent("keyup", { key, cancelable: true, ...init }));

  function start(send = vi.fn((_role: HotkeyRole, _pressed: boolean) => Promise.resolve())) {
    const remove = forwardFocusedHotkeys({ hotkeys, send });
    return { send, remove };
  }

  it("presses the first matching role once, ignores repeats and held keys, releases on any key-up", () => {
    const { send, remove } = start();
    const first = new KeyboardEvent("keydown", {
      key: " ",
      code: "Space",
      ctrlKey: true,
      altKey: true,
      cancelable: true,
    });
    window.dispatchEvent(first);
    expect(first.defaultPrevented).toBe(true);
    press(" ", { code: "Space", ctrlKey: true, altKey: true, repeat: true });
    press(" ", { code: "Space", ctrlKey: true, shiftKey: true });
    lift("Alt");
    press(" ", { code: "Space", ctrlKey: true, shiftKey: true });
    press(" ", { code: "Space", ctrlKey: true, altKey: true, shiftKey: true });
    lift(" ");
    expect(send.mock.calls).toEqual([
      ["dictation", true],
      ["dictation", false],
      ["translate", true],
      ["translate", false],
    ]);
    remove();
  });

  it("checks translate before command before dictation", () => {
    const send = vi.fn((_role: HotkeyRole, _pressed: boolean) => Promise.resolve());
    const same = { dictation: "Control+Q", command: "Control+Q", translate: "Control+Q" };
    for (const hotkeys of [
      same,
      { ...same, translate: "F2" },
      { ...same, command: "F3", translate: "F2" },
    ]) {
      const remove = forwardFocusedHotkeys({ hotkeys, send });
      press("q", { ctrlKey: true });
      remove();
    }
    expect(send.mock.calls.filter(([, pressed]) => pressed).map(([role]) => role)).toEqual([
      "translate",
      "command",
      "dictation",
    ]);
  });

  it("releases on blur and on removal, and leaves other keys alone", () => {
    const { send, remove } = start();
    const other = new KeyboardEvent("keydown", { key: "a", ctrlKey: true, cancelable: true });
    window.dispatchEvent(other);
    expect(other.defaultPrevented).toBe(false);
    const unrelatedUp = new KeyboardEvent("keyup", { key: "a", cancelable: true });
    window.dispatchEvent(unrelatedUp);
    expect(unrelatedUp.defaultPrevented).toBe(false);
    press(" ", { ctrlKey: true, altKey: true });
    window.dispatchEvent(new Event("blur"));
    press(" ", { ctrlKey: true, altKey: true });
    remove();
    press(" ", { ctrlKey: true, altKey: true });
    expect(send.mock.calls).toEqual([
      ["dictation", true],
      ["dictation", false],
      ["dictation", true],
      ["dictation", false],
    ]);
  });

  it("warns when the core refuses, and still clears the held role", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const send = vi.fn(() => Promise.reject(new Error("refused")));
    const { remove } = start(send);
    press(" ", { ctrlKey: true, altKey: true });
    lift(" ");
    press(" ", { ctrlKey: true, altKey: true });
    await vi.waitFor(() =>
      expect(warn.mock.calls).toEqual([
        ["focused hotkey press failed"],
        ["focused hotkey release failed"],
        ["focused hotkey press failed"],
      ]),
    );
    expect(send).toHaveBeenCalledTimes(3);
    remove();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(4));
    warn.mockRestore();
  });
});
