// The settings dialog's Developer section, part one: the Transcription, Commands and Visualizer
// tabs at 100 % (developer_pill.test.mjs walks the rest, developer_zoomed.test.mjs all of it at
// 200 %), the lab with a saved microphone that is gone, and a non-developer's dialog. Every state in
// both chrome themes; Tab reaches every control with a ring and a name; axe-core audits each state.
// Screenshots go to e2e-output/developer/.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  checkLab,
  checkState,
  checkTranscriptionAndCommands,
  developerWalk,
  devTab,
  openDeveloper,
  openDeveloperSection,
  openSection,
  rail,
  useDeveloperBrowser,
} from "./developer_checks.mjs";

useDeveloperBrowser();

test("the Transcription, Commands and Visualizer tabs in every state at 100 %", async () => {
  const walk = developerWalk(1);
  const { page, errors } = await openDeveloperSection(1);
  await checkTranscriptionAndCommands(page, walk);
  await checkLab(page, walk);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the lab says when the saved microphone is gone and stays off", async () => {
  const { page } = await openDeveloper(1, { seed: { inputDevice: "Headset" } });
  await openSection(page);
  await devTab(page, "Visualizer").click();
  const lab = page.getByRole("region", { name: "Visualizer microphone demos" });
  await lab.getByRole("button", { name: "Start microphone" }).click();
  await lab
    .getByRole("alert")
    .filter({
      hasText:
        "“Headset” is unavailable. Reconnect it or select System Default in General → Microphone.",
    })
    .waitFor();
  await lab.getByRole("status").filter({ hasText: "Microphone off" }).waitFor();
  await lab.getByRole("button", { name: "Start microphone", pressed: false }).waitFor();
  await checkState(page, "lab-unavailable", { tab: false });
  await page.close();
});

test("a non-developer has no Developer section", async () => {
  const { page } = await openDeveloper(1, { developer: false });
  await rail(page).getByRole("button", { name: "General", exact: false }).waitFor();
  assert.equal(
    await rail(page).getByRole("button", { name: "Developer", exact: false }).count(),
    0,
  );
  await page.close();
});
