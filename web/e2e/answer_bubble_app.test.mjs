// A spoken question and its follow-up through the real sondrel in its browser shell on the test
// desktop: the credential in gnome-keyring, one `sondrel-peer desktop` for the broker, the api and
// the speech socket, `sondrel-peer geo` for the location, and the GTK text window focused. The
// Assistant shortcut is Right Shift (the keyboard hook serves modifier-only shortcuts, and the
// browser shell has no global ones); xdotool holds it while espeak-ng speaks into the null sink.
// The visualizer page shows the answer's Markdown, its source and its notice, weather and finance
// chart cards, the second hold goes out as a follow-up carrying the first exchange, its answer is
// appended, and Done clears the core's conversation. Screenshots go to E2E_OUTPUT_DIR/answer-bubble-app (else
// web/e2e-output/answer-bubble-app).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import {
  CAPABILITY,
  JSON_HEADERS,
  brokerScript,
  openMain,
  startPeer,
  startSignedIn,
  storeCredential,
  underKeyring,
} from "./signed_in.mjs";
import { FINANCE, WEATHER } from "./answer_card_fixtures.mjs";
import { launchChromium, sondrelExecutable } from "./support.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const output = join(
  process.env.E2E_OUTPUT_DIR ?? resolve(here, "../e2e-output"),
  "answer-bubble-app",
);

const QUESTION = "what should i pack for lisbon";
const FOLLOW_UP = "and what about porto";
const ANSWER =
  "## Packing for Lisbon\n\n- Sunglasses\n- A light jacket\n\n| Day | High |\n|---|---|\n| Saturday | 24 °C |";
const FOLLOW_UP_ANSWER = "Porto is **cooler**: bring a rain jacket.";
const CITATION = { url: "https://weather.example.com/lisbon", title: "Lisbon forecast" };
const NOTICE = {
  type: "notice",
  title: "Windy coast",
  body: "Gusts near Cascais.",
  severity: "warning",
};

function commandRoute(instruction, envelope) {
  return {
    method: "POST",
    path: "/v1/command",
    instruction,
    replies: [{ headers: JSON_HEADERS, body: JSON.stringify(envelope) }],
  };
}

// The speech peer hears the hold and commits `text` once the press is released.
const connection = (text) => ({
  steps: [
    { send: { message_type: "session_started", session_id: "s-1" } },
    { wait: "commit" },
    { commit_if_heard: { text } },
  ],
});

// The GTK text window, answering one line per request; resolves once it has the focus.
async function startTextWindow() {
  const program = join(dirname(sondrelExecutable()), "tests/sondrel-test-text-window");
  const child = spawn(program, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
  });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((settle) => lines.once("line", settle));
  assert.equal(first.trim(), "ready", "the text window has the focus");
  return {
    async close() {
      child.stdin.end();
      await new Promise((settle) => child.once("exit", settle));
    },
  };
}

function inner() {
  let scratch;
  let browser;
  let app;
  let desktop;
  let geo;
  let textWindow;

  before(async () => {
    await mkdir(output, { recursive: true });
    scratch = await mkdtemp(join(tmpdir(), "sondrel-answer-e2e-"));
    browser = await launchChromium();
  });

  after(async () => {
    try {
      await textWindow?.close();
      await browser?.close();
      if (app) await app.stop();
    } finally {
      desktop?.stop();
      geo?.stop();
      if (scratch) await rm(scratch, { recursive: true, force: true });
    }
  });

  test("a question and a follow-up answered in the overlay, then Done", async () => {
    await storeCredential();
    desktop = await startPeer("desktop", scratch, "desktop", {
      broker: brokerScript(),
      speech: {
        api: {
          capabilities: [CAPABILITY],
          routes: [
            commandRoute(QUESTION, {
              action: "answer",
              model: "peer",
              citations: [CITATION],
              payload: {
                markdown: ANSWER,
                cards: [
                  NOTICE,
                  // The core reads the unit fields as required: without them it drops every card.
                  { ...WEATHER.day, temperature_unit: "celsius", wind_speed_unit: "kmh" },
                  { ...FINANCE.fallingCoin, logo_url: null },
                ],
              },
            }),
            commandRoute(FOLLOW_UP, {
              action: "answer",
              model: "peer",
              payload: { markdown: FOLLOW_UP_ANSWER },
            }),
          ],
        },
        connections: [connection(QUESTION), connection(FOLLOW_UP)],
      },
    });
    geo = await startPeer("geo", scratch, "geo", {});
    const pulse = `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native`;
    app = await startSignedIn(
      { base: desktop.base },
      {
        opener: false,
        env: {
          SONDREL_SPEECH_URL: `ws://127.0.0.1:${desktop.port}`,
          SONDREL_IP_LOCATION_URL: geo.base,
          PULSE_SERVER: pulse,
          DISPLAY: process.env.DISPLAY,
          // A dictation's abandoned token request at exit is not this test's concern.
          ASAN_OPTIONS: "detect_leaks=0",
        },
      },
    );
    const main = await openMain(browser, app);
    await app.waitForLine(/\[AccountGate\] config updated .*capability=present/, {
      deadlineMs: 60_000,
    });

    // The Assistant shortcut recorded as Right Shift, which the core then registers.
    await main.keyboard.press("Control+Comma");
    await main
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Shortcuts" })
      .click();
    await main.getByRole("button", { name: "Change Assistant shortcut" }).click();
    await main.keyboard.down("ShiftRight");
    await main.keyboard.up("ShiftRight");
    await app.waitForLine(/modifier mode for.*ShiftRight/);
    await main.keyboard.press("Escape");

    const overlay = await browser.context.newPage();
    await overlay.setViewportSize({ width: 900, height: 800 });
    await overlay.goto(app.address("visualizer"));
    await overlay.locator('[data-window-view="visualizer"]').waitFor();
    textWindow = await startTextWindow();

    const speech = join(scratch, "speech.wav");
    const hold = async (words) => {
      await run("espeak-ng", ["-a", "200", "-w", speech, words]);
      await run("xdotool", ["keydown", "Shift_R"]);
      // Listening once the pill (or the tab) says so; the words go in after that.
      await overlay
        .locator('.ov-pill[data-state="active"], .ov-wing--right[data-status="listening"]')
        .waitFor()
        .catch((error) => {
          throw new Error(`${error.message}\n${app.stdout().slice(-4000)}`);
        });
      await run("paplay", ["--device=vmic", speech], {
        env: { ...process.env, PULSE_SERVER: pulse },
      });
      await run("xdotool", ["keyup", "Shift_R"]);
    };

    await hold(QUESTION);
    const markdown = overlay.locator(".ov-markdown").first();
    await markdown.locator("h2", { hasText: "Packing for Lisbon" }).waitFor({ timeout: 60_000 });
    await overlay.getByRole("region", { name: "Scrollable answer table" }).waitFor();
    await overlay.getByRole("note").filter({ hasText: "Windy coast" }).waitFor();
    await overlay.locator(".ov-wx-card", { hasText: "Lisbon, Portugal" }).waitFor();
    await overlay.locator(".ov-fin-card", { hasText: "Ethereum" }).waitFor();
    assert.equal(
      await overlay.locator(".ov-fin-change").getAttribute("aria-label"),
      "Down 8.42 percent",
    );
    await overlay.getByRole("button", { name: /1 source/ }).waitFor();
    await overlay.screenshot({ path: join(output, "1-answer.png") });
    // Each card's bottom at the bottom of the reading area, its head clear of the pinned question.
    for (const [card, name] of [
      [".ov-wx-card", "1-answer-weather.png"],
      [".ov-fin-card", "1-answer-chart.png"],
    ]) {
      await overlay.locator(card).evaluate((el) => el.scrollIntoView({ block: "end" }));
      await overlay.screenshot({ path: join(output, name) });
    }

    await hold(FOLLOW_UP);
    await overlay
      .locator(".ov-markdown", { hasText: "Porto is cooler" })
      .waitFor({ timeout: 60_000 });
    assert.equal(await overlay.locator(".ov-turn:not(.ov-turn--pending)").count(), 2);
    await overlay.screenshot({ path: join(output, "2-follow-up.png") });

    const commands = (await desktop.requests())
      .filter((r) => r.target === "/v1/command")
      .map((r) => JSON.parse(r.body));
    assert.deepEqual(
      commands.map((c) => [c.kind, c.instruction]),
      [
        ["compose", QUESTION],
        ["followUp", FOLLOW_UP],
      ],
    );
    assert.deepEqual(commands[1].priorTurns, [
      { role: "user", text: QUESTION },
      { role: "assistant", text: ANSWER },
    ]);

    const cleared = () =>
      app
        .stdout()
        .split("\n")
        .filter((l) => l.includes("[FollowUp] Cleared"));
    const before = cleared().length;
    await overlay.getByRole("button", { name: /Done/ }).click();
    await overlay.locator(".ov-answer").waitFor({ state: "detached" });
    const deadline = Date.now() + 20_000;
    while (cleared().length <= before && Date.now() < deadline) {
      await new Promise((settle) => setTimeout(settle, 100));
    }
    assert.ok(cleared().length > before, "Done clears the follow-up");
  });
}

underKeyring(
  {
    file: import.meta.url,
    variable: "SONDREL_ANSWER_E2E_INNER",
    title: "the answer bubble against the real application (under a Secret Service)",
  },
  inner,
);
