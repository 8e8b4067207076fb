// @vitest-environment happy-dom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { useFakeCore } from "../../foundation/testing/useFakeCore";
import { useDevLog, useHomeRefreshCounter } from "./mainWindowState";

describe("the developer log in the window", () => {
  const fake = useFakeCore();
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("adds each line, scrolls to it 50 ms later, and starts afresh with a dictation", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const clock = vi.fn(() => new Date(2026, 0, 2, 3, 4, 5, 6));
    const view = renderHook(() => useDevLog(clock));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const end = { scrollIntoView: vi.fn() } as unknown as HTMLElement;
    view.result.current.end.current = end;
    act(() => view.result.current.markCopied());
    await act(async () => fake.core.play("dev-log", "[Dictation] started"));
    expect(view.result.current.log).toEqual({
      lines: ["[03:04:05.006] [Dictation] started"],
      copied: false,
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(49);
    });
    expect(end.scrollIntoView).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(end.scrollIntoView).toHaveBeenCalledWith({ behavior: "smooth", block: "end" });

    await act(async () => fake.core.play("start-recording", { session_id: 2 }));
    expect(view.result.current.log.lines).toEqual(["[03:04:05.006] ── Session started ──"]);
  });

  it("counts finished dictations for the Home statistics", async () => {
    const view = renderHook(() => useHomeRefreshCounter());
    await act(async () => {});
    await act(async () => fake.core.play("usage-session-complete", { words: 3 }));
    await act(async () => fake.core.play("usage-session-complete", { words: 4 }));
    expect(view.result.current).toBe(2);
  });
});
