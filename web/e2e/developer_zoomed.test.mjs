// The settings dialog's Developer section at 200 %: every tab walked in one dialog, a few states
// checked as at 100 % and the rest checked to fit (see developer.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  checkLab,
  checkLogs,
  checkPillTab,
  checkTranscriptionAndCommands,
  developerWalk,
  openDeveloperSection,
  useDeveloperBrowser,
} from "./developer_checks.mjs";

useDeveloperBrowser();

test("every Developer tab and state at 200 %", async () => {
  const walk = developerWalk(2);
  const { page, errors } = await openDeveloperSection(2);
  await checkTranscriptionAndCommands(page, walk);
  await checkLab(page, walk);
  await checkPillTab(page, walk);
  await checkLogs(page, walk);
  assert.deepEqual(errors, []);
  await page.close();
});
