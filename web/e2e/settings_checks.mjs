// Checks of the settings dialog as it stands, shared by its end-to-end tests.
import assert from "node:assert/strict";

// Nothing sticks out of the panel or the window, and nothing scrolls sideways.
export async function assertFits(page, what) {
  const problems = await page.evaluate(() => {
    const found = [];
    const panel = document.querySelector(".sd-panel").getBoundingClientRect();
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth) found.push(`page scrolls sideways ${doc.scrollWidth}`);
    for (const scroller of document.querySelectorAll(".sd-body, .sd-rail")) {
      if (scroller.scrollWidth > scroller.clientWidth + 1) {
        found.push(`${scroller.className} scrolls sideways`);
      }
    }
    const controls = document.querySelectorAll(
      ".sd-panel button, .sd-panel input, .sd-panel select, .sd-panel .sd-row__label, .sd-panel .sd-key",
    );
    for (const control of controls) {
      const box = control.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      if (box.left < panel.left - 1 || box.right > panel.right + 1) {
        found.push(`${control.outerHTML.slice(0, 80)} leaves the panel`);
      }
    }
    return found;
  });
  assert.deepEqual(problems, [], what);
}

// Tab from the panel round to it again: every control in document order, each with a name and
// a visible ring.
export async function assertTabOrder(page, what) {
  await page.getByRole("dialog", { name: "Settings" }).focus();
  const expected = await page.evaluate(() =>
    [
      ...document
        .querySelector(".sd-panel")
        .querySelectorAll(
          'button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex="0"]',
        ),
    ]
      .filter((element) => element.getBoundingClientRect().width > 0)
      .filter((element) => !(element.getAttribute("role") === "tab" && element.tabIndex < 0))
      .map((element, i) => {
        element.dataset.tabCheck = String(i);
        return String(i);
      }),
  );
  const reached = [];
  for (let i = 0; i < expected.length; i++) {
    await page.keyboard.press("Tab");
    const info = await page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      const labelled = element.getAttribute("aria-labelledby");
      const name =
        element.getAttribute("aria-label") ||
        (labelled && document.getElementById(labelled)?.textContent) ||
        (element.labels && element.labels[0]?.textContent) ||
        element.textContent?.trim() ||
        element.getAttribute("title");
      return {
        id: element.dataset.tabCheck,
        name,
        ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1,
        html: element.outerHTML.slice(0, 90),
      };
    });
    assert.ok(info.name, `${what}: no name for ${info.html}`);
    assert.ok(info.ring, `${what}: no focus ring on ${info.html}`);
    reached.push(info.id);
  }
  assert.deepEqual(reached, expected, `${what}: the Tab order`);
  // Focus back on the panel and the pointer out of the way, so that no tooltip opened by focus
  // (and then held open by a pointer it appeared under) stays over the next press.
  await page.mouse.move(1, 1);
  await page.getByRole("dialog", { name: "Settings" }).focus();
  await page.waitForTimeout(120);
}

const USER = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The fake core's answers for a signed-in account, a developer one unless told otherwise.
export function developerReplies(isDeveloper = true) {
  return {
    native_auth_get_session: {
      user: { id: USER, displayName: "Ada Lovelace", email: "ada@example.com", created_at: "" },
      generation: 1,
      createdAt: "",
      lastActiveAt: "",
      idleExpiresAt: "",
      absoluteExpiresAt: "",
    },
    native_auth_prepare_dictation: null,
    native_auth_account_operation: {
      profile: {
        display_name: "Ada Lovelace",
        email: "ada@example.com",
        is_developer: isDeveloper,
      },
      identity: { provider: "google" },
      records: [],
    },
    native_auth_client_log: null,
    clear_account_gate: null,
    meetings_sync: null,
    get_platform_info: {
      platform: "linux",
      displayName: "Linux",
      defaultHotkeys: {
        dictation: "Control+Alt+Space",
        command: "Control+Alt+Shift+Space",
        translate: "Control+Shift+Space",
      },
      capabilities: {
        advancedHotkeys: true,
        fnHotkey: false,
        richClipboard: true,
        mediaControl: true,
        taskbarVisibility: true,
      },
    },
    list_input_devices: { defaultDevice: "Built-in Audio", devices: ["Built-in Audio"] },
    get_platform_permissions_status: [],
    sync_native_window_chrome: null,
    handle_focused_window_hotkey: null,
    update_ready: null,
  };
}
