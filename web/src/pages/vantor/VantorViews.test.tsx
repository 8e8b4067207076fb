// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Vantor } from "./useVantorController";
import { VantorNavEntry, VantorSwitch, VantorTraySection } from "./VantorControls";
import { VantorPage } from "./VantorPage";
import { type OfflineStatus, type PackStatus, initialOfflineStatus } from "./vantorModel";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const packStatus = (id: string, patch: Partial<PackStatus> = {}): PackStatus => ({
  id,
  downloadBytes: 3e9,
  downloaded: false,
  cachedBytes: 0,
  removableBytes: 0,
  eligible: true,
  reason: "",
  ...patch,
});

const allEligible = () =>
  ["essential-quick", "essential-clear", "essential-natural", "enhanced-polished"].map((id) =>
    packStatus(id),
  );

const status = (patch: Partial<OfflineStatus>): OfflineStatus => ({
  ...initialOfflineStatus,
  ...patch,
});

// The tables are read-only literals; each is a partial status.
function fake(patch: object = {}, busy = false) {
  const run = vi.fn(async () => {});
  const vantor: Vantor = {
    status: status(patch as Partial<OfflineStatus>),
    busy,
    run: run as Vantor["run"],
  };
  return { vantor, run };
}

const installedClear = {
  installed: "essential-clear",
  packs: [packStatus("essential-clear", { downloaded: true })],
};

describe("the Vantor switch", () => {
  it.each([
    ["before any status", {}, false, "switch", "Finish setup in Vantor settings first", false],
    ["installed, off", installedClear, false, "switch", "Turn Vantor on", false],
    [
      "on",
      { ...installedClear, phase: "ready", dictation: true },
      false,
      "switch",
      "Turn Vantor off",
      true,
    ],
    [
      "ready for meetings only",
      { ...installedClear, phase: "ready" },
      false,
      "switch",
      "Turn Vantor on",
      false,
    ],
    ["busy", installedClear, true, "status", "Applying Vantor changes", false],
    [
      "setting up while serving dictation",
      { ...installedClear, phase: "loading", dictation: true },
      false,
      "status",
      "Loading local AI",
      false,
    ],
    [
      "busy while downloading",
      { ...installedClear, phase: "downloading", dictation: true },
      true,
      "status",
      "Downloading AI models",
      false,
    ],
    [
      "setting up for meetings",
      { ...installedClear, phase: "loading" },
      false,
      "switch",
      "Turn Vantor on",
      false,
    ],
  ] as const)("%s", (_name, patch, busy, role, title, checked) => {
    const { vantor } = fake(patch, busy);
    render(<VantorSwitch vantor={vantor} className="vantor-nav-switch" />);
    const shown = screen.getByRole(role);
    expect(shown.getAttribute("title")).toBe(title);
    if (role === "status") {
      expect(shown.getAttribute("aria-label")).toBe(title);
      expect(shown.querySelectorAll(".vantor-activity__dot")).toHaveLength(3);
      return;
    }
    expect(shown.getAttribute("aria-label")).toBe("Sondrel Vantor");
    expect(shown.getAttribute("aria-checked")).toBe(String(checked));
    expect(shown.classList.contains("vantor-nav-switch")).toBe(true);
    expect(shown.classList.contains("active")).toBe(checked);
  });

  it.each([
    [
      "starts the installed pack without downloading",
      installedClear,
      ["offline_start", { pack: "essential-clear", download: false }],
    ],
    ["stops when on", { ...installedClear, phase: "ready", dictation: true }, ["offline_stop"]],
    ["does nothing when it cannot toggle", {}, null],
    [
      "does nothing when the installed pack became ineligible",
      { installed: "essential-clear", packs: [packStatus("essential-clear", { eligible: false })] },
      null,
    ],
  ] as const)("%s", (_name, patch, expected) => {
    const { vantor, run } = fake(patch);
    render(<VantorSwitch vantor={vantor} />);
    fireEvent.click(screen.getByRole("switch"));
    expect(run.mock.calls).toEqual(expected ? [expected] : []);
  });
});

describe("the tray row and the sidebar entry", () => {
  it("the tray row's text opens the page and says the summary", () => {
    const { vantor } = fake({ phase: "downloading" });
    const onManage = vi.fn();
    const { container } = render(<VantorTraySection vantor={vantor} onManage={onManage} />);
    const label = screen.getByRole("button", { name: "Sondrel Vantor" });
    expect(label.getAttribute("title")).toBe("Downloading AI models Open Vantor settings.");
    fireEvent.click(label);
    expect(onManage).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".tray-section.vantor-tray > .tray-row")).not.toBeNull();
    const toggle = screen.getByRole("switch");
    expect(toggle.className).toContain("toggle-switch--glass vantor-tray__switch");
  });

  it.each([
    [false, {}, "nav-item vantor-nav lg-squish", null],
    [true, {}, "nav-item vantor-nav lg-squish active", "page"],
    [
      true,
      { ...installedClear, phase: "ready", dictation: true },
      "nav-item vantor-nav lg-squish active is-on",
      "page",
    ],
  ] as const)("active %s: its classes and current mark", (active, patch, classes, current) => {
    const { vantor } = fake(patch);
    const onManage = vi.fn();
    const { container } = render(
      <VantorNavEntry vantor={vantor} active={active} onManage={onManage} />,
    );
    const item = container.firstElementChild as HTMLElement;
    expect(item.className).toBe(classes);
    const label = screen.getByRole("button", { name: "Vantor" });
    expect(label.getAttribute("aria-current")).toBe(current);
    expect(label.querySelector("svg")?.getAttribute("style")).toContain("width: 22px");
    fireEvent.click(label);
    expect(onManage).toHaveBeenCalledTimes(1);
  });

  it("presses on the label squish the item, presses on its switch do not", () => {
    const { vantor } = fake(installedClear);
    const { container } = render(<VantorNavEntry vantor={vantor} active onManage={() => {}} />);
    const item = container.firstElementChild as HTMLElement;
    fireEvent.pointerDown(screen.getByRole("switch"), { button: 0 });
    expect(item.hasAttribute("data-pressed")).toBe(false);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Vantor" }), { button: 0 });
    expect(item.hasAttribute("data-pressed")).toBe(true);
    fireEvent.pointerUp(window);
    expect(item.hasAttribute("data-pressed")).toBe(false);
  });
});

describe("the Vantor page", () => {
  const radios = () => screen.getAllByRole("radio");
  const checkedName = () =>
    radios()
      .find((radio) => radio.getAttribute("aria-checked") === "true")
      ?.querySelector(".vantor-stop__name")?.textContent;

  it("before the first status: checking, and nothing to press", () => {
    const { vantor } = fake();
    render(<VantorPage vantor={vantor} />);
    expect(screen.getByText("Checking what this computer can run…")).toBeTruthy();
    const go = screen.getByRole("button", { name: "Checking your computer…" }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Vantor");
    expect(document.querySelector(".page-title__pill")?.textContent).toBe("Off");
    expect(checkedName()).toBe("Clear");
    expect(screen.queryByText("Start instantly")).toBeNull();
  });

  it.each([
    ["on", { phase: "ready", dictation: true }, "On"],
    ["ready for meetings", { phase: "ready" }, "Off"],
    ["loading", { phase: "loading" }, "Getting ready"],
    ["failed", { phase: "failed" }, "Needs attention"],
  ])("the badge while %s", (_name, patch, badge) => {
    render(<VantorPage vantor={fake(patch).vantor} />);
    expect(document.querySelector(".page-title__pill")?.textContent).toBe(badge);
  });

  it("never calls this computer by another platform's name", () => {
    const rich = {
      installed: "essential-clear",
      diskBytes: 5,
      packs: [
        packStatus("essential-quick", { eligible: false, reason: "Too little memory" }),
        packStatus("essential-clear", { downloaded: true, cachedBytes: 9, removableBytes: 9 }),
        packStatus("essential-natural"),
        packStatus("enhanced-polished"),
      ],
    };
    const texts: string[] = [];
    for (const patch of [{}, rich, { ...rich, phase: "failed", pack: "essential-clear" }]) {
      const { unmount, container } = render(<VantorPage vantor={fake(patch).vantor} />);
      // The remove-one confirmation's texts count too.
      const remove = screen.queryByRole("button", { name: "Remove from this computer" });
      if (remove) fireEvent.click(remove);
      texts.push(container.textContent ?? "", document.body.textContent ?? "");
      for (const element of container.querySelectorAll("[title], [aria-label]"))
        texts.push(`${element.getAttribute("title")} ${element.getAttribute("aria-label")}`);
      unmount();
    }
    const joined = texts.join("\n");
    expect(joined).toContain("put a small AI on your computer");
    expect(joined).toContain("wrote this on your computer.");
    expect(joined).toContain("Already on this computer");
    expect(joined).not.toMatch(/\bMac\b/);
  });

  it("a press on any of its controls starts the press effect, not on a disabled one", () => {
    const { vantor } = fake({ ...installedClear, diskBytes: 1, packs: allEligible() });
    render(<VantorPage vantor={vantor} />);
    const pressed = (element: HTMLElement) => {
      fireEvent.pointerDown(element, { button: 0, clientX: 1, clientY: 1 });
      const marked = element.hasAttribute("data-pressed");
      fireEvent.pointerUp(window);
      return marked;
    };
    expect(pressed(screen.getByRole("button", { name: "Turn on Clear" }))).toBe(true);
    expect(pressed(radios()[2])).toBe(true);
    expect(pressed(screen.getByRole("switch", { name: "Start instantly" }))).toBe(true);
    expect(pressed(screen.getByRole("button", { name: "Remove all downloaded AI" }))).toBe(true);
    cleanup();
    render(<VantorPage vantor={fake({}).vantor} />);
    expect(pressed(screen.getByRole("button", { name: "Checking your computer…" }))).toBe(false);
  });

  it("shows what the chosen pack types and can do", () => {
    render(<VantorPage vantor={fake({ packs: allEligible() }).vantor} />);
    const stage = screen.getByRole("region", { name: "What Clear would type" });
    expect(
      within(stage).getByText(
        "Clear types: Um, call Siobhan when I land at six, uh, no actually seven.",
      ),
    ).toBeTruthy();
    const abilities = within(stage).getByRole("group", { name: "What Clear can do" });
    expect([...abilities.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "Spells names right, like Siobhan (included)",
      "Takes out “um” and “uh” · Natural (not included)",
      "Translation and Cues still work · Natural (not included)",
      "Fixes “six, no seven” to just “seven” · Polished (not included)",
    ]);
    expect(screen.getByText("This computer can run all four")).toBeTruthy();
  });

  describe("the slider", () => {
    // The slider spans x 0 to 400; its stops' centres are at 50, 150, 250 and 350.
    function slider() {
      const group = screen.getByRole("radiogroup");
      group.getBoundingClientRect = () =>
        ({ left: 0, width: 400, top: 0, height: 60, right: 400, bottom: 60 }) as DOMRect;
      return group;
    }

    it("a press picks the stop under it; a move under 4 px is no drag, 4 px is", () => {
      render(<VantorPage vantor={fake({ packs: allEligible() }).vantor} />);
      const group = slider();
      fireEvent.pointerDown(group, { button: 0, clientX: 350, pointerId: 1 });
      expect(checkedName()).toBe("Polished");
      expect(group.classList.contains("is-dragging")).toBe(false);
      fireEvent.pointerMove(group, { clientX: 347, pointerId: 1 });
      expect(group.classList.contains("is-dragging")).toBe(false);
      expect(group.getAttribute("data-stretch")).toBe("0");
      fireEvent.pointerMove(group, { clientX: 346, pointerId: 1 });
      expect(group.classList.contains("is-dragging")).toBe(true);
      expect(group.getAttribute("data-position")).toBe("0.987");
      fireEvent.pointerMove(group, { clientX: 160, pointerId: 1 });
      expect(checkedName()).toBe("Clear");
      fireEvent.pointerUp(group, { pointerId: 1 });
      expect(group.classList.contains("is-dragging")).toBe(false);
      expect(group.getAttribute("data-position")).toBe("0.333");
      // A press of another button does nothing.
      fireEvent.pointerDown(group, { button: 2, clientX: 50, pointerId: 1 });
      expect(checkedName()).toBe("Clear");
    });

    it("a fast drag stretches the knob at most 0.35, back to 0 70 ms after the last move", () => {
      vi.useFakeTimers();
      render(<VantorPage vantor={fake({ packs: allEligible() }).vantor} />);
      const group = slider();
      fireEvent.pointerDown(group, { button: 0, clientX: 50, pointerId: 1 });
      fireEvent.pointerMove(group, { clientX: 390, pointerId: 1 });
      expect(group.getAttribute("data-stretch")).toBe("0.35");
      act(() => vi.advanceTimersByTime(69));
      expect(group.getAttribute("data-stretch")).toBe("0.35");
      act(() => vi.advanceTimersByTime(1));
      expect(group.getAttribute("data-stretch")).toBe("0");
      fireEvent.pointerMove(group, { clientX: 50, pointerId: 1 });
      fireEvent.pointerCancel(group, { pointerId: 1 });
      expect(group.getAttribute("data-stretch")).toBe("0");
      expect(group.classList.contains("is-dragging")).toBe(false);
    });

    it("keys move one stop, clamped, and focus it; only keyboard clicks pick a stop", () => {
      render(<VantorPage vantor={fake({ packs: allEligible() }).vantor} />);
      const group = slider();
      const tabbable = () => radios().filter((radio) => radio.tabIndex === 0);
      expect(tabbable().map((r) => r.textContent)).toEqual(["ClearGets names right."]);
      for (const [key, name] of [
        ["ArrowLeft", "Quick"],
        ["ArrowDown", "Quick"],
        ["ArrowRight", "Clear"],
        ["ArrowUp", "Natural"],
        ["ArrowRight", "Polished"],
        ["ArrowUp", "Polished"],
      ]) {
        const event = fireEvent.keyDown(group, { key });
        expect(event).toBe(false); // the default action was suppressed
        expect(checkedName()).toBe(name);
        expect(document.activeElement?.querySelector(".vantor-stop__name")?.textContent).toBe(name);
      }
      fireEvent.click(radios()[0], { detail: 1 });
      expect(checkedName()).toBe("Polished");
      fireEvent.click(radios()[0], { detail: 0 });
      expect(checkedName()).toBe("Quick");
    });

    it("is disabled while setup is in progress", () => {
      render(<VantorPage vantor={fake({ phase: "installing", packs: allEligible() }).vantor} />);
      const group = slider();
      expect(radios().every((radio) => (radio as HTMLButtonElement).disabled)).toBe(true);
      fireEvent.pointerDown(group, { button: 0, clientX: 350, pointerId: 1 });
      fireEvent.keyDown(group, { key: "ArrowRight" });
      expect(checkedName()).toBe("Clear");
    });

    it("locks the stops this computer cannot run", () => {
      const packs = allEligible().map((p, at) => ({ ...p, eligible: at < 2 }));
      render(<VantorPage vantor={fake({ packs }).vantor} />);
      expect(radios().map((radio) => radio.classList.contains("is-locked"))).toEqual([
        false,
        false,
        true,
        true,
      ]);
      expect(radios()[3].textContent).toBe("PolishedNeeds more power");
      expect(screen.getByText("This computer can run Quick and Clear")).toBeTruthy();
    });
  });

  it("the go control starts the shown pack", () => {
    const { vantor, run } = fake({ packs: allEligible() });
    render(<VantorPage vantor={vantor} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Clear and turn on" }));
    expect(run.mock.calls).toEqual([
      ["offline_start", { pack: "essential-clear", download: true }],
    ]);
    expect(screen.getByText("About 3 minutes, one time")).toBeTruthy();
  });

  it("an ineligible pack explains itself with the core's reason", () => {
    const packs = allEligible().map((p) => ({ ...p, eligible: false, reason: "Needs 16 GB" }));
    render(<VantorPage vantor={fake({ packs }).vantor} />);
    const line = screen.getByText(/^Your computer doesn’t have enough power for Clear\./);
    expect(line.getAttribute("title")).toBe("Needs 16 GB");
  });

  it("tells that the mode runs for a meeting only", () => {
    render(<VantorPage vantor={fake({ phase: "ready", packs: allEligible() }).vantor} />);
    expect(
      screen.getByText(
        "Running for a meeting right now. Dictation stays online until you turn Vantor on.",
      ),
    ).toBeTruthy();
  });

  describe("the setup panel", () => {
    it.each([
      [
        "downloading",
        { phase: "downloading", downloadedBytes: 1_500_000, downloadBytes: 3e9 },
        "0% downloaded",
        "AI models download",
        "0",
        "Pause",
      ],
      [
        "downloading, size unknown",
        { phase: "downloading" },
        "Step 1 of 4",
        "AI models download",
        null,
        "Pause",
      ],
      ["checking", { phase: "checking" }, "Step 4 of 4", "Vantor setup", null, "Cancel"],
    ] as const)("%s", (_name, patch, count, barLabel, value, stop) => {
      const { vantor, run } = fake(patch);
      const { container } = render(<VantorPage vantor={vantor} />);
      expect(container.querySelector(".vantor-setup__count")?.textContent).toBe(count);
      const bar = screen.getByRole("progressbar", { name: barLabel });
      expect(bar.getAttribute("aria-valuenow")).toBe(value);
      expect(bar.classList.contains("is-indeterminate")).toBe(value === null);
      expect(screen.queryByRole("button", { name: /^Get / })).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: stop }));
      expect(run.mock.calls).toEqual([["offline_stop"]]);
    });

    it("a failure without a pack offers only removal, which asks first", () => {
      const { vantor, run } = fake({ phase: "failed", error: "Disk full" });
      const { container } = render(<VantorPage vantor={vantor} />);
      expect(container.querySelector(".vantor-setup.is-failed")).not.toBeNull();
      expect(screen.getByRole("alert").textContent).toBe("Disk full");
      expect(screen.queryByRole("button", { name: "Retry setup" })).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Delete all models…" }));
      expect(screen.getByRole("dialog").textContent).toContain("Remove all Vantor AI?");
      expect(run).not.toHaveBeenCalled();
    });

    it.each([
      ["nothing on disk", { packs: [packStatus("essential-natural")] }, true],
      ["downloaded", { packs: [packStatus("essential-natural", { downloaded: true })] }, false],
    ])("retry when %s", (_name, patch, download) => {
      const { vantor, run } = fake({ phase: "failed", pack: "essential-natural", ...patch });
      render(<VantorPage vantor={vantor} />);
      fireEvent.click(screen.getByRole("button", { name: "Retry setup" }));
      expect(run.mock.calls).toEqual([["offline_start", { pack: "essential-natural", download }]]);
    });

    it("its buttons wait while busy", () => {
      render(
        <VantorPage vantor={fake({ phase: "failed", pack: "essential-clear" }, true).vantor} />,
      );
      for (const name of ["Retry setup", "Delete all models…"])
        expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    });
  });

  describe("the confirmations", () => {
    const onDisk = {
      pack: "essential-clear",
      phase: "ready",
      dictation: true,
      installed: "essential-clear",
      diskBytes: 4e9,
      packs: [
        packStatus("essential-quick", { downloaded: true, cachedBytes: 2e9, removableBytes: 0 }),
        packStatus("essential-clear", {
          downloaded: true,
          cachedBytes: 2e9,
          removableBytes: 1.6e9,
        }),
      ],
    };

    it("removing the pack in use: Cancel first, Escape cancels, the action removes it", () => {
      const { vantor, run } = fake(onDisk);
      render(<VantorPage vantor={vantor} />);
      expect(screen.getByText("Already on this computer")).toBeTruthy();
      const remove = screen.getByRole("button", { name: "Remove from this computer" });
      fireEvent.click(remove);
      const dialog = screen.getByRole("dialog", { name: "Remove Clear from this computer?" });
      expect(dialog.classList.contains("vantor-dialog")).toBe(true);
      expect(document.activeElement?.textContent).toBe("Cancel");
      expect(dialog.textContent).toContain("This frees 1.6 GB.");
      expect(dialog.textContent).toContain("Clear is in use, so Vantor turns off first.");
      fireEvent.keyDown(window, { key: "Escape" });
      expect(screen.queryByRole("dialog")).toBeNull();
      fireEvent.click(remove);
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      fireEvent.click(remove);
      fireEvent.click(screen.getByRole("button", { name: "Turn off and remove" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(run.mock.calls).toEqual([["offline_remove_pack", { pack: "essential-clear" }]]);
    });

    it("a pack whose files another uses cannot be removed alone", () => {
      render(<VantorPage vantor={fake({ ...onDisk, pack: "essential-quick" }).vantor} />);
      const remove = screen.getByRole("button", {
        name: "Remove from this computer",
      }) as HTMLButtonElement;
      expect(remove.disabled).toBe(true);
      expect(remove.title).toBe(
        "Another downloaded choice uses the same files. Remove that one first.",
      );
    });

    it("removing all, and keeping the engine ready", () => {
      const { vantor, run } = fake(onDisk);
      render(<VantorPage vantor={vantor} />);
      fireEvent.click(screen.getByRole("switch", { name: "Start instantly" }));
      fireEvent.click(screen.getByRole("button", { name: "Remove all downloaded AI" }));
      fireEvent.click(screen.getByRole("button", { name: "Turn off and remove all" }));
      expect(run.mock.calls).toEqual([
        ["offline_set_keep_ready", { enabled: true }],
        ["offline_remove"],
      ]);
    });

    it("removal and keeping ready wait while busy or setting up", () => {
      for (const [patch, busy] of [
        [onDisk, true],
        [{ ...onDisk, phase: "loading" }, false],
      ] as const) {
        const { vantor, run } = fake(patch, busy);
        const { unmount } = render(<VantorPage vantor={vantor} />);
        const all = screen.getByRole("button", {
          name: "Remove all downloaded AI",
        }) as HTMLButtonElement;
        expect(all.disabled).toBe(true);
        fireEvent.click(screen.getByRole("switch", { name: "Start instantly" }));
        expect(run).not.toHaveBeenCalled();
        unmount();
      }
    });
  });
});
