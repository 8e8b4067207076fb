// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../core/connection";
import { COULD_NOT_SAVE } from "../settings/useSetting";
import { FakeCore } from "../testing/fakeCore";
import { Icon } from "./Icon";
import { InfoTooltip, TOOLTIP_CLOSE_DELAY_MS } from "./InfoTooltip";
import { SettingRow } from "./SettingRow";
import { SmallIcon } from "./SmallIcon";
import { Switch, type SwitchLook } from "./Switch";
import { SwitchRow } from "./SwitchRow";

afterEach(() => cleanup());

describe("toggle and switch", () => {
  it.each([
    [
      "toggle",
      (props: { on: boolean; disabled: boolean; act: () => void }) => (
        <Switch
          look="toggle"
          checked={props.on}
          disabled={props.disabled}
          onChange={props.act}
          label="t"
        />
      ),
    ],
    [
      "row",
      (props: { on: boolean; disabled: boolean; act: () => void }) => (
        <Switch checked={props.on} disabled={props.disabled} onChange={props.act} label="t" />
      ),
    ],
  ])("the %s look announces its state and ignores clicks while disabled", (_name, make) => {
    const pressed = vi.fn();
    const { rerender } = render(make({ on: true, disabled: false, act: pressed }));
    const control = screen.getByRole("switch");
    expect(control.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(control);
    expect(pressed).toHaveBeenCalledTimes(1);
    rerender(make({ on: false, disabled: true, act: pressed }));
    expect(control.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(control);
    expect(pressed).toHaveBeenCalledTimes(1);
  });

  // The style sheet keys each look on these; the row look is disabled natively, the pill only
  // announces it.
  it.each<[SwitchLook, boolean, boolean, string, Record<string, string | null>]>([
    ["row", false, false, "sondrel-switch", { "data-on": null, disabled: null }],
    ["row", true, true, "sondrel-switch", { "data-on": "true", disabled: "" }],
    ["toggle", false, false, "toggle-switch", { "aria-disabled": null, disabled: null }],
    ["toggle", true, false, "toggle-switch active", { "aria-disabled": null, "data-on": null }],
    ["toggle", false, true, "toggle-switch disabled", { "aria-disabled": "true", disabled: null }],
  ])("the %s look with on %s and disabled %s has %j", (look, on, disabled, classes, attributes) => {
    render(<Switch look={look} checked={on} disabled={disabled} onChange={() => {}} />);
    const control = screen.getByRole("switch");
    expect(control.className).toBe(classes);
    for (const [name, value] of Object.entries(attributes)) {
      expect(control.getAttribute(name)).toBe(value);
    }
    expect(control.firstElementChild!.className).toBe(`${classes.split(" ")[0]}__knob`);
  });

  it("puts a caller's extra class after the look's own and before the state", () => {
    render(<Switch look="toggle" checked className="vantor-tray__switch" onChange={() => {}} />);
    expect(screen.getByRole("switch").className).toBe("toggle-switch vantor-tray__switch active");
  });
});

describe("settings row", () => {
  it("puts the tooltip before the controls and takes its modifiers", () => {
    const { container } = render(
      <SettingRow
        look="dialog"
        title="Label"
        tooltip="Why"
        layout="stacked"
        density="compact"
        disabled
        control={<span data-testid="ctl" />}
      />,
    );
    const row = container.firstElementChild!;
    expect([...row.classList]).toEqual([
      "sd-row",
      "sd-row--stacked",
      "sd-row--compact",
      "sd-row--disabled",
    ]);
    const column = row.querySelector(".sd-row__ctl")!;
    expect(column.firstElementChild!.getAttribute("aria-label")).toBe("Why");
    expect(column.lastElementChild!.getAttribute("data-testid")).toBe("ctl");
  });

  // Each element's classes and id, children indented under their parent.
  const outline = (element: Element, depth = 0): string[] => [
    `${"  ".repeat(depth)}${element.className}${element.id ? `#${element.id}` : ""}`,
    ...[...element.children].flatMap((child) => outline(child, depth + 1)),
  ];

  it.each([
    [
      "a panel row with its ids and control",
      <SettingRow
        title="T"
        titleId="t"
        description="D"
        descriptionId="d"
        className="glide-alert"
        control={<span className="c" />}
      />,
      [
        "setting-row glide-alert",
        "  setting-row__text",
        "    setting-row__title#t",
        "    setting-row__desc#d",
        "  setting-row__control",
        "    c",
      ],
    ],
    [
      "a panel row without a control",
      <SettingRow title="T" />,
      ["setting-row", "  setting-row__text", "    setting-row__title"],
    ],
    [
      "a dialog row without a control",
      <SettingRow look="dialog" title="T" description="D" />,
      ["sd-row", "  sd-row__text", "    sd-row__label", "    sd-row__desc", "  sd-row__ctl"],
    ],
  ])("draws %s", (_name, row, expected) => {
    const { container } = render(row);
    expect(outline(container.firstElementChild!)).toEqual(expected);
  });
});

describe("info tooltip", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("stays open when the pointer moves into it before the close delay ends", () => {
    render(<InfoTooltip text={"Line one\nLine two"} />);
    const trigger = screen.getByRole("button", { name: "Line one\nLine two" });
    fireEvent.pointerEnter(trigger);
    expect(screen.getByRole("tooltip")).toBeTruthy();
    fireEvent.pointerLeave(trigger);
    act(() => vi.advanceTimersByTime(TOOLTIP_CLOSE_DELAY_MS - 10));
    fireEvent.pointerEnter(screen.getByRole("tooltip"));
    act(() => vi.advanceTimersByTime(TOOLTIP_CLOSE_DELAY_MS * 5));
    expect(screen.queryByRole("tooltip")).toBeTruthy();
    fireEvent.pointerLeave(screen.getByRole("tooltip"));
    act(() => vi.advanceTimersByTime(TOOLTIP_CLOSE_DELAY_MS));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("toggles on click and opens on focus", () => {
    render(<InfoTooltip text="Tip" />);
    const trigger = screen.getByRole("button", { name: "Tip" });
    fireEvent.click(trigger);
    expect(screen.queryByRole("tooltip")).toBeTruthy();
    fireEvent.click(trigger);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.focus(trigger);
    expect(screen.queryByRole("tooltip")).toBeTruthy();
  });
});

describe("icons", () => {
  it.each([
    [Icon, "mic", true],
    [Icon, "capsule", false],
    [SmallIcon, "capsule", true],
    [SmallIcon, "mic", false],
  ])("%o draws %s: %s", (Component, name, drawn) => {
    const { container } = render(<Component name={name} />);
    const svg = container.querySelector("svg");
    expect(svg !== null).toBe(drawn);
    if (svg) expect(svg.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("a switch bound to a key", () => {
  let core: FakeCore;
  let restore: () => void;
  beforeEach(() => {
    core = new FakeCore().seed({ soundEffects: true });
    restore = replaceCoreBridge(core.window("tray-popover"));
  });
  afterEach(() => restore());

  const row = () => (
    <SwitchRow
      settingKey="soundEffects"
      window="tray-popover"
      code="B"
      title="Sound effects"
      initial
    />
  );

  it("writes the flipped value and announces it", async () => {
    render(row());
    const control = await screen.findByRole("switch", { name: "Sound effects" });
    await vi.waitFor(() => expect((control as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(control);
    expect(control.getAttribute("aria-checked")).toBe("false");
    await vi.waitFor(() =>
      expect(core.steps()).toEqual(["set soundEffects", "save", "emit setting-changed"]),
    );
    expect(core.saved.soundEffects).toBe(false);
  });

  it("goes back and says so when the save fails", async () => {
    core.failStore("save");
    render(row());
    const control = await screen.findByRole("switch", { name: "Sound effects" });
    await vi.waitFor(() => expect((control as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(control);
    await screen.findByText(COULD_NOT_SAVE);
    expect(control.getAttribute("aria-checked")).toBe("true");
    expect(core.steps().some((step) => step.startsWith("emit"))).toBe(false);
  });

  it("follows another window's change and ignores a value of the wrong type", async () => {
    render(row());
    const control = await screen.findByRole("switch", { name: "Sound effects" });
    await vi.waitFor(() => expect(core.listenerCount("setting-changed", "tray-popover")).toBe(1));
    act(() => core.play("setting-changed", { key: "soundEffects", value: false }));
    expect(control.getAttribute("aria-checked")).toBe("false");
    act(() => core.play("setting-changed", { key: "soundEffects", value: "true" }));
    expect(control.getAttribute("aria-checked")).toBe("false");
    act(() => core.play("setting-changed", { key: "muteMusic", value: true }));
    expect(control.getAttribute("aria-checked")).toBe("false");
  });

  it("drops its subscription when it goes away", async () => {
    const { unmount } = render(row());
    await vi.waitFor(() => expect(core.listenerCount("setting-changed")).toBe(1));
    unmount();
    await vi.waitFor(() => expect(core.listenerCount("setting-changed")).toBe(0));
  });
});
