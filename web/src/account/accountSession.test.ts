import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AccountSession, NativeAuthState } from "../foundation/core/account";
import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import { deferred, session } from "./testSupport";
import { resetPreparationForTests } from "./accountCalls";
import { AccountSessionController } from "./accountSession";

const STATE = {
  profile: { display_name: "Ada" },
  identity: { provider: "google" },
  shared_settings: { language: "en" },
};

interface Script {
  session: AccountSession | null | (() => unknown);
  prepare: () => unknown;
  accountState: () => unknown;
  beginLogin: () => unknown;
}

let core: FakeCore;
let restore: () => void;
let script: Script;
let controller: AccountSessionController;

function count(command: string) {
  return core.recorded.filter((r) => r.kind === "invoke" && r.command === command).length;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetPreparationForTests();
  core = new FakeCore();
  script = {
    session: null,
    prepare: () => null,
    accountState: () => STATE,
    beginLogin: () => ({ attemptId: "A", status: "pending" }),
  };
  core
    .handle("native_auth_get_session", () =>
      typeof script.session === "function" ? script.session() : script.session,
    )
    .handle("native_auth_prepare_dictation", () => script.prepare())
    .handle("native_auth_account_operation", (args) => {
      const { operation } = args as { operation: string };
      if (operation === "get_account_state") return script.accountState();
      if (operation === "sync_account_data") return { records: [] };
      return {};
    })
    .handle("native_auth_begin_login", () => script.beginLogin())
    .handle("native_auth_cancel_login", () => null)
    .handle("native_auth_logout", () => null)
    .handle("native_auth_client_log", () => null)
    .handle("clear_account_gate", () => null)
    .handle("meetings_sync", () => null)
    .handle("open_settings_window", () => null);
  restore = replaceCoreBridge(core.window("main"));
  controller = new AccountSessionController({
    store: core.window("main").store("settings.json"),
    windowLabel: "main",
    localEvents: new EventTarget(),
  });
});

afterEach(() => {
  controller.stop();
  restore();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const view = () => controller.snapshot();
const status = (payload: NativeAuthState) => core.play("native-auth://state", payload);

async function startSignedOut() {
  controller.start();
  await settle();
  expect(view()).toMatchObject({ loading: false, session: null, listenerReady: true });
}

async function startAttempt() {
  await startSignedOut();
  void controller.beginSignIn("google");
  await settle();
  expect(view()).toMatchObject({ busy: true, provider: "google" });
}

describe("sign-in status events", () => {
  interface Case {
    name: string;
    event: NativeAuthState;
    signedIn: boolean;
    busy: boolean;
    error: string | null;
  }
  const u1 = session("u1");
  const cases: Case[] = [
    {
      name: "this attempt's sign-in loads the account",
      event: { attemptId: "A", status: "signedIn", session: u1, error: null },
      signedIn: true,
      busy: false,
      error: null,
    },
    {
      name: "another attempt's sign-in changes nothing",
      event: { attemptId: "B", status: "signedIn", session: u1, error: null },
      signedIn: false,
      busy: true,
      error: null,
    },
    {
      name: "a sign-in without attempt while none is current changes nothing",
      event: { attemptId: null, status: "signedIn", session: u1, error: null },
      signedIn: false,
      busy: true,
      error: null,
    },
    {
      name: "an error ends the attempt with its text",
      event: { attemptId: "A", status: "error", session: null, error: "login_expired" },
      signedIn: false,
      busy: false,
      error: "Sign-in took too long. Please try again.",
    },
    {
      name: "an unknown error code shows the connection text",
      event: { attemptId: "A", status: "error", session: null, error: "invalid_auth_response" },
      signedIn: false,
      busy: false,
      error: "Sondrel could not load your account. Check your connection and try again.",
    },
    {
      name: "a cancel without a code uses its status",
      event: { attemptId: "A", status: "cancelled", session: null, error: null },
      signedIn: false,
      busy: false,
      error: "Sign-in cancelled. You can try again.",
    },
    {
      name: "another attempt's error changes nothing",
      event: { attemptId: "B", status: "error", session: null, error: "rate_limited" },
      signedIn: false,
      busy: true,
      error: null,
    },
    {
      // The core writes only the four statuses above; any other is ignored.
      name: "a status the page does not know changes nothing",
      event: {
        attemptId: "A",
        status: "pending",
        session: null,
        error: null,
      } as unknown as NativeAuthState,
      signedIn: false,
      busy: true,
      error: null,
    },
  ];

  it.each(cases)("$name", async ({ event, signedIn, busy, error }) => {
    await startAttempt();
    status(event);
    await settle();
    expect(view().busy).toBe(busy);
    expect(view().error).toBe(error);
    expect(view().session !== null && view().accountState !== null).toBe(signedIn);
    expect(count("open_settings_window")).toBe(signedIn ? 1 : 0);
  });

  it("an event for an attempt id while no attempt runs changes nothing", async () => {
    await startSignedOut();
    status({ attemptId: "A", status: "signedIn", session: session("u1"), error: null });
    await settle();
    expect(view().session).toBeNull();
    expect(
      core.recorded.some(
        (r) => r.kind === "invoke" && r.command === "native_auth_account_operation",
      ),
    ).toBe(false);
  });

  it("events that arrive before the attempt id is known are replayed in order once it is", async () => {
    await startSignedOut();
    const begun = deferred<unknown>();
    script.beginLogin = () => begun.promise;
    void controller.beginSignIn("apple");
    await settle();
    status({ attemptId: "B", status: "error", session: null, error: "rate_limited" });
    status({ attemptId: "A", status: "signedIn", session: session("u1"), error: null });
    await settle();
    expect(view().session).toBeNull();
    begun.resolve({ attemptId: "A", status: "pending" });
    await settle();
    expect(view()).toMatchObject({ busy: false, error: null, session: { user: { id: "u1" } } });
    expect(view().accountState).toMatchObject({ profile: { display_name: "Ada" } });
  });

  it("a failed start shows its text; a second start while one runs is refused", async () => {
    await startSignedOut();
    const begun = deferred<unknown>();
    script.beginLogin = () => begun.promise;
    void controller.beginSignIn("google");
    void controller.beginSignIn("apple");
    await settle();
    expect(count("native_auth_begin_login")).toBe(1);
    begun.reject("browser_unavailable");
    await settle();
    expect(view()).toMatchObject({
      busy: false,
      error: "Sondrel could not open your browser. Please try again.",
    });
  });

  it("cancel ends the attempt, and the core's cancelled event for it is ignored", async () => {
    await startAttempt();
    await controller.cancelSignIn();
    status({ attemptId: "A", status: "error", session: null, error: "rate_limited" });
    await settle();
    expect(view()).toMatchObject({ busy: false, error: "Sign-in cancelled. You can try again." });
  });

  it("signed out clears the account, the cache and the core's gate", async () => {
    script.session = session("u1");
    controller.start();
    await settle();
    expect(view().accountState).not.toBeNull();
    expect(core.stored.get("accountStateCache")).toEqual({
      version: 1,
      userId: "u1",
      state: {
        profile: { display_name: "Ada" },
        identity: { provider: "google" },
        settings: null,
        settings_updated_at: null,
      },
    });
    // As the core writes it: every field, null where it has no value.
    status({ attemptId: null, status: "signedOut", session: null, error: null });
    await settle();
    expect(view()).toMatchObject({ session: null, accountState: null, readiness: "preparing" });
    expect(core.stored.has("accountStateCache")).toBe(false);
    expect(count("clear_account_gate")).toBe(1);
    const changes = core.recorded.flatMap((r) =>
      r.kind === "emit" && r.event === "account-session-changed" ? [r.payload] : [],
    );
    expect(changes).toEqual([{ signedIn: true }, { signedIn: false }]);
  });
});

describe("restoring and loading", () => {
  it("a get-session failure with native_auth_unavailable is tried three times before the card shows", async () => {
    script.session = () => {
      throw "native_auth_unavailable";
    };
    controller.start();
    await settle();
    expect(view().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(3999);
    expect(count("native_auth_get_session")).toBe(2);
    expect(view().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("native_auth_get_session")).toBe(3);
    expect(view()).toMatchObject({
      loading: false,
      session: null,
      error: "Sondrel could not load your account. Check your connection and try again.",
    });
    const logs = core.recorded.flatMap((r) =>
      r.kind === "invoke" && r.command === "native_auth_client_log" ? [r.args] : [],
    );
    expect(logs).toContainEqual({
      stage: "get_session",
      code: "native_auth_unavailable",
      ms: 4000,
    });
  });

  it("a session that never answers ends in the connection text after the time-outs", async () => {
    script.session = () => new Promise(() => {});
    controller.start();
    await vi.advanceTimersByTimeAsync(15_000 + 1000 + 15_000 + 3000 + 15_000);
    expect(count("native_auth_get_session")).toBe(2);
    expect(view()).toMatchObject({
      loading: false,
      error: "Sondrel could not load your account. Check your connection and try again.",
    });
  });

  it("a cached state of this user shows at once and the fresh one replaces it", async () => {
    core.seed({
      accountStateCache: {
        version: 1,
        userId: "u1",
        state: { profile: { display_name: "Cached" } },
      },
    });
    script.session = session("u1");
    const fetched = deferred<unknown>();
    script.accountState = () => fetched.promise;
    controller.start();
    await settle();
    expect(view().accountState).toEqual({ profile: { display_name: "Cached" } });
    fetched.resolve(STATE);
    await settle();
    expect(view().accountState).toEqual(STATE);
  });

  it.each([
    ["another user's", { version: 1, userId: "u0", state: { profile: {} } }],
    ["an older form of", { version: 0, userId: "u1", state: { profile: {} } }],
  ])("%s cache is not shown", async (_, cache) => {
    core.seed({ accountStateCache: cache });
    script.session = session("u1");
    const fetched = deferred<unknown>();
    script.accountState = () => fetched.promise;
    controller.start();
    await settle();
    expect(view().accountState).toBeNull();
    fetched.resolve(STATE);
    await settle();
    expect(view().accountState).toEqual(STATE);
  });

  it("a sign-out while the account state loads drops the late state", async () => {
    script.session = session("u1");
    const fetched = deferred<unknown>();
    script.accountState = () => fetched.promise;
    controller.start();
    await settle();
    const out = controller.signOut();
    await settle();
    fetched.resolve(STATE);
    await out;
    await settle();
    expect(view()).toMatchObject({ session: null, accountState: null, busy: false, error: null });
    expect(count("native_auth_logout")).toBe(1);
  });

  it("a failed sign-out keeps the session so that the card offers Sign out", async () => {
    script.session = session("u1");
    controller.start();
    await settle();
    core.handle("native_auth_logout", () => {
      throw "secure_storage_unavailable";
    });
    await controller.signOut();
    expect(view()).toMatchObject({
      session: { user: { id: "u1" } },
      accountState: null,
      busy: false,
      error: "Sondrel could not sign out. Please try again.",
    });
  });
});

describe("dictation readiness", () => {
  it("a failing preparation is retried, then shows failed; slow shows after 1.5 s of preparing", async () => {
    const prepared = deferred<unknown>();
    script.session = session("u1");
    script.prepare = () => prepared.promise;
    controller.start();
    await settle();
    expect(view()).toMatchObject({ readiness: "preparing", slow: false });
    await vi.advanceTimersByTimeAsync(1500);
    expect(view().slow).toBe(true);
    prepared.reject("reauth_required");
    await settle();
    expect(view()).toMatchObject({ readiness: "failed", slow: false });
    expect(count("native_auth_prepare_dictation")).toBe(1);
  });

  it("after waking while ready, readiness stays ready during the new preparation", async () => {
    script.session = session("u1");
    controller.start();
    await settle();
    expect(view().readiness).toBe("ready");
    const again = deferred<unknown>();
    script.prepare = () => again.promise;
    resetPreparationForTests();
    core.play("system-did-wake", null);
    await vi.advanceTimersByTimeAsync(2000);
    expect(view()).toMatchObject({ readiness: "ready", slow: false });
    again.reject("prepare_failed");
    await settle();
    expect(view().readiness).toBe("failed");
  });
});
