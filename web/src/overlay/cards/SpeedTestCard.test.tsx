// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ERROR_TEXT, SpeedTestCard, SpeedTestIpChip, VPN_TEXT } from "./SpeedTestCard";
import { type ServiceScript, fakeService } from "./fakeSpeedTestService";

beforeEach(() => vi.useFakeTimers({ now: 5_000_000 }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const META = JSON.stringify({
  clientIp: "203.0.113.7",
  city: "Brooklyn",
  region: "New York",
  country: "US",
  asOrganization: "Example Networks, LLC",
  colo: { city: "Newark", cca2: "US" },
});

// 1 000 000 bytes per 100 ms per worker down (480 Mbps), 125 000 up (60 Mbps).
const steady = (extra: ServiceScript = {}): ServiceScript => ({
  meta: () => ({ body: META }),
  download: () => ({ chunkBytes: 1_000_000, everyMs: 100 }),
  upload: () => ({ chunkBytes: 125_000, everyMs: 100 }),
  ...extra,
});

let nextId = 0;

function mount(script: ServiceScript, vpn: () => Promise<boolean> = async () => false) {
  const service = fakeService(script);
  const onResult = vi.fn();
  const onAddress = vi.fn();
  const cardId = `turn-${++nextId}-speed_test-0`;
  const view = render(
    <SpeedTestCard
      cardId={cardId}
      onResult={onResult}
      onAddress={onAddress}
      net={service.net}
      vpnActive={vpn}
    />,
  );
  return { service, onResult, onAddress, cardId, view };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const facts = () =>
  [...document.querySelectorAll(".st-fact")].map((row) => [
    row.querySelector("dt")!.textContent,
    row.querySelector("dd")!.textContent,
  ]);
const dialStates = () =>
  [...document.querySelectorAll(".st-dial")].map((dial) => dial.getAttribute("data-state"));

describe("SpeedTestCard", () => {
  it("runs to a verdict, reports its summary and address, and shows them again on remount", async () => {
    const { service, onResult, onAddress, cardId, view } = mount(steady());
    expect(screen.getByRole("group", { name: "Internet Speed Test" })).toBeTruthy();
    expect(dialStates()).toEqual(["waiting", "waiting"]);
    await advance(1_000);
    expect(dialStates()).toEqual(["live", "waiting"]);
    expect(facts()).toEqual([
      ["Ping", "20 ms"],
      ["Jitter", "0 ms"],
      ["From", "🇺🇸 Brooklyn, NY"],
      ["ISP", "Example Networks"],
      ["Server", "🇺🇸 Newark"],
    ]);
    expect(onAddress).toHaveBeenLastCalledWith("203.0.113.7");
    await advance(10_000);
    expect(dialStates()).toEqual(["done", "live"]);
    await advance(10_000);
    expect(dialStates()).toEqual(["done", "done"]);
    expect(screen.getByRole("status").textContent).toBe(
      "Fast. Plenty for 4K streaming and video calls on several devices at once.Run again",
    );
    expect(onResult.mock.calls).toEqual([
      [
        "Internet Speed Test: 480 Mbps down, 60 Mbps up, 20 ms ping, 0 ms jitter. ISP: Example Networks. Server: Newark.",
      ],
    ]);
    expect(document.querySelector(".st-vpn")).toBeNull();

    view.unmount();
    const requestsBefore = service.requests.length;
    const onResult2 = vi.fn();
    const onAddress2 = vi.fn();
    render(
      <SpeedTestCard
        cardId={cardId}
        onResult={onResult2}
        onAddress={onAddress2}
        net={service.net}
        vpnActive={async () => false}
      />,
    );
    expect(dialStates()).toEqual(["done", "done"]);
    expect([...document.querySelectorAll(".st-rate")].map((el) => el.textContent)).toEqual([
      "480",
      "60",
    ]);
    await advance(1_000);
    expect(service.requests.length).toBe(requestsBefore);
    expect(onResult2).not.toHaveBeenCalled();
    expect(onAddress2).toHaveBeenCalledWith("203.0.113.7");
  });

  it("shows the error row when a probe fails, and Run again measures afresh", async () => {
    let failing = true;
    const { service, onResult } = mount(
      steady({ probe: () => (failing ? { status: 500 } : {}), meta: () => ({ status: 500 }) }),
    );
    await advance(100);
    expect(screen.getByRole("alert").textContent).toBe(`${ERROR_TEXT}Run again`);
    expect(dialStates()).toEqual(["waiting", "waiting"]);
    expect(facts().map(([label]) => label)).toEqual(["Ping", "Jitter"]);
    expect(onResult).not.toHaveBeenCalled();

    failing = false;
    const probesBefore = service.counts.probe;
    fireEvent.click(screen.getByRole("button", { name: "Run again" }));
    await advance(21_000);
    expect(service.counts.probe).toBe(probesBefore + 11);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toContain("Fast.");
    expect(onResult).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["active", async () => true, true],
    ["failed", () => Promise.reject(new Error("no core")), false],
  ])("with the VPN check %s", async (_, vpn, shown) => {
    const { onResult } = mount(steady({ meta: () => ({ silent: true }) }), vpn);
    await advance(21_000);
    expect(document.querySelector(".st-vpn")?.textContent.includes(VPN_TEXT) ?? false).toBe(shown);
    const summary = String(onResult.mock.calls[0][0]);
    expect(summary.endsWith(" Measured through a VPN.")).toBe(shown);
    // The details never came: no ISP or server in the summary.
    expect(summary).not.toContain("ISP");
  });

  it("stops every request when unmounted during a run", async () => {
    const { service, onResult, view } = mount(steady());
    await advance(3_000);
    view.unmount();
    const count = service.requests.length;
    await advance(20_000);
    expect(service.requests.length).toBe(count);
    expect(onResult).not.toHaveBeenCalled();
  });
});

describe("SpeedTestIpChip", () => {
  it("copies the address and says so for 1.5 s", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(<SpeedTestIpChip ip="203.0.113.7" />);
    const chip = screen.getByTitle("Copy IP address");
    // Linux shows the address without its label, as Windows does.
    expect(chip.textContent).toBe("203.0.113.7content_copy");
    fireEvent.click(chip);
    await advance(0);
    expect(writeText).toHaveBeenCalledWith("203.0.113.7");
    expect(chip.textContent).toBe("Copied");
    await advance(1_499);
    expect(chip.textContent).toBe("Copied");
    await advance(1);
    expect(chip.textContent).toBe("203.0.113.7content_copy");
    vi.unstubAllGlobals();
  });

  it("only logs a failed clipboard write", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.stubGlobal("navigator", {
      ...navigator,
      clipboard: { writeText: () => Promise.reject(new Error("denied")) },
    });
    render(<SpeedTestIpChip ip="203.0.113.7" />);
    fireEvent.click(screen.getByTitle("Copy IP address"));
    await advance(0);
    expect(error).toHaveBeenCalledWith("Clipboard write failed", expect.any(Error));
    expect(screen.getByTitle("Copy IP address").textContent).toBe("203.0.113.7content_copy");
    vi.unstubAllGlobals();
  });
});
