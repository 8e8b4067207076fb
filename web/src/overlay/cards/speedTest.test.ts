import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { fakeService } from "./fakeSpeedTestService";
import {
  DOWNLOAD_BYTES,
  EMPTY_READING,
  UPLOAD_BYTES,
  type Reading,
  ThroughputMeter,
  connectionInfoOf,
  fetchConnectionInfo,
  flagOf,
  formatMs,
  formatRate,
  ispOf,
  jitterOf,
  latencySample,
  measureLatency,
  pingOf,
  placeOf,
  runSpeedTest,
  runTransferPhase,
  serverTime,
  summaryOf,
  verdictOf,
} from "./speedTest";
import { chevrons, dashOffset, dialScale, dialState, tipAngle, tipColour } from "./speedTestDial";

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

// Runs `work` while the fake clock moves on by `ms`, and settles with how it ended.
async function settleAfter<T>(work: Promise<T>, ms: number) {
  const outcome = work.then(
    (value) => ({ value, error: null as string | null }),
    (error: unknown) => ({ value: null, error: error instanceof Error ? error.message : "?" }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return outcome;
}

describe("latency", () => {
  it.each([
    ["matching entries summed", "cfSpeedProcessing;dur=12.5, cfL4;dur=100, CFSPEEDx;dur=1", 13.5],
    ["a matching entry without dur", "cfSpeedNoDur;desc=x, cfspeedA;dur=2", 2],
    ["no matching entry", "cfL4;dur=100, total;dur=7", 0],
    ["no header", null, 0],
  ])("server time: %s", (_, header, expected) => {
    expect(serverTime(header)).toBe(expected);
  });

  it.each([
    ["Resource Timing when responseStart > 0", { requestStart: 100, responseStart: 130 }, 30 - 4],
    ["elapsed when responseStart is 0", { requestStart: 0, responseStart: 0 }, 50 - 4],
    ["elapsed without an entry", undefined, 50 - 4],
    ["floored at 0", { requestStart: 100, responseStart: 102 }, 0],
  ])("sample: %s", (_, entry, expected) => {
    expect(latencySample({ url: "u", elapsed: 50, server: 4 }, entry)).toBe(expected);
  });

  it.each([
    [[], null, 0],
    [[7], 7, 0],
    [[10, 20], 20, 10],
    // Ten samples: the sixth smallest is the ping.
    [[9, 3, 7, 1, 5, 2, 8, 4, 10, 6], 6, (6 + 4 + 6 + 4 + 3 + 6 + 4 + 6 + 4) / 9],
  ])("ping and jitter of %j", (samples, ping, jitter) => {
    expect(pingOf(samples)).toBe(ping);
    expect(jitterOf(samples)).toBeCloseTo(jitter);
  });

  it("drops the first probe and reads timing entries after the last", async () => {
    const delays = [500, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100];
    const service = fakeService({
      probe: (i) => ({ delayMs: delays[i], serverTiming: "cfSpeedProcessing;dur=5, cfL4;dur=1" }),
      // Every other probe has a full timing entry of 3 ms network time.
      timing: (_, i) => (i % 2 === 0 ? { requestStart: 10, responseStart: 13 } : undefined),
    });
    const result = await settleAfter(
      measureLatency(service.net, new AbortController().signal),
      2_000,
    );
    // Samples: elapsed (odd) minus 5, floored, or 3 - 5 floored to 0 (even).
    const samples = [5, 0, 25, 0, 45, 0, 65, 0, 85, 0];
    expect(service.counts.probe).toBe(11);
    expect(result.value).toEqual({ ping: pingOf(samples), jitter: jitterOf(samples) });
    const urls = service.requests.map((r) => r.url);
    expect(new Set(urls).size).toBe(11);
    expect(urls[0]).toMatch(/^https:\/\/[^/]+\/__down\?bytes=0&r=0\.\d+$/);
  });

  it.each([
    ["a probe answered 500", { status: 500 }],
    ["a probe never answered", { silent: true }],
  ])("%s fails the measurement", async (_, probe) => {
    const service = fakeService({ probe: (i) => (i === 4 ? probe : {}) });
    const result = await settleAfter(
      measureLatency(service.net, new AbortController().signal),
      6_000,
    );
    expect(result.error).not.toBeNull();
    expect(service.counts.probe).toBe(5);
  });
});

describe("throughput meter", () => {
  // [time since start, bytes added before the sample] → live rate, sustained rate after it.
  it("keeps a one-second live window and a sustained figure from the 2 s anchor", () => {
    const meter = new ThroughputMeter(0);
    const steps: [number, number, number, number | null][] = [
      [0, 0, 0, null],
      // 250 000 bytes in 250 ms: 8 Mbps.
      [250, 250_000, 8, null],
      [500, 250_000, 8, null],
      [1_000, 500_000, 8, null],
      // The entries of 0 and 250 ms are dropped: 1 500 000 bytes since 500 ms.
      [1_500, 1_000_000, 12, null],
      // The anchor is taken now, so there is no sustained figure yet.
      [2_000, 0, 8, null],
      // 1 000 000 bytes in the 500 ms since the anchor.
      [2_500, 1_000_000, 8, 16],
    ];
    for (const [time, bytes, live, sustained] of steps) {
      meter.add(bytes);
      expect(meter.sample(time)).toBeCloseTo(live);
      if (sustained === null) expect(meter.sustained(time)).toBeNull();
      else expect(meter.sustained(time)).toBeCloseTo(sustained);
    }
  });

  it("has no sustained figure before 2 s have passed", () => {
    const meter = new ThroughputMeter(0);
    meter.add(5_000_000);
    meter.sample(1_999);
    expect(meter.sustained(1_999)).toBeNull();
  });
});

describe("transfer phases", () => {
  it("starts the next download on the same worker as soon as one ends", async () => {
    // 1 000 000 bytes every 100 ms: 50 000 000 bytes after 5 s.
    const service = fakeService({ download: () => ({ chunkBytes: 1_000_000, everyMs: 100 }) });
    const live: number[] = [];
    const result = await settleAfter(
      runTransferPhase("download", service.net, new AbortController().signal, (r) =>
        live.push(r),
      ),
      10_500,
    );
    const starts = service.requests.filter((r) => r.kind === "download").map((r) => r.at);
    expect(starts.length).toBe(12);
    // The second round starts when the first one ends, without the retry pause.
    expect(starts[6] - starts[0]).toBe(10 + 50 * 100);
    expect(service.requests[0].url).toContain(`bytes=${DOWNLOAD_BYTES}`);
    // 6 × 80 Mbps.
    expect(result.value).toBeCloseTo(480, 0);
    expect(live.length).toBe(39);
    expect(live[live.length - 1]).toBeCloseTo(480, 0);
  });

  it("retries a failed transfer after 250 ms", async () => {
    const service = fakeService({
      download: (i) => (i === 0 ? { status: 503 } : { bytes: 1_000_000, everyMs: 50 }),
    });
    await settleAfter(
      runTransferPhase("download", service.net, new AbortController().signal, () => {}),
      10_500,
    );
    // Request 0 fails after 10 ms; its worker asks again 250 ms later.
    const [first, ...rest] = service.requests;
    expect(rest.filter((r) => r.at === first.at + 10 + 250)).toHaveLength(1);
  });

  it("counts upload progress as bytes sent since the request's last event and retries on 400", async () => {
    const service = fakeService({
      upload: (i) =>
        i < 6 ? { status: 413, bytes: 500_000 } : { chunkBytes: 1_250_000, everyMs: 125 },
    });
    const result = await settleAfter(
      runTransferPhase("upload", service.net, new AbortController().signal, () => {}),
      10_500,
    );
    // Six workers at 1 250 000 bytes per 125 ms once the failures are past: 80 Mbps each.
    expect(result.value).toBeCloseTo(480, 0);
    expect(service.counts.upload).toBeGreaterThan(6);
    // One body of zero bytes serves every upload.
    expect([...service.uploadBodies].map((body) => body.size)).toEqual([UPLOAD_BYTES]);
  });

  it("makes no transfer when the run was stopped before the phase", async () => {
    const controller = new AbortController();
    controller.abort();
    const service = fakeService();
    const result = await settleAfter(
      runTransferPhase("download", service.net, controller.signal, () => {}),
      100,
    );
    expect(result.value).toBeNull();
    expect(service.requests).toHaveLength(0);
  });
});

describe("whole run", () => {
  const fastService = () =>
    fakeService({
      download: () => ({ chunkBytes: 1_000_000, everyMs: 100 }),
      upload: () => ({ chunkBytes: 500_000, everyMs: 100 }),
    });

  it("measures latency, download and upload in order", async () => {
    const service = fastService();
    const phases: string[] = [];
    let reading: Reading = { ...EMPTY_READING };
    const result = await settleAfter(
      runSpeedTest(service.net, new AbortController().signal, {
        phase: (p) => phases.push(p),
        reading: (part) => (reading = { ...reading, ...part }),
      }),
      25_000,
    );
    expect(phases).toEqual(["ping", "download", "upload"]);
    expect(result.error).toBeNull();
    expect(result.value!.down).toBeCloseTo(480, 0);
    expect(result.value!.up).toBeCloseTo(240, 0);
    expect(result.value!.ping).toBe(20);
    expect(result.value!.jitter).toBe(0);
    expect(reading).toEqual(result.value);
    // Uploads start only once every download has ended.
    const lastDownload = Math.max(
      ...service.requests.filter((r) => r.kind === "download").map((r) => r.at),
    );
    const firstUpload = service.requests.find((r) => r.kind === "upload")!.at;
    expect(firstUpload).toBeGreaterThan(lastDownload);
  });

  it.each([
    ["stopped during the download phase", 1_500, "stopped"],
    ["stopped during the latency probes", 100, null],
  ])("%s", async (_, stopAt, message) => {
    const service = fastService();
    const controller = new AbortController();
    const run = runSpeedTest(service.net, controller.signal, { phase() {}, reading() {} });
    setTimeout(() => controller.abort(), stopAt);
    const result = await settleAfter(run, 3_000);
    expect(result.error).not.toBeNull();
    if (message) expect(result.error).toBe(message);
    expect(service.requests.some((r) => r.kind === "upload")).toBe(false);
  });

  it.each([
    ["no download data", { download: () => ({ status: 404 }) }],
    ["no upload data", { upload: () => ({ status: 500, bytes: 0 }) }],
  ])("fails with %s when no transfer succeeds", async (message, script) => {
    const service = fakeService(script);
    const result = await settleAfter(
      runSpeedTest(service.net, new AbortController().signal, { phase() {}, reading() {} }),
      25_000,
    );
    expect(result.error).toBe(message);
  });
});

describe("connection info", () => {
  it.each([
    ["Brooklyn", "New York", "US", "Brooklyn, NY"],
    ["Washington", "District of Columbia", "US", "Washington, DC"],
    ["San Juan", "Puerto Rico", "US", "San Juan, PR"],
    ["Hagåtña", "Guam", "US", "Hagåtña, Guam"],
    ["Berlin", "Land Berlin", "DE", "Berlin, Germany"],
    [null, null, "DE", "Germany"],
    ["Somewhere", "Region", null, "Somewhere, Region"],
    [null, "New York", "US", "NY"],
    [null, null, null, null],
  ])("place of %s, %s, %s is %s", (city, region, country, place) => {
    expect(placeOf(city, region, country)).toBe(place);
  });

  it.each([
    ["Example Networks, LLC", "Example Networks"],
    ["Example Holdings", "Example"],
    ["Acme Communications Inc.", "Acme"],
    ["Acme GmbH", "Acme"],
    ["Fibre Ltd", "Fibre"],
    ["Deutsche Telekom AG", "Deutsche Telekom AG"],
    ["Services", "Services"],
    [", LLC", ", LLC"],
  ])("ISP of %s is %s", (organization, isp) => {
    expect(ispOf(organization)).toBe(isp);
  });

  it("reads and trims the service's fields", () => {
    expect(
      connectionInfoOf({
        clientIp: " 203.0.113.7 ",
        city: "Brooklyn",
        region: "New York",
        country: "US",
        asOrganization: "Example Networks, LLC",
        colo: { city: "Newark", cca2: "US" },
      }),
    ).toEqual({
      ip: "203.0.113.7",
      isp: "Example Networks",
      place: "Brooklyn, NY",
      country: "US",
      server: "Newark",
      serverCountry: "US",
    });
    expect(connectionInfoOf({ clientIp: "  ", colo: "x", asOrganization: 4 })).toEqual({
      ip: null,
      isp: null,
      place: null,
      country: null,
      server: null,
      serverCountry: null,
    });
    expect(connectionInfoOf([1])).toBeNull();
  });

  it.each([
    ["a 500", { status: 500, body: "{}" }],
    ["malformed JSON", { body: "{clientIp" }],
    ["no answer within the bound", { silent: true }],
  ])("gives nothing on %s", async (_, meta) => {
    const service = fakeService({ meta: () => meta });
    const result = await settleAfter(
      fetchConnectionInfo(service.net, new AbortController().signal),
      5_100,
    );
    expect(result).toEqual({ value: null, error: null });
  });

  it.each([
    ["US", "🇺🇸"],
    ["de", "🇩🇪"],
    ["D1", null],
    ["USA", null],
    [null, null],
  ])("flag of %s", (code, flag) => {
    expect(flagOf(code)).toBe(flag);
  });
});

describe("texts", () => {
  it.each([
    [9.4, "9.4"],
    [9.96, "10.0"],
    [10.4, "10"],
    [94.2, "94"],
    [0, "0.0"],
  ])("rate %s prints as %s", (rate, text) => {
    expect(formatRate(rate)).toBe(text);
  });

  it("prints milliseconds whole", () => expect(formatMs(12.6)).toBe("13"));

  it.each([
    [9.99, "Slow."],
    [10, "Okay."],
    [24.99, "Okay."],
    [25, "Good."],
    [99.99, "Good."],
    [100, "Fast."],
  ])("verdict of %s Mbps is %s", (down, word) => {
    expect(verdictOf(down).word).toBe(word);
  });

  const reading = { down: 94.2, up: 9.44, ping: 12.4, jitter: 1.6 };
  const info = {
    ip: "203.0.113.7",
    isp: "Example",
    place: null,
    country: null,
    server: "Newark",
    serverCountry: "US",
  };
  it.each([
    [reading, info, false, "Internet Speed Test: 94 Mbps down, 9.4 Mbps up, 12 ms ping, 2 ms jitter. ISP: Example. Server: Newark."],
    [reading, null, true, "Internet Speed Test: 94 Mbps down, 9.4 Mbps up, 12 ms ping, 2 ms jitter. Measured through a VPN."],
    [{ ...reading, up: null }, { ...info, isp: null }, true, "Internet Speed Test: 94 Mbps down, 12 ms ping, 2 ms jitter. Server: Newark. Measured through a VPN."],
  ])("summary %#", (r, i, vpn, text) => {
    expect(summaryOf(r, i, vpn)).toBe(text);
  });
});

describe("dials", () => {
  it.each([
    [null, 0],
    [0.5, 0],
    [1, 0],
    [10, 1 / 3],
    [100, 2 / 3],
    [1000, 1],
    [5000, 1],
  ])("scale of %s Mbps is %s", (rate, s) => {
    expect(dialScale(rate)).toBeCloseTo(s);
  });

  it("places the value arc and the tip", () => {
    expect(dashOffset(0)).toBe(100);
    expect(dashOffset(1)).toBe(0);
    expect(tipAngle(0.5)).toBe(270);
  });

  it.each([
    // x 32.57: p 0.146, between the first two stops.
    [0, "rgb(140,79,255)"],
    // x 75: p 0.5, between 0.4 and 0.72.
    [0.5, "rgb(212,60,219)"],
    // x 117.43: p 0.854, between 0.72 and 1.
    [1, "rgb(255,98,95)"],
  ])("tip colour at %s", (s, colour) => {
    expect(tipColour(s)).toBe(colour);
  });

  it.each([
    ["download", "ping", "waiting"],
    ["upload", "ping", "waiting"],
    ["download", "download", "live"],
    ["upload", "download", "waiting"],
    ["download", "upload", "done"],
    ["upload", "upload", "live"],
    ["download", "done", "done"],
    ["upload", "error", "waiting"],
  ] as const)("the %s dial in phase %s is %s", (kind, phase, state) => {
    expect(dialState(kind, phase)).toBe(state);
  });

  it("draws the chevrons by state with a cycle that quickens with the rate", () => {
    expect(chevrons("download", "live", 0)).toEqual([
      { points: "69,108 75,113 81,108", cycleMs: 900, delayMs: 0 },
      { points: "69,116 75,121 81,116", cycleMs: 900, delayMs: 225 },
      { points: "69,124 75,129 81,124", cycleMs: 900, delayMs: 450 },
    ]);
    expect(chevrons("upload", "live", 1).map((c) => [c.points, c.cycleMs, c.delayMs])).toEqual([
      ["69,129 75,124 81,129", 500, 0],
      ["69,121 75,116 81,121", 500, 125],
      ["69,113 75,108 81,113", 500, 250],
    ]);
    expect(chevrons("upload", "waiting", 0)).toEqual([
      { points: "69,113 75,108 81,113", cycleMs: 900, delayMs: 450 },
    ]);
    expect(chevrons("download", "done", 0.5)).toEqual([]);
    expect(chevrons("download", "live", 0.333)[0].cycleMs).toBe(767);
  });
});
