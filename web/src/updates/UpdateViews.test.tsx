// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { type ComponentType } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useFakeCore } from "../foundation/testing/useFakeCore";
import { forgetUpdateChecks, runUpdateCheck } from "./updateRoutines";
import {
  AccountMenuUpdateItem,
  NavUpdateButton,
  SettingsUpdatesRow,
  TrayUpdateButton,
  TrayUpdateCheckItem,
  UpdateCheckingIndicator,
} from "./UpdateViews";

const REFUSED = "Finish dictating, recording or importing first.";

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

type State = "none" | "checking" | "current" | "error" | "ready" | "updating" | "refused";

interface Seen {
  label: string;
  note: string;
  tooltip: string;
  disabled: boolean;
}

const text = (root: Element, selector: string) => root.querySelector(selector)?.textContent ?? "";

// What the user sees of each view: its label, its note or value, its tooltip and whether it
// can be pressed; null while it draws nothing.
const VIEWS: Record<string, { view: ComponentType; read: (root: HTMLElement) => Seen | null }> = {
  nav: {
    view: NavUpdateButton,
    read: (root) => {
      const button = root.querySelector("button");
      if (!button) return null;
      return {
        label: button.textContent ?? "",
        note: "",
        tooltip: button.title,
        disabled: button.disabled,
      };
    },
  },
  tray: {
    view: TrayUpdateButton,
    read: (root) => {
      const button = root.querySelector("button");
      if (!button) return null;
      return {
        label: text(button, ".tray-update-button__text"),
        note: text(button, ".tray-update-button__version"),
        tooltip: button.title,
        disabled: button.disabled,
      };
    },
  },
  menu: {
    view: () => <AccountMenuUpdateItem onClose={() => {}} />,
    read: (root) => {
      const button = root.querySelector("button");
      if (!button) return null;
      return {
        label: text(button, ".account-menu__label"),
        note: text(button, ".update-menu-note"),
        tooltip: button.title,
        disabled: button.disabled,
      };
    },
  },
  trayCheck: {
    view: TrayUpdateCheckItem,
    read: (root) => {
      const button = root.querySelector("button");
      if (!button) return null;
      return {
        label: text(button, ".tray-row__text"),
        note: text(button, ".tray-row__value"),
        tooltip: button.title,
        disabled: button.disabled,
      };
    },
  },
  settings: {
    view: SettingsUpdatesRow,
    read: (root) => {
      const button = root.querySelector("button");
      if (!button) return null;
      return {
        label: `${text(root, ".setting-row__title")}: ${button.textContent}`,
        note: text(root, ".setting-row__desc"),
        tooltip: text(root, ".update-settings-row__error"),
        disabled: button.disabled,
      };
    },
  },
  indicator: {
    view: UpdateCheckingIndicator,
    read: (root) => {
      const status = root.querySelector<HTMLElement>("[role=status]");
      if (!status) return null;
      return {
        label: status.getAttribute("aria-label") ?? "",
        note: "",
        tooltip: status.title,
        disabled: false,
      };
    },
  },
};

const seen = (label: string, note = "", tooltip = "", disabled = false): Seen => ({
  label,
  note,
  tooltip,
  disabled,
});

const DEFAULT_DESC = "Sondrel checks for updates on its own and downloads them in the background.";
const READY_DESC = "Version 1.0.16 is ready. Sondrel restarts to finish.";

const EXPECTED: Record<string, Record<State, Seen | null>> = {
  nav: {
    none: null,
    checking: null,
    current: null,
    error: null,
    ready: seen("Update to 1.0.16", "", "Installs the update and restarts Sondrel"),
    updating: seen("Updating…", "", "Installs the update and restarts Sondrel", true),
    refused: seen("Can’t restart right now", "", REFUSED),
  },
  tray: {
    none: null,
    checking: null,
    current: null,
    error: null,
    ready: seen("Update and Restart", "1.0.16"),
    updating: seen("Updating…", "1.0.16", "", true),
    refused: seen("Can’t restart right now", "1.0.16", REFUSED),
  },
  menu: {
    none: seen("Check for updates"),
    checking: seen("Check for updates", "Checking…", "", true),
    current: seen("Check for updates", "Up to date"),
    error: seen("Check for updates", "Couldn’t check", "The update server did not answer."),
    ready: seen("Update and Restart", "1.0.16"),
    updating: seen("Update and Restart", "1.0.16"),
    refused: seen("Update and Restart", "1.0.16"),
  },
  trayCheck: {
    none: seen("Check for Updates…"),
    checking: seen("Check for Updates…", "Checking…"),
    current: seen("Check for Updates…", "Up to date"),
    error: seen("Check for Updates…", "Couldn’t check", "The update server did not answer."),
    ready: null,
    updating: null,
    refused: null,
  },
  settings: {
    none: seen("Updates: Check for updates", DEFAULT_DESC),
    checking: seen("Updates: Check for updates", "Checking…", "", true),
    current: seen("Updates: Check for updates", "Sondrel is up to date."),
    error: seen("Updates: Check for updates", DEFAULT_DESC, "The update server did not answer."),
    ready: seen("Updates: Update and Restart", READY_DESC),
    updating: seen("Updates: Update and Restart", READY_DESC, "", true),
    refused: seen("Updates: Update and Restart", READY_DESC, REFUSED),
  },
  indicator: {
    none: null,
    checking: seen("Checking for updates", "", "Checking for updates…"),
    current: null,
    error: null,
    ready: null,
    updating: null,
    refused: null,
  },
};

const CASES = Object.entries(EXPECTED).flatMap(([name, states]) =>
  Object.entries(states).map(([state, expected]) => ({ name, state: state as State, expected })),
);

describe("the update views", () => {
  const fake = useFakeCore();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    forgetUpdateChecks();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  async function show(state: State, view: ComponentType) {
    const ready = state === "ready" || state === "updating" || state === "refused";
    fake.core.handle("update_ready", () => (ready ? { version: "1.0.16", notes: "x" } : null));
    fake.core.handle("update_check", () => {
      if (state === "checking") return new Promise(() => {});
      if (state === "error") throw "The update server did not answer.";
      return null;
    });
    fake.core.handle("update_install", () => {
      if (state === "updating") return new Promise(() => {});
      throw REFUSED;
    });
    const View = view;
    const { container } = render(<View />);
    await flush();
    if (state === "checking" || state === "current" || state === "error") {
      act(() => runUpdateCheck());
      await flush();
    }
    if (state === "updating" || state === "refused") {
      const button = container.querySelector("button");
      if (button) fireEvent.click(button);
      await flush();
    }
    return container;
  }

  it.each(CASES)("$name in state $state", async ({ name, state, expected }) => {
    const root = await show(state, VIEWS[name].view);
    expect(VIEWS[name].read(root)).toEqual(expected);
  });
});

describe("the install failures", () => {
  const fake = useFakeCore();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    forgetUpdateChecks();
    fake.core.handle("update_ready", () => ({ version: "1.0.16", notes: null }));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  function refuseWith(...texts: string[]) {
    let at = 0;
    fake.core.handle("update_install", () => {
      throw texts[Math.min(at++, texts.length - 1)];
    });
  }

  async function mount(view: ComponentType) {
    const View = view;
    const { container } = render(<View />);
    await flush();
    const button = () => container.querySelector("button") as HTMLButtonElement;
    const press = async () => {
      fireEvent.click(button());
      await flush();
    };
    return { button, press };
  }

  it.each([
    {
      name: "the same text again keeps the first timer",
      texts: [REFUSED, REFUSED],
      clearedAt: 4_000,
    },
    {
      name: "a different text restarts it",
      texts: [REFUSED, "No update is ready."],
      clearedAt: 7_000,
    },
  ])(
    "clears the sidebar's failure 4 000 ms after it changed: $name",
    async ({ texts, clearedAt }) => {
      refuseWith(...texts);
      const nav = await mount(NavUpdateButton);
      await nav.press();
      expect(nav.button().textContent).toBe("Can’t restart right now");
      await advance(3_000);
      await nav.press();
      expect(nav.button().title).toBe(texts[1]);
      await advance(clearedAt - 3_000 - 1);
      expect(nav.button().textContent).toBe("Can’t restart right now");
      await advance(1);
      expect(nav.button().textContent).toBe("Update to 1.0.16");
      expect(nav.button().title).toBe("Installs the update and restarts Sondrel");
    },
  );

  it("keeps the tray's failure until the next attempt's result, showing it during the attempt", async () => {
    let finish: (failure: unknown) => void = () => {};
    let calls = 0;
    fake.core.handle("update_install", () => {
      if (++calls === 1) throw REFUSED;
      return new Promise((_, reject) => (finish = reject));
    });
    const tray = await mount(TrayUpdateButton);
    await tray.press();
    await advance(60_000);
    expect(tray.button().title).toBe(REFUSED);
    await tray.press();
    expect(tray.button().disabled).toBe(true);
    expect(tray.button().textContent).toBe("Can’t restart right now1.0.16");
    finish("No update is ready.");
    await flush();
    expect(tray.button().title).toBe("No update is ready.");
    expect(tray.button().disabled).toBe(false);
  });

  it("makes one install call from the settings row however often it is pressed", async () => {
    fake.core.handle("update_install", () => new Promise(() => {}));
    const row = await mount(SettingsUpdatesRow);
    await row.press();
    await row.press();
    const installs = fake.core.steps().filter((step) => step === "invoke update_install");
    expect(installs).toHaveLength(1);
  });

  it("closes the account menu before installing, and shows nothing of a failure", async () => {
    refuseWith(REFUSED);
    const order: string[] = [];
    const onClose = vi.fn(() =>
      order.push(
        `close after ${fake.core.steps().filter((s) => s === "invoke update_install").length} installs`,
      ),
    );
    const { container } = render(<AccountMenuUpdateItem onClose={onClose} />);
    await flush();
    fireEvent.click(container.querySelector("button") as HTMLButtonElement);
    await flush();
    expect(order).toEqual(["close after 0 installs"]);
    expect(fake.core.steps()).toContain("invoke update_install");
    expect(container.textContent).not.toContain(REFUSED);
    expect(container.querySelector("button")?.title).toBe("");
  });
});

describe("the manual check from the views", () => {
  const fake = useFakeCore();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    forgetUpdateChecks();
    fake.core.handle("update_ready", () => null);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("starts one check from the tray row however often it is pressed, and shows it 10 s", async () => {
    let answer: (value: unknown) => void = () => {};
    fake.core.handle("update_check", () => new Promise((resolve) => (answer = resolve)));
    const { container } = render(<TrayUpdateCheckItem />);
    await flush();
    const row = container.querySelector("button") as HTMLButtonElement;
    fireEvent.click(row);
    fireEvent.click(row);
    await flush();
    expect(fake.core.steps().filter((step) => step === "invoke update_check")).toHaveLength(1);
    answer(null);
    await flush();
    expect(row.textContent).toBe("Check for Updates…Up to date");
    await advance(10_000);
    expect(row.textContent).toBe("Check for Updates…");
  });

  it("switches to the install form when update-ready arrives before the check's reply", async () => {
    fake.core.handle("update_check", () => new Promise(() => {}));
    const { container } = render(
      <>
        <AccountMenuUpdateItem onClose={() => {}} />
        <TrayUpdateCheckItem />
      </>,
    );
    await flush();
    act(() => runUpdateCheck());
    await act(async () => fake.core.play("update-ready", { version: "1.0.17", notes: null }));
    expect(container.querySelector(".account-menu__label")?.textContent).toBe("Update and Restart");
    expect(container.querySelector(".tray-row")).toBeNull();
  });
});
