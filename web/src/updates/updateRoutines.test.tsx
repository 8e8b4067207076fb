// @vitest-environment happy-dom
import { act, cleanup, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { LOCAL_KEYS } from "../foundation/settings/localStorage";
import { useFakeCore } from "../foundation/testing/useFakeCore";
import {
  forgetUpdateChecks,
  installUpdate,
  isUpdateOfferDue,
  runUpdateCheck,
  snoozeUpdateOffer,
  useReadyUpdate,
  useUpdateCheckState,
  useUpdateOffer,
} from "./updateRoutines";

const V16 = { version: "1.0.16", notes: null };
const V17 = { version: "1.0.17", notes: "Faster" };
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("the ready update", () => {
  const fake = useFakeCore();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    { name: "a pending update", reply: () => V16, expected: V16 },
    { name: "a null reply", reply: () => null, expected: null },
    {
      name: "a failure",
      reply: () => {
        throw "No route";
      },
      expected: null,
    },
  ])("takes the first answer: $name", async ({ reply, expected }) => {
    fake.core.handle("update_ready", reply);
    const view = renderHook(() => useReadyUpdate());
    await flush();
    expect(view.result.current[0]).toEqual(expected);
  });

  it("drops an answer that arrives after its mount was undone", async () => {
    // Strict mode mounts, unmounts and mounts again on the same state: the first mount's late
    // answer must not overwrite what the second one learnt since.
    const late = deferred<unknown>();
    let calls = 0;
    fake.core.handle("update_ready", () => (++calls === 1 ? late.promise : null));
    const view = renderHook(() => useReadyUpdate(), { wrapper: StrictMode });
    await flush();
    expect(calls).toBe(2);
    await act(async () => fake.core.play("update-ready", V17));
    late.resolve(V16);
    await flush();
    expect(view.result.current[0]).toEqual(V17);
  });

  it("takes every update-ready payload, a null one clearing it, and unsubscribes", async () => {
    fake.core.handle("update_ready", () => V16);
    const view = renderHook(() => useReadyUpdate());
    await flush();
    expect(fake.core.listenerCount("update-ready")).toBe(1);
    await act(async () => fake.core.play("update-ready", V17));
    expect(view.result.current[0]).toEqual(V17);
    await act(async () => fake.core.play("update-ready", null));
    expect(view.result.current[0]).toBeNull();
    view.unmount();
    await flush();
    expect(fake.core.listenerCount("update-ready")).toBe(0);
  });
});

describe("the manual check", () => {
  const fake = useFakeCore();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    forgetUpdateChecks();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    { name: "a null reply", reply: () => null, result: "current", message: "" },
    { name: "a pending update", reply: () => V16, result: "", message: "" },
    {
      name: "a failure",
      reply: () => {
        throw "The update server did not answer.";
      },
      result: "error",
      message: "The update server did not answer.",
    },
  ])("ends $name with its result, cleared at 10 000 ms", async ({ reply, result, message }) => {
    fake.core.handle("update_check", reply);
    const view = renderHook(() => useUpdateCheckState());
    act(() => runUpdateCheck());
    expect(view.result.current).toEqual({ checking: true, result: "", message: "" });
    await flush();
    expect(view.result.current).toEqual({ checking: false, result, message });
    await advance(9_999);
    expect(view.result.current).toEqual({ checking: false, result, message });
    await advance(1);
    expect(view.result.current).toEqual({ checking: false, result: "", message: "" });
  });

  it("starts nothing while checking, and the reset keeps a running check", async () => {
    const replies: ReturnType<typeof deferred<unknown>>[] = [];
    fake.core.handle("update_check", () => {
      const reply = deferred<unknown>();
      replies.push(reply);
      return reply.promise;
    });
    const view = renderHook(() => useUpdateCheckState());
    act(() => runUpdateCheck());
    act(() => runUpdateCheck());
    await flush();
    expect(replies).toHaveLength(1);
    replies[0].resolve(null);
    await flush();
    await advance(5_000);
    // A second check cancels the first one's reset: its own result stays for a full 10 s.
    act(() => runUpdateCheck());
    await flush();
    replies[1].resolve(null);
    await flush();
    await advance(5_000);
    expect(view.result.current.result).toBe("current");
    await advance(5_000);
    expect(view.result.current.result).toBe("");
  });

  it("keeps checking through the previous check's reset time", async () => {
    let calls = 0;
    const slow = deferred<unknown>();
    fake.core.handle("update_check", () => (++calls === 1 ? null : slow.promise));
    const view = renderHook(() => useUpdateCheckState());
    act(() => runUpdateCheck());
    await flush();
    act(() => runUpdateCheck());
    await advance(12_000);
    expect(view.result.current).toEqual({ checking: true, result: "", message: "" });
  });

  it("is shared by the views of one window and not by another window", async () => {
    fake.core.handle("update_check", () => null);
    const first = renderHook(() => useUpdateCheckState());
    const second = renderHook(() => useUpdateCheckState());
    act(() => runUpdateCheck());
    expect(second.result.current.checking).toBe(true);
    await flush();
    expect(first.result.current.result).toBe("current");
    expect(second.result.current.result).toBe("current");

    const restore = replaceCoreBridge(fake.core.window("tray-popover"));
    try {
      const tray = renderHook(() => useUpdateCheckState());
      expect(tray.result.current).toEqual({ checking: false, result: "", message: "" });
      act(() => runUpdateCheck());
      expect(tray.result.current.checking).toBe(true);
      expect(first.result.current.checking).toBe(false);
      await flush();
    } finally {
      restore();
    }
    const windows = fake.core.recorded
      .filter((entry) => entry.kind === "invoke" && entry.command === "update_check")
      .map((entry) => (entry.kind === "invoke" ? entry.window : ""));
    expect(windows).toEqual(["main", "tray-popover"]);
  });
});

describe("the install call", () => {
  const fake = useFakeCore();

  it.each([
    {
      name: "refused",
      reply: () => Promise.reject("No update is ready."),
      text: "No update is ready.",
    },
    {
      name: "refused with an error object",
      reply: () => Promise.reject(new Error("Finish dictating, recording or importing first.")),
      text: "Finish dictating, recording or importing first.",
    },
    { name: "accepted", reply: () => null, text: "" },
  ])("gives the failure's text or nothing: $name", async ({ reply, text }) => {
    fake.core.handle("update_install", reply);
    expect(await installUpdate()).toBe(text);
  });
});

describe("the offer record", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it.each([
    { name: "no record", text: null, due: true },
    {
      name: "another version",
      text: JSON.stringify({ version: "1.0.15", nextAt: NOW + 1 }),
      due: true,
    },
    { name: "text that is not JSON", text: "{oops", due: true },
    { name: "a record without nextAt", text: JSON.stringify({ version: "1.0.16" }), due: true },
    {
      name: "nextAt exactly now",
      text: JSON.stringify({ version: "1.0.16", nextAt: NOW }),
      due: true,
    },
    {
      name: "1 ms before nextAt",
      text: JSON.stringify({ version: "1.0.16", nextAt: NOW + 1 }),
      due: false,
    },
  ])("is due with $name: $due", ({ text, due }) => {
    if (text !== null) localStorage.setItem(LOCAL_KEYS.updateOffer, text);
    expect(isUpdateOfferDue("1.0.16", NOW)).toBe(due);
  });

  it("counts as due when it cannot be read, and a failed write is ignored", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(isUpdateOfferDue("1.0.16", NOW)).toBe(true);
    expect(() => snoozeUpdateOffer("1.0.16", 1000, NOW)).not.toThrow();
  });

  it("stores the version and the next time", () => {
    snoozeUpdateOffer("1.0.16", 14_400_000, NOW);
    expect(JSON.parse(localStorage.getItem(LOCAL_KEYS.updateOffer) ?? "")).toEqual({
      version: "1.0.16",
      nextAt: NOW + 14_400_000,
    });
  });
});

describe("the overlay's offer", () => {
  const fake = useFakeCore();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], now: NOW });
    fake.core.handle("update_ready", () => V16);
  });
  afterEach(() => {
    cleanup();
    localStorage.clear();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const record = () => JSON.parse(localStorage.getItem(LOCAL_KEYS.updateOffer) ?? "null");
  const paste = () => act(async () => fake.core.play("dictation-pasted", { session_id: 1 }));

  async function mount(enabled = true) {
    const view = renderHook(({ on }) => useUpdateOffer(on), { initialProps: { on: enabled } });
    await flush();
    return view;
  }

  it("shows 1 200 ms after the last paste, snoozes 4 h and hides at 15 000 ms", async () => {
    const view = await mount();
    await paste();
    await advance(1_000);
    await paste();
    await advance(1_199);
    expect(view.result.current).toBeNull();
    await advance(1);
    expect(view.result.current).toMatchObject({ version: "1.0.16", error: "" });
    expect(record()).toEqual({ version: "1.0.16", nextAt: NOW + 2_200 + 14_400_000 });
    await advance(14_999);
    expect(view.result.current).not.toBeNull();
    await advance(1);
    expect(view.result.current).toBeNull();
    // Not due again until four hours after it showed.
    await paste();
    await advance(1_200);
    expect(view.result.current).toBeNull();
  });

  it("is cancelled by start-recording inside the delay and stays due", async () => {
    const view = await mount();
    await paste();
    await advance(600);
    await act(async () => fake.core.play("start-recording", { session_id: 2 }));
    await advance(5_000);
    expect(view.result.current).toBeNull();
    expect(record()).toBeNull();
    expect(isUpdateOfferDue("1.0.16")).toBe(true);
  });

  it("hides on start-recording while shown", async () => {
    const view = await mount();
    await paste();
    await advance(1_200);
    expect(view.result.current).not.toBeNull();
    await act(async () => fake.core.play("start-recording", { session_id: 2 }));
    expect(view.result.current).toBeNull();
  });

  it("snoozes for 24 h on Later, and a newer version is due at once", async () => {
    const view = await mount();
    await paste();
    await advance(1_200);
    act(() => view.result.current?.later());
    expect(view.result.current).toBeNull();
    expect(record()).toEqual({ version: "1.0.16", nextAt: NOW + 1_200 + 86_400_000 });
    // The hide timer still runs out harmlessly.
    await advance(15_000);
    expect(view.result.current).toBeNull();

    await act(async () => fake.core.play("update-ready", V17));
    await paste();
    await advance(1_200);
    expect(view.result.current?.version).toBe("1.0.17");
  });

  it("never shows when not enabled (the bottom layout)", async () => {
    const view = await mount(false);
    await paste();
    await advance(20_000);
    expect(view.result.current).toBeNull();
    expect(record()).toBeNull();
  });

  it("is hidden when enabled turns off", async () => {
    const view = await mount(true);
    await paste();
    await advance(1_200);
    expect(view.result.current).not.toBeNull();
    view.rerender({ on: false });
    expect(view.result.current).toBeNull();
    view.rerender({ on: true });
    expect(view.result.current).toBeNull();
  });

  it("still shows when the record cannot be written", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    const view = await mount();
    await paste();
    await advance(1_200);
    expect(view.result.current?.version).toBe("1.0.16");
  });

  it("shows an install failure until the drop hides", async () => {
    fake.core.handle("update_install", () =>
      Promise.reject("Finish dictating, recording or importing first."),
    );
    const view = await mount();
    await paste();
    await advance(1_200);
    act(() => view.result.current?.restart());
    await flush();
    expect(view.result.current?.error).toBe("Finish dictating, recording or importing first.");
    await advance(14_999);
    expect(view.result.current?.error).toBe("Finish dictating, recording or importing first.");
    await advance(1);
    expect(view.result.current).toBeNull();
  });
});
