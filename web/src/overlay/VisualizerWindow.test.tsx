// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import { VisualizerWindow } from "./VisualizerWindow";

let restore = () => {};
afterEach(() => {
  cleanup();
  restore();
});

const layout = { notch: true, notchWidth: 0, barHeight: 0, topTaken: false };

function mount(core: FakeCore) {
  core
    .handle("visualizer_layout", () => layout)
    .handle("has_account_session", () => true)
    .handle("clear_follow_up", () => null)
    .handle("set_visualizer_interactive", () => null)
    .handle("set_visualizer_hit_region", () => null)
    .handle("set_visualizer_glass_regions", () => false)
    .handle("visualizer_notch_busy", () => null)
    .handle("record_dictation_mark", () => null);
  restore = replaceCoreBridge(core.window("visualizer"));
  return render(<VisualizerWindow />);
}

const invoked = (core: FakeCore, command: string) =>
  core.recorded.flatMap((r) => (r.kind === "invoke" && r.command === command ? [r.args] : []));

describe("the overlay window at start", () => {
  it("reads its settings, applies the first-run style, asks for the layout and the account", async () => {
    const core = new FakeCore().seed({ activeVisualizerStyle: "cat" });
    const { container } = mount(core);
    await vi.waitFor(() =>
      expect(container.querySelector('.ov-tab[data-presence="resting"]')).toBeTruthy(),
    );
    expect(core.saved).toMatchObject({
      activeVisualizerStyle: "glide",
      glideVisualizerDefaultApplied: true,
    });
    for (const command of ["clear_follow_up", "visualizer_layout", "has_account_session"]) {
      expect(invoked(core, command)).toHaveLength(1);
    }
    expect(invoked(core, "set_visualizer_interactive")).toEqual([{ interactive: false }]);
    expect(document.body.style.background).toBe("transparent");
  });

  it("a press listens in the top tab and marks the dictation; the core's reset clears it", async () => {
    const core = new FakeCore();
    const { container } = mount(core);
    await vi.waitFor(() => expect(core.listenerCount("start-recording")).toBe(1));
    act(() =>
      core.play("start-recording", {
        session_id: 3,
        command: true,
        follow_up: false,
        translate_to: null,
      }),
    );
    await vi.waitFor(() =>
      expect(container.querySelector('.ov-wing--right[data-status="listening"]')).toBeTruthy(),
    );
    expect(container.querySelector(".ov-label")?.textContent).toBe("Assistant");
    expect(invoked(core, "record_dictation_mark")[0]).toEqual({ name: "ui_show_received" });

    act(() =>
      core.play("speech-recovery", { sessionId: 3, message: "Kept", action: "Copy request" }),
    );
    await vi.waitFor(() =>
      expect(invoked(core, "set_visualizer_interactive").at(-1)).toEqual({ interactive: true }),
    );
    act(() => core.play("overlay-panic-reset", { epoch: 1 }));
    await vi.waitFor(() =>
      expect(invoked(core, "set_visualizer_interactive").at(-1)).toEqual({ interactive: false }),
    );
    expect(invoked(core, "clear_follow_up")).toHaveLength(2);
    expect(container.querySelector(".ov-drop--action")).toBeNull();
  });
});
