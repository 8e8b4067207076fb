// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import { VisualizerWindow } from "../overlay/VisualizerWindow";
import { TrayPopoverView } from "../views/TrayPopoverView";
import { forgetUpdateChecks } from "./updateRoutines";

let restore = () => {};
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  forgetUpdateChecks();
});
afterEach(() => {
  cleanup();
  restore();
  localStorage.clear();
  vi.useRealTimers();
});

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const invoked = (core: FakeCore, command: string) =>
  core.recorded.flatMap((r) => (r.kind === "invoke" && r.command === command ? [r.args] : []));

function mountOverlay(core: FakeCore, notch: boolean) {
  core
    .handle("visualizer_layout", () => ({ notch, notchWidth: 0, barHeight: 0, topTaken: false }))
    .handle("has_account_session", () => true)
    .handle("clear_follow_up", () => null)
    .handle("set_visualizer_interactive", () => null)
    .handle("set_visualizer_hit_region", () => null)
    .handle("set_visualizer_glass_regions", () => false)
    .handle("visualizer_notch_busy", () => null)
    .handle("record_dictation_mark", () => null)
    .handle("update_ready", () => ({ version: "1.0.16", notes: null }));
  restore = replaceCoreBridge(core.window("visualizer"));
  return render(<VisualizerWindow />);
}

describe("the overlay's offer", () => {
  it("drops below the notch after a paste, takes the pointer, and Later puts it away", async () => {
    const core = new FakeCore();
    const { container } = mountOverlay(core, true);
    await advance(0);
    act(() => core.play("dictation-pasted", { session_id: 1 }));
    await advance(1_200);
    const drop = screen.getByRole("status");
    expect(drop.textContent).toBe("Sondrel 1.0.16 is readyLaterUpdate and Restart");
    expect(container.querySelector(".ov-body")?.getAttribute("data-body")).toBe("offer");
    expect(invoked(core, "set_visualizer_interactive").at(-1)).toEqual({ interactive: true });

    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    await advance(0);
    expect(screen.queryByRole("status")).toBeNull();
    expect(invoked(core, "set_visualizer_interactive").at(-1)).toEqual({ interactive: false });
  });

  it("is never offered in the bottom layout", async () => {
    const core = new FakeCore();
    const { container } = mountOverlay(core, false);
    await advance(0);
    act(() => core.play("dictation-pasted", { session_id: 1 }));
    await advance(2_000);
    expect(container.querySelector(".ov-update-offer")).toBeNull();
    expect(localStorage.getItem("sondrel.updateOffer")).toBeNull();
  });
});

describe("the tray popover", () => {
  it.each([
    { ready: true, button: "Update and Restart1.0.16", row: false },
    { ready: false, button: null, row: true },
  ])("shows the update button or the check row (ready: $ready)", async ({ ready, button, row }) => {
    const core = new FakeCore().handle("update_ready", () =>
      ready ? { version: "1.0.16", notes: null } : null,
    );
    restore = replaceCoreBridge(core.window("tray-popover"));
    const { container } = render(<TrayPopoverView />);
    await advance(0);
    expect(container.querySelector(".tray-update-button")?.textContent ?? null).toBe(button);
    expect(container.querySelector(".tray-footer .tray-row") !== null).toBe(row);
  });
});
