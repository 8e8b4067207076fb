// @vitest-environment happy-dom
process.env.TZ = "UTC";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { HomeWeather } from "../../../../foundation/core/commandMode";
import { LOCAL_KEYS } from "../../../../foundation/settings/localStorage";
import { useFakeCore } from "../../../../foundation/testing/useFakeCore";
import { widgetData } from "../testData";
import { forgetWeatherForTests } from "./weatherCache";
import { WeatherWidget } from "./WeatherWidget";

const NOW = new Date(Date.UTC(2026, 5, 17, 12, 10));
const H = 3_600_000;

function answer(fields: Partial<HomeWeather> = {}): HomeWeather {
  const start = Date.UTC(2026, 5, 17, 12);
  return {
    location: "Porto, Norte, Portugal",
    temperature: 50,
    high: 59,
    low: 41,
    condition: "Partly cloudy",
    code: 1003,
    isDay: true,
    hourly: Array.from({ length: 9 }, (_, i) => ({
      time: start + (i + 1) * H,
      temperature: 50 + i,
      code: 1003,
      isDay: true,
      chance: 0,
    })),
    sunrise: null,
    sunset: null,
    expiresAt: Date.now() + H,
    ...fields,
  };
}

let hidden = false;
beforeEach(() => {
  localStorage.clear();
  forgetWeatherForTests();
  hidden = false;
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (hidden ? "hidden" : "visible"),
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the weather card", () => {
  const fake = useFakeCore();
  const requests = () =>
    fake.core.recorded.filter(
      (step) => step.kind === "invoke" && step.command === "get_home_weather",
    ).length;
  const preparations = () =>
    fake.core.recorded.filter(
      (step) => step.kind === "invoke" && step.command === "native_auth_prepare_dictation",
    ).length;
  const show = (fields = {}) => render(<WeatherWidget data={widgetData(NOW, [], { ...fields })} />);

  beforeEach(() => {
    fake.core.handle("native_auth_prepare_dictation", () => null);
  });

  it("shows the answer in the user's units and keeps it", async () => {
    fake.core.handle("get_home_weather", () => answer());
    show();
    expect(screen.getByText("Loading weather…")).toBeTruthy();
    await screen.findByText("Porto");
    expect(screen.getAllByText("10°").length).toBeGreaterThan(0);
    expect(screen.getByText("Partly cloudy · H 15° L 5°")).toBeTruthy();
    const stored = JSON.parse(localStorage.getItem(LOCAL_KEYS.homeWeather)!) as HomeWeather;
    expect(stored.location).toBe("Porto, Norte, Portugal");
    cleanup();
    show({ measurementSystem: "imperial" });
    expect(screen.getAllByText("50°").length).toBeGreaterThan(0);
  });

  it("opens the provider's page through the URL opener", async () => {
    fake.core.handle("get_home_weather", () => answer());
    show();
    const card = (await screen.findByText("Porto")).closest("a")!;
    expect(card.getAttribute("title")).toBe(
      "Data from Apple Weather · Approximate location from your network",
    );
    expect(card.textContent).toContain("Apple Weather");
    fireEvent.click(card);
    await waitFor(() =>
      expect(fake.core.recorded).toContainEqual(
        expect.objectContaining({
          kind: "invoke",
          args: { url: "https://weatherkit.apple.com/legal-attribution.html" },
        }),
      ),
    );
  });

  it("shows High and Low, and no H/L text, with a single later hour", async () => {
    const first = answer().hourly[0];
    fake.core.handle("get_home_weather", () => answer({ hourly: [first] }));
    show();
    await screen.findByText("High");
    expect(screen.getByText("Low")).toBeTruthy();
    expect(screen.getByText("Partly cloudy")).toBeTruthy();
    expect(document.body.textContent).not.toContain(" · H ");
  });

  it("uses a fresh cached answer without asking", async () => {
    fake.core.handle("get_home_weather", () => answer({ location: "Asked" }));
    localStorage.setItem(LOCAL_KEYS.homeWeather, JSON.stringify(answer({ location: "Cached" })));
    show();
    expect(screen.getByText("Cached")).toBeTruthy();
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(requests()).toBe(0);
  });

  it.each([
    ["its first hour has no condition", { hourly: [{ ...answer().hourly[0], code: null }] }],
    ["it has expired", { expiresAt: Date.now() - 1 }],
  ])("refreshes a cached answer when %s", async (_name, fields) => {
    fake.core.handle("get_home_weather", () => answer({ location: "Asked" }));
    localStorage.setItem(
      LOCAL_KEYS.homeWeather,
      JSON.stringify(answer({ location: "Cached", ...fields })),
    );
    show();
    expect(screen.getByText("Cached")).toBeTruthy();
    await screen.findByText("Asked");
    expect(requests()).toBe(1);
  });

  it.each([
    ["no location", { temperature: 50 }],
    ["a text temperature", { location: "Porto", temperature: "50" }],
  ])("ignores a stored value with %s", (_name, stored) => {
    fake.core.handle("get_home_weather", () => new Promise(() => {}));
    localStorage.setItem(LOCAL_KEYS.homeWeather, JSON.stringify(stored));
    show();
    expect(screen.getByText("Loading weather…")).toBeTruthy();
  });

  it("renews the session once when it expired, then shows the repeat", async () => {
    let calls = 0;
    fake.core.handle("get_home_weather", () => {
      calls += 1;
      if (calls === 1) throw "weather_session_expired";
      return answer();
    });
    show();
    await screen.findByText("Porto");
    expect(requests()).toBe(2);
    expect(preparations()).toBe(1);
  });

  it("fails after a second expiry, and Retry asks again", async () => {
    let expired = true;
    fake.core.handle("get_home_weather", () => {
      if (expired) throw "weather_session_expired";
      return answer();
    });
    show();
    const retry = await screen.findByRole("button", { name: "Weather unavailable · Retry" });
    expect(requests()).toBe(2);
    expect(preparations()).toBe(1);
    expired = false;
    fireEvent.click(retry);
    await screen.findByText("Porto");
  });

  it("keeps a shown answer when a refresh fails", async () => {
    fake.core.handle("get_home_weather", () => {
      throw "Weather is temporarily unavailable";
    });
    localStorage.setItem(LOCAL_KEYS.homeWeather, JSON.stringify(answer({ expiresAt: 0 })));
    show();
    await waitFor(() => expect(requests()).toBe(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(screen.getByText("Porto")).toBeTruthy();
    expect(screen.queryByText("Weather unavailable · Retry")).toBeNull();
  });

  it("asks nothing while the document is hidden, and asks when it is shown", async () => {
    fake.core.handle("get_home_weather", () => answer());
    hidden = true;
    show();
    fireEvent(window, new Event("focus"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(requests()).toBe(0);
    hidden = false;
    fireEvent(document, new Event("visibilitychange"));
    await screen.findByText("Porto");
    expect(requests()).toBe(1);
  });

  it("does not double a refresh in flight", async () => {
    let reply: (value: HomeWeather) => void = () => {};
    fake.core.handle(
      "get_home_weather",
      () => new Promise<HomeWeather>((resolve) => (reply = resolve)),
    );
    show();
    await waitFor(() => expect(requests()).toBe(1));
    fireEvent(window, new Event("focus"));
    fireEvent(document, new Event("visibilitychange"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(requests()).toBe(1);
    reply(answer());
    await screen.findByText("Porto");
  });

  it("refreshes every half hour once the answer expired", async () => {
    vi.useFakeTimers({ now: NOW });
    fake.core.handle("get_home_weather", () => answer({ expiresAt: Date.now() + 10 * 60_000 }));
    show();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(requests()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1_799_999));
    expect(requests()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(requests()).toBe(2);
  });
});
