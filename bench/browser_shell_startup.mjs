// Start-up of the browser shell, measured with headless Chromium: from the sondrel process's start
// to the "main" page's load, and to the page's first command and its reply (the process's own
// start-up marks); and the process's resident memory once the page is connected. Chromium is
// started once beforehand; its own start-up is not counted.
// Usage: SONDREL_EXE=build/bench/sondrel node bench/browser_shell_startup.mjs [runs]
import { readFile } from "node:fs/promises";

import { launchChromium, startSondrel } from "../web/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 5);

async function residentKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const browser = await launchChromium();
const samples = { announce: [], loaded: [], call: [], reply: [], rss: [] };

// Milliseconds after the process start of the first `[startup] mark=NAME window=main` line.
async function markMs(app, name) {
  const line = await app.waitForLine(new RegExp(`\\[startup\\] mark=${name} window=main `));
  const ns = BigInt(/monotonic_ns=(\d+)/.exec(line)[1]);
  return Number(ns - app.startedAtNs) / 1e6;
}
try {
  for (let i = 0; i < runs; i++) {
    const app = await startSondrel({ env: { SONDREL_STARTUP_MARKS: "1" } });
    try {
      const page = await browser.context.newPage();
      await page.goto(app.address("main"));
      samples.loaded.push(Number(process.hrtime.bigint() - app.startedAtNs) / 1e6);
      samples.announce.push(app.mainAnnouncedAt - app.startedAt);
      samples.call.push(await markMs(app, "first_command"));
      samples.reply.push(await markMs(app, "first_reply"));
      // Settle for a moment so that the figure is the idle process, not start-up peaks.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      samples.rss.push(await residentKiB(app.pid));
      await page.close();
    } finally {
      await app.stop();
    }
  }
} finally {
  await browser.close();
}

const ms = (values) =>
  `median ${median(values).toFixed(1)} ms (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;
console.log(`browser shell start-up over ${runs} runs`);
console.log(`  process start -> "main" address printed:    ${ms(samples.announce)}`);
console.log(`  process start -> page loaded:                ${ms(samples.loaded)}`);
console.log(`  process start -> first command call:         ${ms(samples.call)}`);
console.log(`  process start -> first command reply:        ${ms(samples.reply)}`);
console.log(`  resident memory after start: median ${(median(samples.rss) / 1024).toFixed(1)} MiB`);
