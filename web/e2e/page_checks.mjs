// The look and the accessibility of a page as it stands, for the end-to-end tests of the main
// window's pages: screenshots in both chrome themes, and axe-core's findings.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";

import { AxeBuilder } from "@axe-core/playwright";

// The screenshots are for a person reviewing the pages; no check reads them, and they take most
// of these tests' time, so SONDREL_E2E_SHOTS=0 leaves them out (scripts/test does).
const SHOTS = process.env.SONDREL_E2E_SHOTS !== "0";

// `shots(page, name)` writes name-dark.png and name-highContrast.png to `output` ("light" reads
// as "dark"), then leaves the page dark.
export function themeShots(output, { fullPage = false } = {}) {
  return async function shots(page, name) {
    if (!SHOTS) return;
    for (const theme of ["dark", "highContrast"]) {
      await page.evaluate((value) => {
        document.documentElement.setAttribute("data-chrome-theme", value);
      }, theme);
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(output, `${name}-${theme}.png`), fullPage });
    }
    await page.evaluate(() => document.documentElement.setAttribute("data-chrome-theme", "dark"));
  };
}

// `audit(page, name)` runs axe-core over the page (or only the part `within` selects): every
// violation but colour contrast fails; the contrast findings of every audit so far are written
// to `output`/axe-contrast.json.
export function axeAudit(output) {
  const contrast = {};
  return async function audit(page, name, { within } = {}) {
    let builder = new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]);
    if (within) builder = builder.include(within);
    const result = await builder.analyze();
    const failures = result.violations.filter((v) => v.id !== "color-contrast");
    assert.deepEqual(
      failures.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
      [],
      name,
    );
    contrast[name] = result.violations
      .filter((v) => v.id === "color-contrast")
      .flatMap((v) => v.nodes.map((n) => n.target.join(" ")));
    await writeFile(join(output, "axe-contrast.json"), JSON.stringify(contrast, null, 2));
  };
}

// Sizes the page's view to `size` CSS pixels; at a `zoom` other than 1, as a display scaled by it
// (the same layout space, drawn `zoom` times finer), which is what the window's zoom does.
export async function zoomPage(page, size, zoom) {
  await page.setViewportSize(size);
  if (zoom !== 1) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setDeviceMetricsOverride", {
      ...size,
      deviceScaleFactor: zoom,
      mobile: false,
    });
  }
}
