import { afterEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import type { AnswerTurn } from "./overlayModel";
import { syncFollowUp } from "./useOverlay";

let restore = () => {};
afterEach(() => {
  restore();
  vi.restoreAllMocks();
});

const turn = (userText: string, text: string): AnswerTurn => ({
  turnId: "1-aaaaaa",
  userText,
  assistant: { text, sourceUrl: null, citations: [], cards: [] },
});
const invoked = (core: FakeCore) =>
  core.recorded.flatMap((r) => (r.kind === "invoke" ? [[r.command, r.args]] : []));

describe("syncFollowUp", () => {
  it("arms the core with the conversation while follow-ups are allowed, else clears it", async () => {
    const core = new FakeCore()
      .handle("arm_follow_up", () => null)
      .handle("clear_follow_up", () => null);
    restore = replaceCoreBridge(core.window("visualizer"));
    syncFollowUp([turn("Weather?", "Sunny."), turn("", "Pasted")], true);
    syncFollowUp([turn("Weather?", "Sunny.")], false);
    await vi.waitFor(() => expect(invoked(core)).toHaveLength(2));
    expect(invoked(core)).toEqual([
      [
        "arm_follow_up",
        {
          turns: [
            { role: "user", text: "Weather?" },
            { role: "assistant", text: "Sunny." },
            { role: "assistant", text: "Pasted" },
          ],
        },
      ],
      ["clear_follow_up", {}],
    ]);
  });

  it("writes a refused arm to the console", async () => {
    const core = new FakeCore().handle("arm_follow_up", () => {
      throw new Error("busy");
    });
    restore = replaceCoreBridge(core.window("visualizer"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    syncFollowUp([turn("q", "a")], true);
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith("arm_follow_up failed", expect.anything()),
    );
  });
});
