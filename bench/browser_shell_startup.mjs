// Start-up of the browser shell, measured with headless Chromium: from the sondrel process's start
// to the "main" page's first command call and its reply, and the process's resident memory once
// the page is connected. Chromium is started once beforehand; its own start-up is not counted.
// Usage: SONDREL_EXE=build/bench/sondrel node bench/browser_shell_startup.mjs [runs]
import { readFile } from "node:fs/promises";

import { bridgeScript, launchChromium, startSondrel } from "../web/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 5);
const FIRST_CALL = `
  window.__bench = {};
  window.__bench.callAt = performance.timeOrigin + performance.now();
  window.SondrelBridge.bridge().invoke("meeting_system_audio_status").then(() => {
    window.__bench.replyAt = performance.timeOrigin + performance.now();
  });
`;

async function residentKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const browser = await launchChromium();
const script = (await bridgeScript()) + FIRST_CALL;
const samples = { announce: [], call: [], reply: [], rss: [] };
try {
  for (let i = 0; i < runs; i++) {
    const app = await startSondrel();
    try {
      const started = performance.timeOrigin + app.startedAt;
      const page = await browser.context.newPage();
      await page.addInitScript({ content: script });
      await page.goto(app.address("main"));
      await page.waitForFunction(() => window.__bench?.replyAt !== undefined);
      const { callAt, replyAt } = await page.evaluate(() => window.__bench);
      samples.announce.push(app.mainAnnouncedAt - app.startedAt);
      samples.call.push(callAt - started);
      samples.reply.push(replyAt - started);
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
console.log(`  process start -> first command call sent:   ${ms(samples.call)}`);
console.log(`  process start -> first command reply:       ${ms(samples.reply)}`);
console.log(`  resident memory after start: median ${(median(samples.rss) / 1024).toFixed(1)} MiB`);
