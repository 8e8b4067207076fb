// A scripted speed-test service on the test's fake clock: every answer, chunk and progress event
// is a timer, so a test moves the whole network with vi.advanceTimersByTimeAsync.
import type { SpeedTestNet, TimingEntry } from "./speedTest";

export interface ProbeScript {
  status?: number;
  delayMs?: number;
  serverTiming?: string;
  // Never answered.
  silent?: boolean;
}

export interface TransferScript {
  status?: number;
  bytes?: number;
  chunkBytes?: number;
  everyMs?: number;
}

export interface ServiceScript {
  probe?: (index: number) => ProbeScript;
  download?: (index: number) => TransferScript;
  upload?: (index: number) => TransferScript;
  meta?: () => { status?: number; body?: string; silent?: boolean };
  timing?: (url: string, index: number) => TimingEntry | undefined;
}

const SHARED_CHUNK = new Uint8Array(2_000_000);

const aborted = () => new DOMException("The operation was aborted.", "AbortError");

function after(ms: number, signal: AbortSignal | undefined, then: () => void, stop: () => void) {
  const timer = setTimeout(() => {
    signal?.removeEventListener("abort", onAbort);
    then();
  }, ms);
  const onAbort = () => {
    clearTimeout(timer);
    stop();
  };
  signal?.addEventListener("abort", onAbort, { once: true });
}

function streamed(script: TransferScript, signal: AbortSignal | undefined) {
  let left = script.bytes ?? 0;
  const chunk = script.chunkBytes ?? 1_000_000;
  const everyMs = script.everyMs ?? 100;
  return new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        return new Promise<void>((settle) =>
          after(
            everyMs,
            signal,
            () => {
              const n = Math.min(chunk, left);
              left -= n;
              controller.enqueue(SHARED_CHUNK.subarray(0, n));
              if (left === 0) controller.close();
              settle();
            },
            () => {
              controller.error(aborted());
              settle();
            },
          ),
        );
      },
    },
    { highWaterMark: 0 },
  );
}

export function fakeService(script: ServiceScript = {}) {
  const requests: { kind: string; url: string; at: number }[] = [];
  const counts = { probe: 0, download: 0, upload: 0 };
  const timings = new Map<string, TimingEntry>();
  const uploadBodies = new Set<Blob>();
  let nextRandom = 0;
  const answerLater = (
    ms: number,
    signal: AbortSignal | undefined,
    make: () => Response,
  ): Promise<Response> =>
    new Promise((settle, fail) => {
      if (signal?.aborted) return fail(aborted());
      after(ms, signal, () => settle(make()), () => fail(aborted()));
    });

  const net: SpeedTestNet = {
    now: () => Date.now(),
    random: () => ++nextRandom / 1_000_000,
    timing: (url) => timings.get(url),
    fetch(url, init) {
      const signal = init.signal ?? undefined;
      const at = Date.now();
      const address = new URL(url);
      if (address.pathname === "/meta") {
        requests.push({ kind: "meta", url, at });
        const meta = script.meta?.() ?? { body: "{}" };
        if (meta.silent) return answerLater(1e9, signal, () => new Response(""));
        return answerLater(
          10,
          signal,
          () => new Response(meta.body ?? "{}", { status: meta.status ?? 200 }),
        );
      }
      const bytes = Number(address.searchParams.get("bytes"));
      if (bytes === 0) {
        const index = counts.probe++;
        requests.push({ kind: "probe", url, at });
        const probe = script.probe?.(index) ?? {};
        const entry = script.timing?.(url, index);
        if (entry) timings.set(url, entry);
        if (probe.silent) return answerLater(1e9, signal, () => new Response(""));
        return answerLater(
          probe.delayMs ?? 20,
          signal,
          () =>
            new Response("", {
              status: probe.status ?? 200,
              headers: probe.serverTiming ? { "server-timing": probe.serverTiming } : {},
            }),
        );
      }
      const index = counts.download++;
      requests.push({ kind: "download", url, at });
      const transfer = { bytes, ...(script.download?.(index) ?? {}) };
      const status = transfer.status ?? 200;
      return answerLater(10, signal, () =>
        status >= 200 && status < 300
          ? new Response(streamed(transfer, signal), { status })
          : new Response("no", { status }),
      );
    },
    upload(url, body, signal, progress) {
      const index = counts.upload++;
      uploadBodies.add(body);
      requests.push({ kind: "upload", url, at: Date.now() });
      const transfer = { bytes: body.size, ...(script.upload?.(index) ?? {}) };
      const chunk = transfer.chunkBytes ?? 1_000_000;
      const everyMs = transfer.everyMs ?? 100;
      return new Promise((settle, fail) => {
        if (signal.aborted) return fail(new Error("upload stopped"));
        let sent = 0;
        const step = () =>
          after(
            everyMs,
            signal,
            () => {
              sent = Math.min(transfer.bytes, sent + chunk);
              progress(sent);
              if (sent >= transfer.bytes) settle(transfer.status ?? 200);
              else step();
            },
            () => fail(new Error("upload stopped")),
          );
        step();
      });
    },
  };
  return { net, requests, counts, uploadBodies };
}
