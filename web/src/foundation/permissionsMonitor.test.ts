import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PermissionStatus } from "./core/shell";
import {
  type MonitorEnvironment,
  POLL_INTERVAL_MS,
  PermissionsMonitor,
} from "./permissionsMonitor";

const row = (id: string, status: string, required = true): PermissionStatus => ({
  id,
  status,
  required,
  detail: "",
});
const GRANTED = [row("microphone", "granted"), row("mediaControl", "unavailable", false)];
const MIC_DENIED = [row("microphone", "denied"), row("mediaControl", "unavailable", false)];
const OPTIONAL_OFF = [row("microphone", "granted"), row("mediaControl", "denied", false)];

function environment(rows: PermissionStatus[]) {
  const focus = new EventTarget();
  const env = {
    current: rows,
    visible: true,
    load: vi.fn(() => Promise.resolve(env.current)),
    request: vi.fn((_id: string) => Promise.resolve(env.current)),
    focusListeners: 0,
  };
  const monitorEnv: MonitorEnvironment = {
    load: env.load,
    request: env.request,
    visible: () => env.visible,
    window: {
      addEventListener: ((type: string, listener: EventListener) => {
        env.focusListeners++;
        focus.addEventListener(type, listener);
      }) as Window["addEventListener"],
      removeEventListener: ((type: string, listener: EventListener) => {
        env.focusListeners--;
        focus.removeEventListener(type, listener);
      }) as Window["removeEventListener"],
    },
  };
  return { env, monitorEnv, focus: () => focus.dispatchEvent(new Event("focus")) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("the permissions monitor", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs no timer and no focus reload with the dialog closed and everything granted", async () => {
    const { env, monitorEnv, focus } = environment(GRANTED);
    const monitor = new PermissionsMonitor(monitorEnv);
    await settle();
    expect(env.load).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    expect(env.focusListeners).toBe(0);
    focus();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 4);
    expect(env.load).toHaveBeenCalledTimes(1);
    monitor.dispose();
  });

  it("keeps polling with the dialog closed while a required row is missing, only while visible", async () => {
    const { env, monitorEnv } = environment(MIC_DENIED);
    const monitor = new PermissionsMonitor(monitorEnv);
    await settle();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(env.load).toHaveBeenCalledTimes(2);
    env.visible = false;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(env.load).toHaveBeenCalledTimes(2);
    env.visible = true;
    env.current = GRANTED;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(env.load).toHaveBeenCalledTimes(3);
    // Granted now: the timer and the focus listener go.
    expect(vi.getTimerCount()).toBe(0);
    expect(env.focusListeners).toBe(0);
    monitor.dispose();
  });

  it("polls an optional missing row only while active, and reloads on activation and focus", async () => {
    const { env, monitorEnv, focus } = environment(OPTIONAL_OFF);
    const monitor = new PermissionsMonitor(monitorEnv);
    await settle();
    expect(vi.getTimerCount()).toBe(0);
    monitor.setActive(true);
    await settle();
    expect(env.load).toHaveBeenCalledTimes(2);
    focus();
    await settle();
    expect(env.load).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(env.load).toHaveBeenCalledTimes(4);
    monitor.setActive(false);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(env.load).toHaveBeenCalledTimes(4);
    monitor.dispose();
  });

  it("skips a load while one is in flight and keeps the rows when a load fails", async () => {
    const { env, monitorEnv } = environment(GRANTED);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const monitor = new PermissionsMonitor(monitorEnv);
    void monitor.refresh();
    await settle();
    expect(env.load).toHaveBeenCalledTimes(1);
    env.load.mockRejectedValueOnce("probe failed");
    await monitor.refresh();
    expect(monitor.view.permissions).toEqual(GRANTED);
    expect(console.error).toHaveBeenCalledWith("Failed to load permissions", "probe failed");
    monitor.dispose();
  });

  it("marks the row pending while it is advanced and takes the fresh list", async () => {
    const { env, monitorEnv } = environment(MIC_DENIED);
    const monitor = new PermissionsMonitor(monitorEnv);
    await settle();
    let answer = (_rows: PermissionStatus[]) => {};
    env.request.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const running = monitor.advance("microphone");
    expect(monitor.view.pendingId).toBe("microphone");
    answer(GRANTED);
    await running;
    expect(monitor.view).toEqual({ permissions: GRANTED, pendingId: null });
    expect(env.request).toHaveBeenCalledWith("microphone");
    vi.spyOn(console, "error").mockImplementation(() => {});
    env.request.mockRejectedValueOnce("no");
    await monitor.advance("mediaControl");
    expect(console.error).toHaveBeenCalledWith("Failed to advance mediaControl permission", "no");
    expect(monitor.view.pendingId).toBeNull();
    monitor.dispose();
  });
});
