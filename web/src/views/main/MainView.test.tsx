// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AccountSessionProvider } from "../../account/AccountSessionProvider";
import { resetPreparationForTests } from "../../account/accountCalls";
import { deferred, session } from "../../account/testSupport";
import { replaceCoreBridge } from "../../foundation/core/connection";
import { FakeCore } from "../../foundation/testing/fakeCore";
import { forgetUpdateChecks, runUpdateCheck } from "../../updates/updateRoutines";
import { MainView } from "../MainView";
import { accountIdentity } from "./accountIdentity";

let core: FakeCore;
let restore = () => {};

beforeEach(() => {
  resetPreparationForTests();
  core = new FakeCore()
    .handle("native_auth_get_session", () => null)
    .handle("native_auth_prepare_dictation", () => null)
    .handle("native_auth_account_operation", (args) => {
      const { operation } = args as { operation: string };
      if (operation === "get_account_state") {
        return { profile: { display_name: "Ada Lovelace" }, identity: { provider: "apple" } };
      }
      return { records: [] };
    })
    .handle("native_auth_begin_login", () => ({ attemptId: "A", status: "pending" }))
    .handle("native_auth_cancel_login", () => null)
    .handle("native_auth_logout", () => null)
    .handle("native_auth_client_log", () => null)
    .handle("clear_account_gate", () => null)
    .handle("open_settings_window", () => null)
    .handle("meetings_sync", () => null)
    .handle("get_platform_info", () => {
      throw "not here";
    });
  restore = replaceCoreBridge(core.window("main"));
});
afterEach(() => {
  cleanup();
  restore();
});

const invoked = (command: string) =>
  core.recorded.filter((r) => r.kind === "invoke" && r.command === command);

describe("the main window's account screens", () => {
  it("goes from loading through sign-in to the frame and back out", async () => {
    const looked = deferred<unknown>();
    core.handle("native_auth_get_session", () => looked.promise);
    render(<MainView />);
    expect(await screen.findByRole("heading", { name: "Loading Sondrel" })).toBeTruthy();
    expect(invoked("open_settings_window")).toHaveLength(0);

    await act(async () => looked.resolve(null));
    expect(await screen.findByRole("heading", { name: "Sign In" })).toBeTruthy();
    // The core brings the window forward for the card.
    await vi.waitFor(() => expect(invoked("open_settings_window")).toHaveLength(1));

    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    expect(
      await screen.findByText("Waiting for Google sign-in to finish in your browser..."),
    ).toBeTruthy();
    expect(invoked("native_auth_begin_login")[0]).toMatchObject({ args: { provider: "google" } });
    const waiting = screen.getByRole("button", {
      name: "Waiting for Google...",
    }) as HTMLButtonElement;
    const apple = screen.getByRole("button", { name: "Continue with Apple" }) as HTMLButtonElement;
    expect([waiting.disabled, apple.disabled]).toEqual([true, true]);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();

    await act(async () =>
      core.play("native-auth://state", {
        attemptId: "A",
        status: "signedIn",
        session: session("u1"),
        error: null,
      }),
    );
    const home = await screen.findByRole("button", { name: "Home" });
    expect(home.getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByRole("button", { name: "Notes" }));
    expect(screen.getByRole("button", { name: "Notes" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("heading", { name: "Notes" })).toBeTruthy();

    // The account button names the profile's first name, with the initials as its picture.
    const accountButton = screen.getByRole("button", { name: /Ada/ });
    expect(accountButton.textContent).toBe("ALAda");
    fireEvent.click(accountButton);
    expect(screen.getByText("Apple")).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    const dialog = screen.getByRole("alertdialog", { name: "Sign out of Sondrel?" });
    expect(invoked("native_auth_logout")).toHaveLength(0);
    fireEvent.click(dialog.querySelector(".main-button--danger")!);
    expect(await screen.findByRole("heading", { name: "Sign In" })).toBeTruthy();
    expect(invoked("native_auth_logout")).toHaveLength(1);
  });

  it("a failed restore offers Try again, which restores again", async () => {
    let calls = 0;
    core.handle("native_auth_get_session", () => {
      calls += 1;
      if (calls === 1) throw "reauth_required";
      return session("u1");
    });
    render(<MainView />);
    expect(await screen.findByRole("alert")).toHaveProperty(
      "textContent",
      "Please sign in again to continue.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("button", { name: "Home" })).toBeTruthy();
  });

  it("a signed-in view that fails to render offers reload and sign-out", async () => {
    core.handle("native_auth_get_session", () => session("u1"));
    const failing = () => {
      throw new Error("broken page");
    };
    const Broken = () => failing();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <AccountSessionProvider>
        <Broken />
      </AccountSessionProvider>,
    );
    expect(await screen.findByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(logged).toHaveBeenCalledWith("Signed-in view failed to render", "broken page");
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(await screen.findByRole("heading", { name: "Sign In" })).toBeTruthy();
    logged.mockRestore();
  });
});

describe("the frame's window events", () => {
  it.each([
    ["open-settings", { section: "general" }, "dialog", "Settings"],
    ["account-gate-message", { reason: "signed_out", message: "Sign in" }, "dialog", "Settings"],
    ["open-vantor-settings", null, "heading", "Vantor"],
    ["open-meeting", { id: "m1" }, "heading", "Meetings"],
  ] as const)("%s", async (event, payload, role, name) => {
    core.handle("native_auth_get_session", () => session("u1"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<MainView />);
    await screen.findByRole("button", { name: "Home" });
    expect(screen.queryByRole(role, { name })).toBeNull();
    await act(async () => core.play(event, payload));
    expect(await screen.findByRole(role, { name })).toBeTruthy();
    if (event === "account-gate-message") {
      expect(warn).toHaveBeenCalledWith("[AccountGate] signed_out: Sign in");
    }
    warn.mockRestore();
  });
});

describe("the sidebar", () => {
  it("slides the shared indicator to the active item", async () => {
    core.handle("native_auth_get_session", () => session("u1"));
    render(<MainView />);
    await screen.findByRole("button", { name: "Home" });
    const nav = screen.getByRole("navigation");
    const indicator = nav.querySelector(
      ":scope > .nav-indicator.main-nav__indicator",
    ) as HTMLElement;
    expect(indicator.querySelector(".lg-glass")).toBeTruthy();
    const notes = screen.getByRole("button", { name: "Notes" });
    for (const [name, value] of Object.entries({
      offsetTop: 120,
      offsetWidth: 196,
      offsetHeight: 38,
    })) {
      Object.defineProperty(notes, name, { value, configurable: true });
    }
    fireEvent.click(notes);
    expect(nav.querySelectorAll(".nav-item.active")).toEqual(
      expect.objectContaining({ length: 1, 0: notes }),
    );
    expect(indicator.style.transform).toBe("translate(0px, 120px)");
    expect([indicator.style.width, indicator.style.height]).toEqual(["196px", "38px"]);
  });

  it("ends the navigation with the Vantor entry, which opens its page on the window's one status", async () => {
    core
      .handle("native_auth_get_session", () => session("u1"))
      .handle("has_account_session", () => true)
      .handle("offline_initialize", () => null)
      .handle("offline_status", () => ({
        phase: "off",
        installed: "essential-clear",
        packs: [{ id: "essential-clear", eligible: true, downloaded: true, cachedBytes: 0 }],
      }));
    render(<MainView />);
    await screen.findByRole("button", { name: "Home" });
    const nav = screen.getByRole("navigation");
    const items = [...nav.querySelectorAll(":scope > .nav-item")];
    expect(items.at(-1)?.classList.contains("vantor-nav")).toBe(true);
    await vi.waitFor(() =>
      expect(screen.getByRole("switch", { name: "Sondrel Vantor" }).title).toBe("Turn Vantor on"),
    );
    const entry = screen.getByRole("button", { name: "Vantor" });
    fireEvent.click(entry);
    expect(await screen.findByRole("heading", { level: 1, name: "Vantor" })).toBeTruthy();
    expect(entry.getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("button", { name: "Turn on Clear" })).toBeTruthy();
    expect(invoked("has_account_session")).toHaveLength(1);
  });
});

describe("leaving the Notes page", () => {
  const stored = {
    id: "a",
    title: "Groceries",
    body: "Milk and bread",
    updatedAt: new Date().toISOString(),
  };
  const current = (name: string) =>
    screen.getByRole("button", { name }).getAttribute("aria-current");
  // The account is out of reach, so its sync leaves the stored note alone.
  beforeEach(() => {
    core.handle("native_auth_account_operation", (args) => {
      if ((args as { operation: string }).operation === "get_account_state") {
        return { profile: { display_name: "Ada Lovelace" }, identity: { provider: "apple" } };
      }
      throw "offline";
    });
  });

  it("waits for the open note's save, and stays with the text when the save fails", async () => {
    core.handle("native_auth_get_session", () => session("u1")).seed({ localNotes: [stored] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<MainView />);
    fireEvent.click(await screen.findByRole("button", { name: "Notes" }));
    const title = await screen.findByDisplayValue("Groceries");
    fireEvent.change(title, { target: { value: "Groceries for Sunday" } });

    core.failStore("save");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Home" }));
    });
    expect(await screen.findByText("Couldn’t save")).toBeTruthy();
    expect(current("Notes")).toBe("page");
    expect(screen.getByDisplayValue("Groceries for Sunday")).toBeTruthy();

    // The next try saves the same text and then leaves.
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Dictionary" }));
    });
    await vi.waitFor(() => expect(current("Dictionary")).toBe("page"));
    expect(core.saved.localNotes).toEqual([
      expect.objectContaining({ id: "a", title: "Groceries for Sunday", body: "Milk and bread" }),
    ]);
    vi.restoreAllMocks();
  });

  it("goes to the page asked for last while the save runs", async () => {
    core.handle("native_auth_get_session", () => session("u1")).seed({ localNotes: [stored] });
    render(<MainView />);
    fireEvent.click(await screen.findByRole("button", { name: "Notes" }));
    fireEvent.change(await screen.findByDisplayValue("Groceries"), {
      target: { value: "Groceries for Monday" },
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Home" }));
      fireEvent.click(screen.getByRole("button", { name: "Cues" }));
    });
    await vi.waitFor(() => expect(current("Cues")).toBe("page"));
    expect(core.steps().filter((step) => step === "set localNotes")).toHaveLength(1);
  });
});

describe("the account's identity", () => {
  it.each([
    {
      user: { displayName: "Grace Hopper", email: "grace@navy.mil" },
      state: {},
      want: {
        displayName: "Grace Hopper",
        email: "grace@navy.mil",
        shortName: "Grace",
        initials: "GH",
      },
    },
    {
      user: { displayName: "", email: "first.last@example.com" },
      state: {},
      want: { displayName: "first.last@example.com", shortName: "first", initials: "FL" },
    },
    {
      user: { displayName: "", email: "" },
      state: { profile: { email: "p@example.com" } },
      want: {
        displayName: "Signed in",
        email: "p@example.com",
        shortName: "Signed",
        initials: "SI",
      },
    },
    {
      user: { displayName: "Cher", user_metadata: { full_name: "ignored" } },
      state: { profile: { display_name: "  " } },
      want: { displayName: "  ", shortName: "Account", initials: "S" },
    },
  ])("$want.displayName", ({ user, state, want }) => {
    expect(accountIdentity(user, state)).toMatchObject(want);
  });

  it("takes the first avatar that has not failed, and names the provider", () => {
    const user = {
      identities: [{ identity_data: { picture: "https://a/identity.png" } }],
      user_metadata: { avatar_url: "https://a/meta.png" },
    };
    const state = {
      identity: { provider: "github", avatar_url: "https://a/state.png" },
      profile: { avatar_url: "https://a/profile.png", is_developer: true },
    };
    const failed = new Set(["https://a/state.png", "https://a/identity.png"]);
    expect(accountIdentity(user, state, failed)).toMatchObject({
      avatarUrl: "https://a/meta.png",
      provider: { id: "email", label: "Email" },
      developer: true,
    });
    expect(accountIdentity(user, state).avatarUrl).toBe("https://a/state.png");
    expect(accountIdentity({}, {}).provider).toBeNull();
  });
});

describe("the account menu and the settings dialog", () => {
  async function signedIn(developer = false) {
    core.handle("native_auth_get_session", () => session("u1"));
    core.handle("native_auth_account_operation", (args) => {
      const { operation } = args as { operation: string };
      if (operation === "get_account_state") {
        return { profile: { display_name: "Ada Lovelace", is_developer: developer } };
      }
      return { records: [] };
    });
    render(<MainView />);
    return screen.findByRole("button", { name: /Ada/ });
  }
  const menu = () => screen.queryByRole("menu", { name: "Settings" });

  it("moves through its items with the arrows and closes on Escape, an outside press and blur", async () => {
    const button = await signedIn();
    expect(button.className).toBe("nav-item account-nav-item");
    expect(button.getAttribute("aria-haspopup")).toBe("menu");
    expect(button.title).toBe("Account and settings (Ctrl+,)");
    fireEvent.click(button);
    expect(button.className).toBe("nav-item account-nav-item is-open");
    const items = screen.getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual([
      "My Details",
      "General",
      "Shortcuts",
      "Appearance",
      "Privacy & Data",
      "Permissions & System",
      "Check for updates",
      "About Sondrel",
      "Sign out",
    ]);
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0], { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[1]);
    fireEvent.keyDown(items[1], { key: "ArrowUp" });
    fireEvent.keyDown(items[0], { key: "ArrowUp" });
    expect(document.activeElement).toBe(items.at(-1));
    fireEvent.keyDown(items.at(-1)!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[0]);

    fireEvent.keyDown(window, { key: "Escape" });
    expect(menu()).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(menu()!);
    expect(menu()).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(menu()).toBeNull();
    fireEvent.click(button);
    fireEvent(window, new Event("blur"));
    expect(menu()).toBeNull();
  });

  it("opens the dialog at a chosen section, which Ctrl+, opens again after Escape", async () => {
    const button = await signedIn(true);
    fireEvent.click(button);
    expect(screen.getByRole("menuitem", { name: "Developer" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Privacy & Data" }));
    expect(menu()).toBeNull();
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(dialog.textContent).toContain("Privacy & Data");
    expect(button.className).toBe("nav-item account-nav-item active");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    fireEvent.keyDown(window, { key: ",", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Settings" }).textContent).toContain(
      "Privacy & Data",
    );
  });

  it("sends other accounts from the developer section to about", async () => {
    await signedIn(false);
    await act(async () => core.play("open-settings", { section: "developer" }));
    const dialog = await screen.findByRole("dialog", { name: "Settings" });
    expect(dialog.textContent).toContain("About Sondrel");
  });

  it("a press on the backdrop below the top strip closes the dialog", async () => {
    await signedIn();
    await act(async () => core.play("open-settings", null));
    const overlay = document.querySelector(".settings-overlay")!;
    fireEvent.mouseDown(overlay, { clientY: 20, button: 0 });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    fireEvent.mouseDown(overlay, { clientY: 300, button: 0 });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
  });

  it("asks before signing out; Escape and the scrim cancel", async () => {
    const button = await signedIn();
    const ask = () => {
      fireEvent.click(button);
      fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
      return screen.getByRole("alertdialog", { name: "Sign out of Sondrel?" });
    };
    expect(ask().textContent).toContain(
      "You're signed in as u1@example.com. You can sign back in at any time.",
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    ask();
    fireEvent.mouseDown(document.querySelector(".signout-scrim")!);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(invoked("native_auth_logout")).toHaveLength(0);
  });

  it("places the update prompts: sidebar, account button, menu and the About settings", async () => {
    core.handle("update_ready", () => ({ version: "1.0.16", notes: null }));
    core.handle("update_check", () => new Promise(() => {}));
    const button = await signedIn();
    const nav = await screen.findByRole("button", { name: "Update to 1.0.16" });
    expect(nav.nextElementSibling).toBe(button);
    fireEvent.click(button);
    const groups = screen.getByRole("menu").querySelectorAll(".account-menu__group");
    const last = groups[groups.length - 1];
    await vi.waitFor(() =>
      expect(last.querySelector("button")?.textContent).toBe("Update and Restart1.0.16"),
    );
    fireEvent.click(screen.getByRole("menuitem", { name: "About Sondrel" }));
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    await vi.waitFor(() =>
      expect(dialog.querySelector(".update-settings-row")?.textContent).toContain(
        "Version 1.0.16 is ready. Sondrel restarts to finish.",
      ),
    );
    act(() => runUpdateCheck());
    expect(button.lastElementChild?.getAttribute("aria-label")).toBe("Checking for updates");
    // While checking, the arrows pass over the disabled update entry.
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(button);
    const before = screen.getByRole("menuitem", { name: "Permissions & System" });
    before.focus();
    fireEvent.keyDown(before, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("About Sondrel");
    forgetUpdateChecks();
  });

  it("marks the document's focus while the window is shown", async () => {
    await signedIn();
    fireEvent(window, new Event("blur"));
    expect(document.documentElement.dataset.windowFocus).toBe("inactive");
    fireEvent(window, new Event("focus"));
    expect(document.documentElement.dataset.windowFocus).toBe("active");
    cleanup();
    expect(document.documentElement.dataset.windowFocus).toBeUndefined();
  });
});

describe("the main window's start-up", () => {
  it("loads the platform, then the settings, then the devices; a device failure shows none", async () => {
    core.handle("native_auth_get_session", () => session("u1"));
    core.handle("get_platform_info", () => ({
      platform: "linux",
      displayName: "Linux",
      defaultHotkeys: { dictation: "Alt+D", command: "Alt+C", translate: "Alt+T" },
      capabilities: {},
    }));
    core.handle("list_input_devices", () => {
      throw "no audio";
    });
    core.seed({ asrFinalizeTimeoutMs: 2500 });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<MainView />);
    await vi.waitFor(() => expect(invoked("list_input_devices")).toHaveLength(1), {
      timeout: 5000,
    });
    const steps = core.steps();
    const at = (step: string) => steps.indexOf(step);
    expect(at("invoke get_platform_info")).toBeLessThan(at("set asrFinalizeTimeoutMs"));
    expect(at("set asrFinalizeTimeoutMs")).toBeLessThan(at("invoke list_input_devices"));
    expect(core.saved.asrFinalizeTimeoutMs).toBe(2000);
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith("Failed to load input devices"), {
      timeout: 5000,
    });
    await vi.waitFor(() => expect(document.querySelector("[data-settings-loaded]")).toBeTruthy());
    logged.mockRestore();
  });
});
