// Test-only pages (e2e/harness/*.html) built on their own into a temporary folder and served on a
// loopback port. They import the components straight from src/, and the shipped bundle (built
// from index.html alone) never contains them.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export async function serveHarness(name) {
  const folder = await mkdtemp(join(tmpdir(), "sondrel-harness-"));
  const { build } = await import("vite");
  await build({
    root: webRoot,
    logLevel: "silent",
    build: {
      outDir: folder,
      emptyOutDir: true,
      rollupOptions: { input: join(webRoot, "e2e/harness", `${name}.html`) },
    },
  });
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = join(folder, path);
    try {
      if (!file.startsWith(folder)) throw new Error("outside");
      const body = await readFile(file);
      response.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
      });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((settle) => server.listen(0, "127.0.0.1", settle));
  const { port } = server.address();
  return {
    url: (query = "") => `http://127.0.0.1:${port}/e2e/harness/${name}.html${query}`,
    async close() {
      await new Promise((settle) => server.close(settle));
      await rm(folder, { recursive: true, force: true });
    },
  };
}
