// A local stand-in for the public speed-test service, over TLS with a certificate the openssl
// command makes for the run. "/__down" streams exactly the asked bytes at a scripted rate (from one
// shared buffer, never the whole body), "/__up" reads and discards the body at a scripted rate,
// "/meta" answers as scripted. The test changes `script` between runs; the peer closes itself
// after `lifetimeMs`.
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ZEROS = Buffer.alloc(256 * 1024);
const TICK_MS = 20;

export const defaultScript = () => ({
  // Per transfer.
  downBytesPerSecond: 1_000_000,
  upBytesPerSecond: 500_000,
  probeDelayMs: 0,
  probeStatus: 200,
  serverTiming: "cfSpeedProcessing;dur=3, cfL4;desc=\"rtt\";dur=400",
  // The first this many transfers (either direction) answer 503.
  failTransfers: 0,
  // Without it Resource Timing hides the times and the page falls back to elapsed time.
  timingAllowOrigin: true,
  meta: { status: 200, body: "{}" },
});

export async function startSpeedTestPeer({ host, lifetimeMs = 120_000 } = {}) {
  const folder = await mkdtemp(join(tmpdir(), "sondrel-speed-peer-"));
  const keyFile = join(folder, "key.pem");
  const certFile = join(folder, "cert.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1"]
      .concat(["-keyout", keyFile, "-out", certFile, "-subj", `/CN=${host}`])
      .concat(["-addext", `subjectAltName=DNS:${host}`]),
    { stdio: "ignore" },
  );
  const [key, cert] = await Promise.all([readFile(keyFile), readFile(certFile)]);
  await rm(folder, { recursive: true, force: true });

  const peer = { script: defaultScript(), requests: [], port: 0, transfers: 0 };

  const cors = () => ({
    "access-control-allow-origin": "*",
    "access-control-expose-headers": "server-timing",
    ...(peer.script.timingAllowOrigin ? { "timing-allow-origin": "*" } : {}),
  });

  const failsNow = () => peer.transfers++ < peer.script.failTransfers;

  function streamDown(request, response, bytes) {
    response.writeHead(200, {
      ...cors(),
      "content-type": "application/octet-stream",
      "content-length": String(bytes),
      "cache-control": "no-store",
    });
    let left = bytes;
    const perTick = Math.max(1, Math.round((peer.script.downBytesPerSecond * TICK_MS) / 1000));
    let timer = null;
    const send = () => {
      timer = null;
      while (left > 0) {
        const n = Math.min(left, perTick, ZEROS.length);
        left -= n;
        const more = response.write(ZEROS.subarray(0, n));
        if (left === 0) return response.end();
        if (!more) return response.once("drain", () => (timer = setTimeout(send, TICK_MS)));
        timer = setTimeout(send, TICK_MS);
        return;
      }
      response.end();
    };
    response.once("close", () => timer && clearTimeout(timer));
    send();
  }

  function readUp(request, response) {
    const rate = peer.script.upBytesPerSecond;
    let received = 0;
    request.on("data", (chunk) => {
      received += chunk.length;
      request.pause();
      setTimeout(() => request.resume(), (chunk.length / rate) * 1000);
    });
    request.on("end", () => {
      response.writeHead(200, { ...cors(), "content-type": "text/plain" });
      response.end(String(received));
    });
  }

  const server = createServer({ key, cert }, (request, response) => {
    const url = new URL(request.url, `https://${host}`);
    peer.requests.push({ method: request.method, path: url.pathname, bytes: url.searchParams.get("bytes") });
    if (request.method === "OPTIONS") {
      response.writeHead(204, {
        ...cors(),
        "access-control-allow-methods": "GET, POST",
        "access-control-allow-headers": "content-type",
        "access-control-max-age": "600",
      });
      return response.end();
    }
    if (url.pathname === "/meta") {
      const { status, body } = peer.script.meta;
      response.writeHead(status, { ...cors(), "content-type": "application/json" });
      return response.end(body);
    }
    if (url.pathname === "/__down") {
      const bytes = Number(url.searchParams.get("bytes") ?? 0);
      if (bytes === 0) {
        setTimeout(() => {
          response.writeHead(peer.script.probeStatus, {
            ...cors(),
            "server-timing": peer.script.serverTiming,
            "cache-control": "no-store",
          });
          response.end();
        }, peer.script.probeDelayMs);
        return;
      }
      if (failsNow()) {
        response.writeHead(503, cors());
        return response.end();
      }
      return streamDown(request, response, bytes);
    }
    if (url.pathname === "/__up" && request.method === "POST") {
      if (failsNow()) {
        request.resume();
        response.writeHead(503, cors());
        return response.end();
      }
      return readUp(request, response);
    }
    response.writeHead(404, cors());
    response.end();
  });
  await new Promise((settle) => server.listen(0, "127.0.0.1", settle));
  peer.port = server.address().port;
  const close = () =>
    new Promise((settle) => {
      server.closeAllConnections();
      server.close(() => settle());
    });
  const lifetime = setTimeout(close, lifetimeMs);
  lifetime.unref();
  peer.close = async () => {
    clearTimeout(lifetime);
    await close();
  };
  return peer;
}
