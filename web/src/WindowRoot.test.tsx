// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "./foundation/core/connection";
import { FakeCore } from "./foundation/testing/fakeCore";
import { WindowRoot } from "./WindowRoot";

let restore = () => {};
afterEach(() => {
  cleanup();
  restore();
  document.documentElement.removeAttribute("data-chrome-tint");
  document.documentElement.removeAttribute("data-chrome-theme");
});

function mount(label: string, core = new FakeCore()) {
  restore = replaceCoreBridge(core.window(label));
  return { core, ...render(<WindowRoot />) };
}

describe("window routing", () => {
  it.each([
    ["main", "main"],
    ["visualizer", "visualizer"],
    ["tray-popover", "tray-popover"],
    ["recorder", "recorder"],
    ["permission-guide", "main"],
  ])("label %s shows the %s view", async (label, view) => {
    const { container } = mount(label);
    await vi.waitFor(() =>
      expect(container.querySelector(`[data-window-view="${view}"]`)).toBeTruthy(),
    );
    expect(container.querySelectorAll("[data-window-view]")).toHaveLength(1);
  });
});

describe("appearance at window start", () => {
  it("the main window applies the stored look and tells the native frame", async () => {
    const core = new FakeCore().seed({ appearanceChromeTheme: "highContrast" });
    mount("main", core);
    await vi.waitFor(() =>
      expect(core.recorded).toContainEqual(
        expect.objectContaining({
          command: "sync_native_window_chrome",
          args: { chromeTheme: "highContrast", transparency: 1 },
        }),
      ),
    );
    expect(document.documentElement.getAttribute("data-chrome-theme")).toBe("highContrast");
  });

  it("the overlay has no tint layer and never syncs the frame", async () => {
    const core = new FakeCore();
    mount("visualizer", core);
    await vi.waitFor(() =>
      expect(document.documentElement.getAttribute("data-chrome-tint")).toBe("off"),
    );
    expect(core.steps()).not.toContain("invoke sync_native_window_chrome");
  });

  it("the tray popover reloads the whole look on any appearance key", async () => {
    const core = new FakeCore();
    mount("tray-popover", core);
    await vi.waitFor(() =>
      expect(core.listenerCount("setting-changed", "tray-popover")).toBeGreaterThan(0),
    );
    core.seed({ appearanceChromeTheme: "highContrast" });
    // The event's value is not used: the store decides.
    act(() => core.play("setting-changed", { key: "appearanceTintColor", value: "#000000" }));
    await vi.waitFor(() =>
      expect(document.documentElement.getAttribute("data-chrome-theme")).toBe("highContrast"),
    );
  });
});
