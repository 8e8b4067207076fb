// The settings dialog's Developer section, part two: the Dictation pill and Logs tabs at 100 %,
// every state in both chrome themes (see developer.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  checkLogs,
  checkPillTab,
  developerWalk,
  openDeveloperSection,
  useDeveloperBrowser,
} from "./developer_checks.mjs";

useDeveloperBrowser();

test("the Dictation pill and Logs tabs in every state at 100 %", async () => {
  const walk = developerWalk(1);
  const { page, errors } = await openDeveloperSection(1);
  await checkPillTab(page, walk);
  await checkLogs(page, walk);
  assert.deepEqual(errors, []);
  await page.close();
});
