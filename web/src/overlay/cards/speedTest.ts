// The speed test's measurement: latency probes, the throughput meter, the two transfer phases,
// the connection details and the texts made from a finished reading. Everything here talks to
// the network only through a `SpeedTestNet`, so tests drive it with a fake clock and network.

// Scheme and host of the public speed-test service.
export const SPEED_TEST_BASE = "https://speed.cloudflare.com";

export const PROBE_COUNT = 11;
export const PARALLEL_TRANSFERS = 6;
export const PHASE_MS = 10_000;
export const REPORT_MS = 250;
export const WARM_UP_MS = 2_000;
export const LIVE_WINDOW_MS = 1_000;
export const DOWNLOAD_BYTES = 50_000_000;
export const UPLOAD_BYTES = 25_000_000;
export const RETRY_PAUSE_MS = 250;
export const TIMING_WAIT_MS = 50;
// A service that accepts a probe or the details request and never answers would otherwise hold
// the card at "ping" (or the details rows) for ever.
export const REQUEST_BOUND_MS = 5_000;

export interface Reading {
  down: number | null;
  up: number | null;
  ping: number | null;
  jitter: number | null;
}

export const EMPTY_READING: Reading = { down: null, up: null, ping: null, jitter: null };

export type SpeedTestPhase = "ping" | "download" | "upload" | "done" | "error";

export interface ConnectionInfo {
  ip: string | null;
  isp: string | null;
  place: string | null;
  country: string | null;
  server: string | null;
  serverCountry: string | null;
}

export interface TimingEntry {
  requestStart: number;
  responseStart: number;
}

export interface SpeedTestNet {
  // A high-resolution monotonic clock in milliseconds.
  now(): number;
  fetch(url: string, init: RequestInit): Promise<Response>;
  // The last Resource Timing entry recorded for exactly this address.
  timing(url: string): TimingEntry | undefined;
  // Sends `body` by POST, calling `progress` with the bytes sent so far; resolves with the final
  // status, rejects with "upload stopped" on a network error or an abort.
  upload(
    url: string,
    body: Blob,
    signal: AbortSignal,
    progress: (loaded: number) => void,
  ): Promise<number>;
  random(): number;
}

// Resolves after `ms`, or at once when `signal` is aborted.
export function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((settle) => {
    if (signal.aborted) return settle();
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      settle();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener("abort", done);
  });
}

// A signal that aborts with `signal` or after `ms`; `release` drops the timer and the listener.
function bounded(signal: AbortSignal, ms: number) {
  const controller = new AbortController();
  const abort = () => controller.abort();
  if (signal.aborted) abort();
  signal.addEventListener("abort", abort);
  const timer = setTimeout(abort, ms);
  return {
    signal: controller.signal,
    release() {
      clearTimeout(timer);
      signal.removeEventListener("abort", abort);
    },
  };
}

const downloadUrl = (net: SpeedTestNet, bytes: number) =>
  `${SPEED_TEST_BASE}/__down?bytes=${bytes}&r=${net.random()}`;

// The sum of the "cfSpeed…" durations of a "server-timing" header, in milliseconds.
export function serverTime(header: string | null): number {
  if (!header) return 0;
  let total = 0;
  for (const entry of header.split(",")) {
    const [name, ...params] = entry.split(";").map((part) => part.trim());
    if (!name.toLowerCase().startsWith("cfspeed")) continue;
    for (const param of params) {
      const match = /^dur\s*=\s*"?([^"]*)"?$/i.exec(param);
      const value = match ? Number.parseFloat(match[1]) : Number.NaN;
      if (Number.isFinite(value)) total += value;
    }
  }
  return total;
}

export interface ProbeRecord {
  url: string;
  elapsed: number;
  server: number;
}

export function latencySample(probe: ProbeRecord, entry: TimingEntry | undefined): number {
  const network =
    entry && entry.responseStart > 0 ? entry.responseStart - entry.requestStart : probe.elapsed;
  return Math.max(0, network - probe.server);
}

// The upper median: the element at n/2 of the sorted samples.
export function pingOf(samples: number[]): number | null {
  if (samples.length === 0) return null;
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The mean difference between successive samples, in the order they were taken.
export function jitterOf(samples: number[]): number {
  if (samples.length < 2) return 0;
  let sum = 0;
  for (let k = 1; k < samples.length; k++) sum += Math.abs(samples[k] - samples[k - 1]);
  return sum / Math.max(1, samples.length - 1);
}

export async function measureLatency(
  net: SpeedTestNet,
  signal: AbortSignal,
): Promise<{ ping: number | null; jitter: number }> {
  const kept: ProbeRecord[] = [];
  for (let i = 0; i < PROBE_COUNT; i++) {
    const url = downloadUrl(net, 0);
    const bound = bounded(signal, REQUEST_BOUND_MS);
    try {
      const before = net.now();
      const response = await net.fetch(url, { cache: "no-store", signal: bound.signal });
      if (!response.ok) throw new Error(`probe ${response.status}`);
      await response.arrayBuffer();
      const elapsed = net.now() - before;
      if (i > 0) kept.push({ url, elapsed, server: serverTime(response.headers.get("server-timing")) });
    } finally {
      bound.release();
    }
  }
  await pause(TIMING_WAIT_MS, signal);
  const samples = kept.map((probe) => latencySample(probe, net.timing(probe.url)));
  return { ping: pingOf(samples), jitter: jitterOf(samples) };
}

// Bytes counted over one transfer phase: a live rate over about the last second and a sustained
// rate from the warm-up anchor on, both in megabits per second.
export class ThroughputMeter {
  private total = 0;
  private samples: { time: number; total: number }[] = [];
  private anchor: { time: number; total: number } | null = null;

  constructor(private readonly start: number) {}

  add(bytes: number) {
    this.total += bytes;
  }

  sample(now: number): number {
    if (!this.anchor && now - this.start >= WARM_UP_MS) this.anchor = { time: now, total: this.total };
    this.samples.push({ time: now, total: this.total });
    while (this.samples.length > 2 && now - this.samples[1].time >= LIVE_WINDOW_MS) {
      this.samples.shift();
    }
    const first = this.samples[0];
    if (now === first.time) return 0;
    return megabits(this.total - first.total, now - first.time);
  }

  sustained(now: number): number | null {
    if (!this.anchor || now === this.anchor.time) return null;
    return megabits(this.total - this.anchor.total, now - this.anchor.time);
  }
}

const megabits = (bytes: number, ms: number) => (bytes * 8) / (ms / 1000) / 1_000_000;

let uploadBody: Blob | null = null;

// The zero bytes, made on first use and kept for the page's lifetime. A Blob, because Chromium
// holds up the page while it sends a large array body; a Blob's bytes are sent from outside it.
export function sharedUploadBody(): Blob {
  uploadBody ??= new Blob([new Uint8Array(UPLOAD_BYTES)]);
  return uploadBody;
}

export type TransferKind = "download" | "upload";

async function download(net: SpeedTestNet, meter: ThroughputMeter, signal: AbortSignal) {
  const response = await net.fetch(downloadUrl(net, DOWNLOAD_BYTES), {
    cache: "no-store",
    signal,
  });
  if (!response.ok || !response.body) throw new Error(`download ${response.status}`);
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    meter.add(value.byteLength);
  }
}

async function upload(net: SpeedTestNet, meter: ThroughputMeter, signal: AbortSignal) {
  let sent = 0;
  const status = await net.upload(
    `${SPEED_TEST_BASE}/__up`,
    sharedUploadBody(),
    signal,
    (loaded) => {
      meter.add(Math.max(0, loaded - sent));
      sent = Math.max(sent, loaded);
    },
  );
  if (status >= 400) throw new Error(`upload ${status}`);
}

// Six workers transfer for 10 s (or until `signal` stops the run); the live rate goes to `live`
// every 250 ms. Resolves with the sustained rate, or null without one.
export async function runTransferPhase(
  kind: TransferKind,
  net: SpeedTestNet,
  signal: AbortSignal,
  live: (rate: number) => void,
): Promise<number | null> {
  const start = net.now();
  const deadline = start + PHASE_MS;
  const meter = new ThroughputMeter(start);
  const phase = bounded(signal, PHASE_MS);
  const reports = setInterval(() => {
    const now = net.now();
    if (now < deadline) live(meter.sample(now));
  }, REPORT_MS);
  const transfer = kind === "download" ? download : upload;
  const worker = async () => {
    while (!phase.signal.aborted && net.now() < deadline) {
      try {
        await transfer(net, meter, phase.signal);
      } catch {
        await pause(RETRY_PAUSE_MS, phase.signal);
      }
    }
  };
  try {
    await Promise.all(Array.from({ length: PARALLEL_TRANSFERS }, worker));
  } finally {
    clearInterval(reports);
    phase.release();
  }
  return meter.sustained(net.now());
}

export interface RunReports {
  phase(phase: SpeedTestPhase): void;
  reading(part: Partial<Reading>): void;
}

export async function runSpeedTest(
  net: SpeedTestNet,
  signal: AbortSignal,
  report: RunReports,
): Promise<Reading> {
  report.phase("ping");
  const { ping, jitter } = await measureLatency(net, signal);
  report.reading({ ping, jitter });

  report.phase("download");
  const down = await runTransferPhase("download", net, signal, (rate) =>
    report.reading({ down: rate }),
  );
  if (signal.aborted) throw new Error("stopped");
  if (!down) throw new Error("no download data");
  report.reading({ down });

  report.phase("upload");
  const up = await runTransferPhase("upload", net, signal, (rate) => report.reading({ up: rate }));
  if (signal.aborted) throw new Error("stopped");
  if (!up) throw new Error("no upload data");
  report.reading({ up });
  return { down, up, ping, jitter };
}

const US_STATES: Record<string, string> = {
  alabama: "AL",
  alaska: "AK",
  arizona: "AZ",
  arkansas: "AR",
  california: "CA",
  colorado: "CO",
  connecticut: "CT",
  delaware: "DE",
  florida: "FL",
  georgia: "GA",
  hawaii: "HI",
  idaho: "ID",
  illinois: "IL",
  indiana: "IN",
  iowa: "IA",
  kansas: "KS",
  kentucky: "KY",
  louisiana: "LA",
  maine: "ME",
  maryland: "MD",
  massachusetts: "MA",
  michigan: "MI",
  minnesota: "MN",
  mississippi: "MS",
  missouri: "MO",
  montana: "MT",
  nebraska: "NE",
  nevada: "NV",
  "new hampshire": "NH",
  "new jersey": "NJ",
  "new mexico": "NM",
  "new york": "NY",
  "north carolina": "NC",
  "north dakota": "ND",
  ohio: "OH",
  oklahoma: "OK",
  oregon: "OR",
  pennsylvania: "PA",
  "rhode island": "RI",
  "south carolina": "SC",
  "south dakota": "SD",
  tennessee: "TN",
  texas: "TX",
  utah: "UT",
  vermont: "VT",
  virginia: "VA",
  washington: "WA",
  "west virginia": "WV",
  wisconsin: "WI",
  wyoming: "WY",
  "district of columbia": "DC",
  "puerto rico": "PR",
};

function countryName(code: string): string {
  try {
    return new Intl.DisplayNames(["en"], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}

export function placeOf(
  city: string | null,
  region: string | null,
  country: string | null,
): string | null {
  let second: string | null;
  if (country === "US") second = region ? (US_STATES[region.toLowerCase()] ?? region) : null;
  else if (country) second = countryName(country);
  else second = region;
  const parts = [city, second].filter((part): part is string => !!part);
  return parts.length > 0 ? parts.join(", ") : null;
}

const LEGAL_SUFFIX =
  /,?\s+(?:LLC|L\.L\.C\.|Inc\.?|Ltd\.?|Limited|Corp\.?|Corporation|GmbH|S\.A\.|B\.V\.)$/i;
const TRAILING_WORD = /\s+(?:Enterprises|Services|Communications|Holdings)$/i;

export function ispOf(organization: string): string {
  const shortened = organization.replace(LEGAL_SUFFIX, "").replace(TRAILING_WORD, "").trim();
  return shortened === "" ? organization : shortened;
}

const text = (value: unknown): string | null => {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed === "" ? null : trimmed;
};

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function connectionInfoOf(meta: unknown): ConnectionInfo | null {
  if (!isRecord(meta)) return null;
  const colo = isRecord(meta.colo) ? meta.colo : {};
  const country = text(meta.country);
  const organization = text(meta.asOrganization);
  return {
    ip: text(meta.clientIp),
    isp: organization === null ? null : ispOf(organization),
    place: placeOf(text(meta.city), text(meta.region), country),
    country,
    server: text(colo.city),
    serverCountry: text(colo.cca2),
  };
}

// Any failure (network, status, JSON, no answer in time) gives null.
export async function fetchConnectionInfo(
  net: SpeedTestNet,
  signal: AbortSignal,
): Promise<ConnectionInfo | null> {
  const bound = bounded(signal, REQUEST_BOUND_MS);
  try {
    const response = await net.fetch(`${SPEED_TEST_BASE}/meta`, {
      cache: "no-store",
      signal: bound.signal,
    });
    if (!response.ok) return null;
    return connectionInfoOf(await response.json());
  } catch {
    return null;
  } finally {
    bound.release();
  }
}

export function flagOf(code: string | null): string | null {
  if (!code || !/^[A-Za-z]{2}$/.test(code)) return null;
  const upper = code.toUpperCase();
  return String.fromCodePoint(
    ...[0, 1].map((i) => 0x1f1e6 + upper.charCodeAt(i) - "A".charCodeAt(0)),
  );
}

export const formatRate = (rate: number) =>
  rate < 10 ? rate.toFixed(1) : String(Math.round(rate));

export const formatMs = (ms: number) => String(Math.round(ms));

export function verdictOf(down: number): { word: string; sentence: string } {
  if (down >= 100)
    return {
      word: "Fast.",
      sentence: "Plenty for 4K streaming and video calls on several devices at once.",
    };
  if (down >= 25) return { word: "Good.", sentence: "Fine for 4K streaming and video calls." };
  if (down >= 10)
    return {
      word: "Okay.",
      sentence: "Fine for HD streaming and a video call. Big downloads take a while.",
    };
  return { word: "Slow.", sentence: "Fine for email and music. Video calls may stutter." };
}

export function summaryOf(reading: Reading, info: ConnectionInfo | null, vpn: boolean): string {
  const parts: string[] = [];
  if (reading.down !== null) parts.push(`${formatRate(reading.down)} Mbps down`);
  if (reading.up !== null) parts.push(`${formatRate(reading.up)} Mbps up`);
  if (reading.ping !== null) parts.push(`${formatMs(reading.ping)} ms ping`);
  if (reading.jitter !== null) parts.push(`${formatMs(reading.jitter)} ms jitter`);
  let summary = `Internet Speed Test: ${parts.join(", ")}.`;
  const known: string[] = [];
  if (info?.isp) known.push(`ISP: ${info.isp}.`);
  if (info?.server) known.push(`Server: ${info.server}.`);
  if (known.length > 0) summary += ` ${known.join(" ")}`;
  if (vpn) summary += " Measured through a VPN.";
  return summary;
}

// The page's own network: fetch, Resource Timing, XMLHttpRequest for upload progress.
export const browserNet: SpeedTestNet = {
  now: () => performance.now(),
  fetch: (url, init) => fetch(url, init),
  timing(url) {
    const entries = performance.getEntriesByName(url, "resource") as PerformanceResourceTiming[];
    return entries[entries.length - 1];
  },
  upload(url, body, signal, progress) {
    return new Promise((settle, fail) => {
      const request = new XMLHttpRequest();
      const stopped = () => fail(new Error("upload stopped"));
      const abort = () => request.abort();
      const release = () => signal.removeEventListener("abort", abort);
      request.upload.onprogress = (event) => progress(event.loaded);
      request.onload = () => {
        release();
        settle(request.status);
      };
      request.onerror = request.onabort = request.ontimeout = () => {
        release();
        stopped();
      };
      if (signal.aborted) return stopped();
      signal.addEventListener("abort", abort);
      request.open("POST", url);
      request.send(body);
    });
  },
  random: () => Math.random(),
};
