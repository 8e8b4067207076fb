// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetPreparationForTests } from "../../../account/accountCalls";
import { session } from "../../../account/testSupport";
import { replaceCoreBridge } from "../../../foundation/core/connection";
import { FakeCore } from "../../../foundation/testing/fakeCore";
import { MainView } from "../../MainView";

let core: FakeCore;
let restore = () => {};
const localKeys: string[] = [];
const onLocal = (event: Event) => localKeys.push((event as CustomEvent).detail.key);

beforeEach(() => {
  resetPreparationForTests();
  localKeys.length = 0;
  window.addEventListener("sondrel-local-setting-changed", onLocal);
  core = new FakeCore()
    .handle("native_auth_get_session", () => session("u1"))
    .handle("native_auth_prepare_dictation", () => null)
    .handle("native_auth_account_operation", (args) => {
      const { operation } = args as { operation: string };
      if (operation === "get_account_state") {
        return { profile: { display_name: "Ada Lovelace" }, identity: { provider: "google" } };
      }
      return { records: [] };
    })
    .handle("native_auth_logout", () => null)
    .handle("native_auth_client_log", () => null)
    .handle("clear_account_gate", () => null)
    .handle("meetings_sync", () => null)
    .handle("recent_clear", () => null)
    .handle("meetings_apply_audio_retention", () => null)
    .handle("meeting_screen_hints_set", () => null)
    .handle("handle_focused_window_hotkey", () => null)
    .handle("list_input_devices", () => ({ defaultDevice: "Built-in", devices: ["Built-in"] }))
    .handle("get_platform_info", () => ({
      platform: "linux",
      displayName: "Linux",
      defaultHotkeys: {
        dictation: "Control+Alt+Space",
        command: "Control+Alt+Shift+Space",
        translate: "Control+Shift+Space",
      },
      capabilities: { fnHotkey: false },
    }));
  restore = replaceCoreBridge(core.window("main"));
});
afterEach(() => {
  cleanup();
  restore();
  vi.useRealTimers();
  window.removeEventListener("sondrel-local-setting-changed", onLocal);
});

async function openAt(section: string, seed: Record<string, unknown> = {}) {
  core.seed(seed);
  render(<MainView />);
  // The first render of a suite compiles the whole window: room for a busy machine.
  const slow = { timeout: 5000 };
  await screen.findByRole("button", { name: "Home" }, slow);
  await vi.waitFor(
    () => expect(document.querySelector("[data-settings-loaded]")).toBeTruthy(),
    slow,
  );
  await vi.waitFor(() => expect(core.steps()).toContain("invoke list_input_devices"), slow);
  await act(async () => core.play("open-settings", { section }));
  return screen.getByRole("dialog", { name: "Settings" });
}

const rail = () =>
  within(screen.getByRole("navigation", { name: "Settings sections" }))
    .queryAllByRole("group")
    .map((group) => group.getAttribute("aria-label"));
const title = () => document.querySelector(".sd-header__title")?.textContent;
const search = () => screen.getByRole("searchbox", { name: "Search settings" }) as HTMLInputElement;

// The steps the fake core records from here on, with the window's local announcements.
function stepsFrom() {
  const start = core.recorded.length;
  const localStart = localKeys.length;
  return () => [
    ...core.steps().slice(start),
    ...localKeys.slice(localStart).map((key) => `local ${key}`),
  ];
}

describe("the frame", () => {
  it("searches, opens the first match on Enter, and says when nothing matches", async () => {
    const dialog = await openAt("general");
    expect(document.activeElement).toBe(dialog);
    expect(rail()).toEqual(["Account", "App", "System"]);
    fireEvent.change(search(), { target: { value: "taskbar" } });
    expect(rail()).toEqual(["System"]);
    expect(
      within(screen.getByRole("navigation", { name: "Settings sections" }))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["ALAda Lovelaceu1@example.com", "Permissions & System", "About Sondrel0.0.0-test"]);
    expect(document.querySelector(".sd-rail__hint")).toBeNull();
    fireEvent.keyDown(search(), { key: "Enter" });
    expect(title()).toBe("Permissions & System");
    expect(search().value).toBe("");
    expect(document.querySelector(".sd-rail__hint")?.textContent).toBe("Ctrl+F");
    expect(
      screen.getByRole("button", { name: "Permissions & System" }).getAttribute("aria-current"),
    ).toBe("page");

    fireEvent.change(search(), { target: { value: "zebra" } });
    expect(rail()).toEqual([]);
    expect(screen.getByText("No settings match “zebra”.")).toBeTruthy();
    fireEvent.keyDown(search(), { key: "Enter" });
    expect(title()).toBe("Permissions & System");
    expect(search().value).toBe("zebra");
  });

  it("Escape clears the search first, then closes; Ctrl+F and Meta+F focus the search", async () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    await openAt("about");
    expect(screen.getByText("Version 0.0.0-test for Linux")).toBeTruthy();
    for (const init of [{ ctrlKey: true }, { metaKey: true }]) {
      (screen.getByRole("dialog") as HTMLElement).focus();
      const press = new KeyboardEvent("keydown", { key: "f", cancelable: true, ...init });
      window.dispatchEvent(press);
      expect(press.defaultPrevented).toBe(true);
      expect(document.activeElement).toBe(search());
    }
    fireEvent.change(search(), { target: { value: "sound" } });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(search().value).toBe("");
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    opener.remove();
  });

  it("keeps the section between openings and scrolls its body back to the top", async () => {
    await openAt("privacy");
    const body = document.querySelector(".sd-body") as HTMLElement;
    body.scrollTop = 200;
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(body.scrollTop).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    await act(async () => core.play("open-settings", null));
    expect(title()).toBe("General");
  });
});

type Act = () => void;
const choose = (label: string, value: string) => () =>
  fireEvent.change(screen.getByRole("combobox", { name: label }), { target: { value } });
const flip = (label: string) => () => fireEvent.click(screen.getByRole("switch", { name: label }));

describe("each row writes as its key says", () => {
  const write = (key: string, ...after: string[]) => [`set ${key}`, "save", ...after];
  it.each<[string, string, Act, string[]]>([
    [
      "general",
      "dictation language",
      choose("Dictation language", "fr"),
      write("language", "emit setting-changed", "local language"),
    ],
    [
      "general",
      "translate into: no shell event",
      choose("Translate into language", "de"),
      write("translationTargetLanguage", "local translationTargetLanguage"),
    ],
    [
      "general",
      "units",
      choose("Measurement units", "imperial"),
      write("measurementSystem", "emit setting-changed", "local measurementSystem"),
    ],
    [
      "general",
      "the system default microphone is null",
      choose("Microphone", ""),
      write("inputDevice", "emit setting-changed"),
    ],
    [
      "general",
      "screen hints go through the core only",
      flip("Name speakers from the meeting window"),
      ["invoke meeting_screen_hints_set"],
    ],
    [
      "privacy",
      "recent dictations off clears before the announcement",
      choose("Recent dictations", "off"),
      write("recentRetention", "invoke recent_clear", "emit setting-changed"),
    ],
    [
      "privacy",
      "meeting audio, then the retention applied",
      choose("Keep meeting audio", "none"),
      write("meetingAudioRetention", "invoke meetings_apply_audio_retention"),
    ],
    ...(
      [
        ["Launch at login", "launchAtLogin"],
        ["Show in taskbar", "showInDock"],
        ["Sound effects", "soundEffects"],
        ["Pause music while dictating", "muteMusic"],
        ["Spoken commands", "spokenCommands"],
      ] as const
    ).map(
      ([label, key]) =>
        ["system", label, flip(label), write(key, "emit setting-changed", `local ${key}`)] as [
          string,
          string,
          Act,
          string[],
        ],
    ),
    [
      "shortcuts",
      "act on selected text",
      flip("Act on selected text"),
      write(
        "dictationPromotesWithSelection",
        "emit setting-changed",
        "local dictationPromotesWithSelection",
      ),
    ],
  ])("%s: %s", async (section, _name, act_, steps) => {
    await openAt(section, { inputDevice: "Built-in" });
    const seen = stepsFrom();
    act_();
    await vi.waitFor(() => expect(seen()).toEqual(steps));
    if (steps.includes("invoke meeting_screen_hints_set")) {
      expect(core.recorded.at(-1)).toMatchObject({ args: { enabled: true } });
    }
  });

  it("the Notch tab's switches, and the live-words default from the position", async () => {
    await openAt("appearance", { devVisualizerPosition: "bottom" });
    const tabs = screen.getByRole("tablist", { name: "Appearance" });
    expect(within(tabs).getByRole("tab", { selected: true }).textContent).toBe("Window");
    fireEvent.click(within(tabs).getByRole("tab", { name: "Notch" }));
    const live = screen.getByRole("switch", { name: "Live words" });
    expect(live.getAttribute("aria-checked")).toBe("true");
    const seen = stepsFrom();
    fireEvent.click(live);
    await vi.waitFor(() =>
      expect(seen()).toEqual([
        "set showLiveTranscriptBubble",
        "save",
        "emit setting-changed",
        "local showLiveTranscriptBubble",
      ]),
    );
    cleanup();
    core = core.seed({});
    await openAt("appearance", { devVisualizerPosition: "notch" });
    fireEvent.click(screen.getByRole("tab", { name: "Notch" }));
    expect(screen.getByRole("switch", { name: "Live words" }).getAttribute("aria-checked")).toBe(
      "false",
    );
    expect(
      screen.getByRole("switch", { name: "Show Sondrel at rest" }).getAttribute("aria-checked"),
    ).toBe("true");
  });

  it("the Window tab edits the look: a linked tint sets both colours, announces one", async () => {
    core.handle("sync_native_window_chrome", () => null);
    await openAt("appearance");
    const seen = stepsFrom();
    fireEvent.click(screen.getByRole("button", { name: "Use tint #30d158" }));
    await vi.waitFor(() =>
      expect(seen()).toEqual([
        "set appearanceTintColor",
        "set appearanceAccentColor",
        "save",
        "emit setting-changed",
      ]),
    );
    expect(
      screen.getByRole("button", { name: "Use tint #30d158" }).getAttribute("aria-pressed"),
    ).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "High Contrast" }));
    await vi.waitFor(() => expect(seen()).toContain("invoke sync_native_window_chrome"));
    fireEvent.click(screen.getByRole("button", { name: "Accent" }));
    const match = screen.getByRole("switch", { name: "Match window tint" });
    expect(match.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Use accent #ff375f" }));
    expect(match.getAttribute("aria-checked")).toBe("false");
    await vi.waitFor(() => expect(core.stored.get("appearanceAccentLinked")).toBe(false));
    expect(core.stored.get("appearanceTintColor")).toBe("#30d158");
  });

  it("a failed save goes back to the kept value and says so", async () => {
    await openAt("system");
    const seen = stepsFrom();
    core.failStore("save");
    const sound = screen.getByRole("switch", { name: "Sound effects" });
    fireEvent.click(sound);
    expect(await screen.findByText("Couldn't save")).toBeTruthy();
    expect(sound.getAttribute("aria-checked")).toBe("true");
    expect(seen()).toEqual(["set soundEffects"]);
  });
});

describe("the microphone", () => {
  it("shows a saved device that is gone as unavailable, and refreshes the list", async () => {
    await openAt("general", { inputDevice: "Headset" });
    const select = screen.getByRole("combobox", { name: "Microphone" }) as HTMLSelectElement;
    expect(select.value).toBe("Headset");
    expect([...select.options].map((o) => o.textContent)).toEqual([
      "System Default (Built-in)",
      "Headset (Unavailable)",
      "Built-in",
    ]);
    expect(screen.getByText("Headset (Unavailable)", { selector: ".sd-row__desc" })).toBeTruthy();
    core.handle("list_input_devices", () => ({ defaultDevice: null, devices: ["Headset"] }));
    const refresh = screen.getByRole("button", { name: "Refresh microphone list" });
    fireEvent.click(refresh);
    expect(refresh.getAttribute("aria-busy")).toBe("true");
    await vi.waitFor(() => expect(select.options).toHaveLength(2));
    expect(screen.getByText("Headset", { selector: ".sd-row__desc" })).toBeTruthy();
  });
});

describe("privacy", () => {
  it("Clear reads Cleared and stays disabled for 1500 ms; Off disables it", async () => {
    await openAt("privacy");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const clear = screen.getByRole("button", { name: "Clear" }) as HTMLButtonElement;
    await act(async () => fireEvent.click(clear));
    expect(clear.textContent).toBe("Cleared");
    expect(clear.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(1499));
    expect(clear.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(1));
    expect([clear.textContent, clear.disabled]).toEqual(["Clear", false]);
    vi.useRealTimers();
    expect(core.steps().filter((s) => s === "invoke recent_clear")).toHaveLength(1);
    fireEvent.change(screen.getByRole("combobox", { name: "Recent dictations" }), {
      target: { value: "off" },
    });
    expect(clear.disabled).toBe(true);
  });

  it("Set up Vantor closes the dialog and shows the Vantor page", async () => {
    await openAt("privacy");
    fireEvent.click(screen.getByRole("button", { name: "Set up Vantor" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("heading", { name: "Vantor" })).toBeTruthy();
  });
});

describe("my details", () => {
  const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;

  it("splits an older full name, saves a changed profile on blur and only resets an equal one", async () => {
    await openAt("details", { userProfile: { fullName: "Ada King Lovelace" } });
    expect([field("First name").value, field("Last name").value]).toEqual(["Ada", "King Lovelace"]);
    let seen = stepsFrom();
    fireEvent.change(field("Phone"), { target: { value: "  " } });
    fireEvent.blur(field("Phone"));
    expect(field("Phone").value).toBe("");
    fireEvent.change(field("Phone"), { target: { value: " 555 0100 " } });
    fireEvent.blur(field("Phone"));
    await vi.waitFor(() =>
      expect(seen()).toEqual([
        "set userProfile",
        "save",
        "emit setting-changed",
        "local userProfile",
      ]),
    );
    expect(core.stored.get("userProfile")).toEqual({
      firstName: "Ada",
      lastName: "King Lovelace",
      phone: "555 0100",
    });
    expect(field("Phone").value).toBe("555 0100");
    seen = stepsFrom();
    fireEvent.blur(field("Email for signatures"));
    await act(async () => {});
    expect(seen()).toEqual([]);
  });

  it("Sync latest refreshes the account and reloads the stored profile", async () => {
    await openAt("details", { userProfile: { firstName: "Ada" } });
    core.handle("native_auth_account_operation", () => {
      core.seed({ userProfile: { firstName: "Augusta", address: "Ockham" } });
      return { profile: { display_name: "Ada Lovelace" } };
    });
    fireEvent.click(screen.getByRole("button", { name: "Sync latest" }));
    expect(screen.getByRole("button", { name: "Syncing…" })).toHaveProperty("disabled", true);
    await vi.waitFor(() => expect(field("First name").value).toBe("Augusta"));
    expect(field("Address").value).toBe("Ockham");
    expect(screen.getByRole("button", { name: "Sync latest" })).toBeTruthy();
  });

  it("signs out in two steps", async () => {
    await openAt("details");
    expect(screen.getByText("Signed in with Google")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, sign out" }));
    expect(screen.getByRole("button", { name: "Signing out…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    expect(await screen.findByRole("heading", { name: "Sign In" })).toBeTruthy();
  });
});

describe("about", () => {
  it("opens the maker, the web site and support through the URL opener", async () => {
    await openAt("about");
    for (const name of [/^Developer/, /^Website/, /^Support/]) {
      fireEvent.click(screen.getByRole("button", { name }));
    }
    const opened = core.recorded
      .filter((r) => r.kind === "invoke" && r.command === "opener.open_url")
      .map((r) => (r as { args: { url: string } }).args.url);
    expect(opened).toEqual([
      "https://kavrint.com",
      "https://sondrel.app",
      "mailto:support@sondrel.app",
    ]);
  });
});

describe("shortcuts", () => {
  it("records a new hotkey, keeps Escape from the dialog meanwhile, and resets", async () => {
    await openAt("shortcuts");
    const caps = () =>
      [
        ...screen.getByRole("group", { name: "Dictation shortcut" }).querySelectorAll(".sd-key"),
      ].map((key) => key.textContent);
    expect(caps()).toEqual(["Ctrl", "Alt", "Space"]);
    expect(
      screen.queryByRole("button", { name: "Reset dictation shortcut to default" }),
    ).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Change dictation shortcut" }));
    expect(screen.getByText("Listening (up to 3 keys)…")).toBeTruthy();
    // Ctrl+F and Escape with a modifier held belong to the capture now.
    fireEvent.keyDown(window, { key: "Control", code: "ControlRight", location: 2 });
    fireEvent.keyUp(window, { key: "Control", code: "ControlRight", location: 2 });
    await vi.waitFor(() => expect(core.stored.get("hotkey")).toBe("ControlRight"));
    expect(caps()).toEqual(["R Ctrl"]);
    expect(core.steps().slice(-3)).toEqual(["set hotkey", "save", "emit setting-changed"]);

    fireEvent.click(screen.getByRole("button", { name: "Change Assistant shortcut" }));
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.queryByText("Listening (up to 3 keys)…")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Change translate shortcut" }));
    fireEvent.keyDown(window, { key: "Fn", code: "Fn" });
    expect(screen.getByRole("alert").textContent).toContain("Fn is handled by keyboard firmware");

    fireEvent.click(screen.getByRole("button", { name: "Change translate shortcut" }));
    expect(screen.getByRole("button", { name: "Cancel changing translate shortcut" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reset dictation shortcut to default" }));
    await vi.waitFor(() => expect(core.stored.get("hotkey")).toBe("Control+Alt+Space"));
    expect(screen.queryByText("Listening (up to 3 keys)…")).toBeNull();
  });

  it("forwards the focused window's hotkeys while nothing is captured", async () => {
    await openAt("shortcuts");
    const forwarded = () =>
      core.recorded
        .filter((r) => r.kind === "invoke" && r.command === "handle_focused_window_hotkey")
        .map((r) => (r as { args: unknown }).args);
    fireEvent.keyDown(window, { key: " ", code: "Space", ctrlKey: true, altKey: true });
    fireEvent.keyDown(window, {
      key: " ",
      code: "Space",
      ctrlKey: true,
      altKey: true,
      repeat: true,
    });
    fireEvent.keyUp(window, { key: " ", code: "Space" });
    fireEvent.click(screen.getByRole("button", { name: "Change dictation shortcut" }));
    fireEvent.keyDown(window, { key: " ", code: "Space", ctrlKey: true, altKey: true });
    await vi.waitFor(() =>
      expect(forwarded()).toEqual([
        { role: "dictation", pressed: true },
        { role: "dictation", pressed: false },
      ]),
    );
  });
});
