// @vitest-environment happy-dom
process.env.TZ = "America/New_York";
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred, session } from "../../account/testSupport";
import type { AccountSession } from "../../foundation/core/account";
import { replaceCoreBridge } from "../../foundation/core/connection";
import { FakeCore } from "../../foundation/testing/fakeCore";
import { useHomeStatistics } from "./HomeStatisticsCache";
import type { DailyUsage } from "./homeMetrics";
import { CURRENT_SNAPSHOT_KEY, snapshotKey } from "./homeSnapshot";

const ZONE = "America/New_York";
const NOW = new Date(2026, 4, 20, 10, 0);

interface Asked {
  start_inclusive: string;
  end_exclusive: string;
  time_zone: string;
}

let core: FakeCore;
let restore = () => {};
let asked: Asked[];
let answer: (body: Asked) => unknown;

const day = (localDate: string, words = 1): DailyUsage => ({
  localDate,
  words,
  durationMs: 1000,
  sessions: 1,
  apps: [],
});

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "setInterval", "clearInterval", "clearTimeout", "Date"],
  });
  vi.setSystemTime(NOW);
  localStorage.clear();
  asked = [];
  answer = () => ({ days: [] });
  core = new FakeCore().handle("native_auth_account_operation", (args) => {
    const { operation, body } = args as { operation: string; body: Asked };
    if (operation !== "get_usage_analytics") throw "unexpected";
    asked.push(body);
    return answer(body);
  });
  restore = replaceCoreBridge(core.window("main"));
});
afterEach(() => {
  cleanup();
  restore();
  vi.useRealTimers();
});

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });

function account(userId: string, createdAt = ""): AccountSession {
  const base = session(userId);
  return { ...base, user: { ...base.user, created_at: createdAt } };
}

function mount(who: AccountSession, zone = ZONE, nonce = 0) {
  return renderHook(({ n }) => useHomeStatistics(who, n, zone), { initialProps: { n: nonce } });
}

const daysOf = (start: string, end: string) =>
  Math.round((Date.parse(end) - Date.parse(start)) / 86_400_000);

describe("the statistics cache", () => {
  it("walks a new account's history in chunks, stores it and tells the popover", async () => {
    const created = new Date(2026, 4, 20 - 400, 9).toISOString();
    answer = (body) => ({ days: [day(body.start_inclusive.slice(0, 10))] });
    const view = mount(account("u1", created));
    await settle();
    expect(asked.map((body) => daysOf(body.start_inclusive, body.end_exclusive))).toEqual([
      120, 120, 120, 41,
    ]);
    expect(asked.every((body) => body.time_zone === ZONE)).toBe(true);
    expect(asked[0].start_inclusive).toBe(new Date(2026, 4, -380).toISOString());
    expect(asked.at(-1)?.end_exclusive).toBe(new Date(2026, 4, 21).toISOString());
    expect(view.result.current.data?.days).toHaveLength(4);
    expect(view.result.current.error).toBe(false);
    const key = snapshotKey("u1", ZONE);
    expect(localStorage.getItem(CURRENT_SNAPSHOT_KEY)).toBe(key);
    expect(JSON.parse(localStorage.getItem(key)!).through).toBe(
      new Date(2026, 4, 21).toISOString(),
    );
    expect(core.steps()).toContain("emit glide-snapshot-updated to tray-popover");
  });

  it("fetches from an old snapshot's end and keeps the days before it", async () => {
    const through = new Date(2026, 3, 1).toISOString();
    localStorage.setItem(
      snapshotKey("u1", ZONE),
      JSON.stringify({ days: [day("2026-03-30", 7), day("2026-04-01", 9)], through }),
    );
    answer = () => ({ days: [day("2026-04-01", 2), day("2026-05-20", 3)] });
    const view = mount(account("u1", "2020-01-01T00:00:00Z"));
    // The stored snapshot shows at once.
    expect(view.result.current.data?.days).toHaveLength(2);
    await settle();
    expect(asked).toHaveLength(1);
    expect(asked[0].start_inclusive).toBe(through);
    expect(view.result.current.data?.days).toEqual([
      day("2026-03-30", 7),
      day("2026-04-01", 2),
      day("2026-05-20", 3),
    ]);
  });

  it("asks for 30 days once the snapshot is current, and again after each dictation", async () => {
    localStorage.setItem(
      snapshotKey("u1", ZONE),
      JSON.stringify({ days: [], through: new Date(2026, 4, 21).toISOString() }),
    );
    const view = mount(account("u1", "2020-01-01T00:00:00Z"));
    await settle();
    expect(asked.map((body) => daysOf(body.start_inclusive, body.end_exclusive))).toEqual([30]);
    view.rerender({ n: 1 });
    await settle();
    expect(asked).toHaveLength(2);
  });

  it("drops the results of a slower older run", async () => {
    const slow = deferred<unknown>();
    let calls = 0;
    answer = () => {
      calls += 1;
      return calls === 1 ? slow.promise : { days: [day("2026-05-20", 5)] };
    };
    const view = mount(account("u1"));
    await settle();
    await act(async () => core.play("glide-snapshot-refresh", null));
    await settle();
    expect(view.result.current.data?.days).toEqual([day("2026-05-20", 5)]);
    await act(async () => slow.resolve({ days: [day("2026-05-20", 99)] }));
    await settle();
    expect(view.result.current.data?.days).toEqual([day("2026-05-20", 5)]);
  });

  it("starts a fetch when midnight passes in the time zone", async () => {
    vi.setSystemTime(new Date(2026, 4, 20, 23, 59, 30));
    const view = mount(account("u1"));
    await settle();
    expect(asked).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(asked).toHaveLength(2);
    expect(asked[1].end_exclusive).toBe(new Date(2026, 4, 22).toISOString());
    expect(view.result.current.now.getDate()).toBe(21);
    // Within the same day the minute tick alone fetches nothing.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(asked).toHaveLength(2);
  });

  it("keeps the shown figures when storage refuses the write", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const setItem = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    answer = () => ({ days: [day("2026-05-20")] });
    const view = mount(account("u1"));
    await settle();
    expect(view.result.current.data?.days).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith("Could not persist Glide metrics cache");
    expect(core.steps()).not.toContain("emit glide-snapshot-updated to tray-popover");
    setItem.mockRestore();
    warn.mockRestore();
  });

  it("marks a failure, keeps the old data and fetches again on retry", async () => {
    localStorage.setItem(
      snapshotKey("u1", ZONE),
      JSON.stringify({ days: [day("2026-04-10")], through: new Date(2026, 4, 20).toISOString() }),
    );
    answer = () => ({ nothing: true });
    const view = mount(account("u1"));
    await settle();
    expect(view.result.current.error).toBe(true);
    expect(view.result.current.data?.days).toEqual([day("2026-04-10")]);
    answer = () => ({ days: [day("2026-05-20")] });
    act(() => view.result.current.retry());
    await settle();
    expect(view.result.current.error).toBe(false);
    expect(view.result.current.data?.days.map((d) => d.localDate)).toEqual([
      "2026-04-10",
      "2026-05-20",
    ]);
  });

  it("keeps each account and each time zone to its own snapshot", async () => {
    answer = () => ({ days: [day("2026-05-20", 42)] });
    const first = mount(account("u1"));
    await settle();
    first.unmount();
    answer = () => ({ days: [] });
    for (const [who, zone] of [
      ["u2", ZONE],
      ["u1", "Europe/Paris"],
    ] as const) {
      const other = mount(account(who), zone);
      expect(other.result.current.data).toBeNull();
      await settle();
      expect(other.result.current.data?.days).toEqual([]);
      expect(localStorage.getItem(CURRENT_SNAPSHOT_KEY)).toBe(snapshotKey(who, zone));
      other.unmount();
    }
    expect(JSON.parse(localStorage.getItem(snapshotKey("u1", ZONE))!).days).toEqual([
      day("2026-05-20", 42),
    ]);
  });
});
