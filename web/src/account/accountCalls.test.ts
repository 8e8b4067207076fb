import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import {
  authStageCode,
  callAccountOperation,
  fetchAccountState,
  generateNoteTitle,
  prepareAccountSession,
  resetPreparationForTests,
  signInErrorText,
  syncAccountData,
  withAccountRetry,
  withAccountTimeout,
} from "./accountCalls";
import { deferred, session } from "./testSupport";
import { useFakeCore } from "../foundation/testing/useFakeCore";

describe("sign-in error texts and stage codes", () => {
  it.each([
    ["browser_unavailable", "Sondrel could not open your browser. Please try again."],
    ["cancelled", "Sign-in cancelled. You can try again."],
    ["login_cancelled", "Sign-in cancelled. You can try again."],
    ["expired", "Sign-in took too long. Please try again."],
    ["login_expired", "Sign-in took too long. Please try again."],
    ["reauth_required", "Please sign in again to continue."],
    ["rate_limited", "Please wait a moment and try again."],
    [
      "secure_storage_unavailable",
      "Sondrel could not save your sign-in to the Keychain. Please try again.",
    ],
    [
      "native_auth_unavailable",
      "Sondrel could not load your account. Check your connection and try again.",
    ],
    ["toString", "Sondrel could not load your account. Check your connection and try again."],
  ])("%s", (code, text) => {
    expect(signInErrorText(code)).toBe(text);
    expect(signInErrorText(new Error(code))).toBe(text);
  });

  it.each([
    [undefined, "ok"],
    ["native_auth_unavailable", "native_auth_unavailable"],
    ["Account unavailable", "Account_unavailable"],
    ["a -- b!!c", "a_b_c"],
    [new Error("x".repeat(60)), "x".repeat(48)],
    ["", "unknown"],
    [{ code: 3 }, "unknown"],
  ])("stage code of %s is %s", (failure, code) => {
    expect(authStageCode(failure)).toBe(code);
  });
});

describe("retry and time-out", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Each case: the failures of the calls in order ("ok" resolves), the calls expected with the
  // time each starts at, and whether the whole resolves.
  it.each([
    {
      name: "three tries on native_auth_unavailable",
      outcomes: [
        "native_auth_unavailable",
        "native_auth_unavailable",
        "native_auth_unavailable",
        "ok",
      ],
      starts: [0, 1000, 4000],
      resolves: false,
    },
    {
      name: "a second try succeeds after Account unavailable",
      outcomes: ["Account unavailable", "ok"],
      starts: [0, 1000],
      resolves: true,
    },
    {
      name: "no retry on another failure",
      outcomes: ["reauth_required", "ok"],
      starts: [0],
      resolves: false,
    },
  ])("$name", async ({ outcomes, starts, resolves }) => {
    const started: number[] = [];
    const t0 = Date.now();
    const run = vi.fn(async () => {
      started.push(Date.now() - t0);
      const outcome = outcomes[started.length - 1];
      if (outcome !== "ok") throw outcome;
      return "value";
    });
    const settled = withAccountRetry(run).then(
      (value) => ({ value }),
      (failure: unknown) => ({ failure }),
    );
    await vi.advanceTimersByTimeAsync(30_000);
    expect(started).toEqual(starts);
    expect(await settled).toEqual(
      resolves ? { value: "value" } : { failure: outcomes[starts.length - 1] },
    );
  });

  it("does not try again once 20 s have passed since the first call", async () => {
    let calls = 0;
    const run = () => {
      calls += 1;
      return new Promise<never>((_, reject) =>
        setTimeout(() => reject("native_auth_unavailable"), 21_000),
      );
    };
    const settled = withAccountRetry(run).catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toBe(1);
    expect(await settled).toBe("native_auth_unavailable");
  });

  it("rejects with Account unavailable once 15 s pass, and passes on what settles earlier", async () => {
    const never = withAccountTimeout(new Promise(() => {})).catch((failure: unknown) => failure);
    let done = false;
    void never.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await never).toBe("Account unavailable");

    await expect(withAccountTimeout(Promise.resolve(7))).resolves.toBe(7);
    await expect(withAccountTimeout(Promise.reject("reauth_required"))).rejects.toBe(
      "reauth_required",
    );
  });
});

describe("account operations", () => {
  const fake = useFakeCore();

  it("sends the operation with an empty body by default and hides the fake.core's failure", async () => {
    fake.core.handle("native_auth_account_operation", (args) => args);
    await expect(callAccountOperation("get_account_state")).resolves.toEqual({
      operation: "get_account_state",
      body: {},
    });
    fake.core.handle("native_auth_account_operation", () => {
      throw "invalid_request";
    });
    await expect(callAccountOperation("sync_settings", { body: { a: 1 } })).rejects.toBe(
      "Account unavailable",
    );
  });

  it("refuses an empty account state and reads missing records as none", async () => {
    fake.core.handle("native_auth_account_operation", () => ({}));
    await expect(fetchAccountState()).rejects.toBe("Missing account state");
    await expect(syncAccountData("notes")).resolves.toEqual([]);
  });

  it.each([
    ["  ", undefined, { title: null, category: null }, 0],
    [" note text ", { title: "  Title ", category: "" }, { title: "Title", category: null }, 1],
    ["text", { title: 3, category: " Work " }, { title: null, category: "Work" }, 1],
    ["text", "fail", { title: null, category: null }, 1],
  ])("note title for %j", async (text, reply, expected, calls) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.core.handle("native_auth_account_operation", (args) => {
      if (reply === "fail") throw "down";
      expect(args).toEqual({
        operation: "generate_note_title",
        body: { body: text.trim(), categories: ["Work"] },
      });
      return reply;
    });
    await expect(generateNoteTitle(text, ["Work"])).resolves.toEqual(expected);
    expect(
      fake.core.steps().filter((s) => s === "invoke native_auth_account_operation"),
    ).toHaveLength(calls);
    expect(warn.mock.calls.length > 0).toBe(reply === "fail");
    warn.mockRestore();
  });
});

describe("preparing the core for a session", () => {
  let core: FakeCore;
  let restore: () => void;
  let pending: ReturnType<typeof deferred<null>>[];
  beforeEach(() => {
    resetPreparationForTests();
    core = new FakeCore();
    pending = [];
    core.handle("native_auth_prepare_dictation", () => {
      const next = deferred<null>();
      pending.push(next);
      return next.promise;
    });
    core.handle("clear_account_gate", () => null);
    restore = replaceCoreBridge(core.window("main"));
  });
  afterEach(() => restore());

  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  const sessionEvents = () =>
    core.recorded
      .filter((r) => r.kind === "emit" && r.event === "account-session-changed")
      .map((r) => (r.kind === "emit" ? r.payload : null));

  it("shares one preparation for the same session and runs another session's after it", async () => {
    const first = prepareAccountSession(session("u1"));
    const again = prepareAccountSession(session("u1"));
    expect(again).toBe(first);
    const other = prepareAccountSession(session("u2"));
    await flush();
    expect(pending).toHaveLength(1);
    pending[0].resolve(null);
    await first;
    await flush();
    expect(pending).toHaveLength(2);
    pending[1].resolve(null);
    await other;
    expect(sessionEvents()).toEqual([{ signedIn: true }, { signedIn: true }]);
  });

  it("a new generation of the same user is prepared again", async () => {
    const first = prepareAccountSession(session("u1", 1));
    const second = prepareAccountSession(session("u1", 2));
    expect(second).not.toBe(first);
  });

  it("a sign-out while a preparation waits cancels the waiting one", async () => {
    const running = prepareAccountSession(session("u1"));
    const waiting = prepareAccountSession(session("u2"));
    await flush();
    const signedOut = prepareAccountSession(null);
    pending[0].resolve(null);
    await Promise.all([running, waiting, signedOut]);
    await flush();
    expect(pending).toHaveLength(1);
    expect(core.steps()).toContain("invoke clear_account_gate");
    // The first finished after the sign-out: it must not announce a signed-in account.
    expect(sessionEvents()).toEqual([{ signedIn: false }]);
  });

  it("a failed preparation rejects, frees the slot and announces nothing", async () => {
    const failing = prepareAccountSession(session("u1"));
    await flush();
    pending[0].reject("native_auth_unavailable");
    await expect(failing).rejects.toBe("native_auth_unavailable");
    const retried = prepareAccountSession(session("u1"));
    expect(retried).not.toBe(failing);
    await flush();
    pending[1].resolve(null);
    await retried;
    expect(sessionEvents()).toEqual([{ signedIn: true }]);
  });
});
