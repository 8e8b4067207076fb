#!/usr/bin/env node
// Stands in for the system browser during a sign-in test: sondrel's URL opener runs it with the
// sign-in address. It loads that page from the broker peer, which answers as the broker would once
// the provider is done (a redirect to the application's loopback address with a code), then loads
// the redirect target as a browser would. Each step is appended, one line each, to the file named
// by SONDREL_STAND_IN_LOG.
import { appendFileSync } from "node:fs";

const log = (line) => {
  if (process.env.SONDREL_STAND_IN_LOG)
    appendFileSync(process.env.SONDREL_STAND_IN_LOG, `${line}\n`);
};

const address = process.argv[process.argv.length - 1];
try {
  log(`opened ${address}`);
  const page = await fetch(address, { redirect: "manual" });
  const next = page.headers.get("location");
  if (page.status < 300 || page.status >= 400 || !next)
    throw new Error(`no redirect (${page.status})`);
  log(`redirected ${new URL(next).origin}${new URL(next).pathname}`);
  const back = await fetch(next, { redirect: "manual", headers: { Accept: "text/html" } });
  log(`loopback ${back.status}`);
} catch (error) {
  log(`failed ${error instanceof Error ? error.message : String(error)}`);
  process.exitCode = 1;
}
