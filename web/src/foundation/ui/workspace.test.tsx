// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PageTone } from "../settings/localStorage";
import { ConfirmDialog } from "./ConfirmDialog";
import { PageTonePicker, pageToneAttribute, usePageTone } from "./PageTonePicker";
import { SlidingIndicator } from "./SlidingIndicator";
import { Slider, stretchForSpeed, valueAfterKey, valueAtPointer } from "./Slider";
import { TagFilterMenu, filterMenuLeft } from "./TagFilterMenu";

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
});

const rect = (left: number, top: number, width: number, height: number) =>
  ({
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
  }) as DOMRect;

describe("the confirm dialog", () => {
  function open() {
    const cancel = vi.fn();
    const remove = vi.fn();
    const keep = vi.fn();
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const view = render(
      <ConfirmDialog
        title="Delete this meeting?"
        body="The recording and its notes are removed."
        actions={[
          { label: "Keep audio", tone: "secondary", action: keep },
          { label: "Delete", tone: "danger", action: remove },
        ]}
        onCancel={cancel}
      />,
    );
    return { cancel, remove, keep, opener, view };
  }

  it("is an alert dialog named by its title, with Cancel first and the actions in order", () => {
    const { remove, keep } = open();
    const dialog = screen.getByRole("alertdialog", { name: "Delete this meeting?" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)!.textContent).toBe(
      "The recording and its notes are removed.",
    );
    const buttons = screen.getAllByRole("button").filter((b) => dialog.contains(b));
    expect(buttons.map((b) => [b.textContent, b.className])).toEqual([
      ["Cancel", "ws-confirm__btn is-cancel"],
      ["Keep audio", "ws-confirm__btn is-secondary"],
      ["Delete", "ws-confirm__btn is-danger"],
    ]);
    fireEvent.click(buttons[2]);
    expect(remove).toHaveBeenCalledTimes(1);
    expect(keep).not.toHaveBeenCalled();
  });

  it("takes the focus, keeps Tab inside and gives the focus back on close", () => {
    const { opener, view } = open();
    const dialog = screen.getByRole("alertdialog");
    expect(document.activeElement).toBe(dialog);
    const [cancel, , last] = screen.getAllByRole("button").filter((b) => dialog.contains(b));
    last.focus();
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    view.unmount();
    expect(document.activeElement).toBe(opener);
  });

  it("cancels on Escape and on a press on the scrim, not on a press inside", () => {
    const { cancel } = open();
    const dialog = screen.getByRole("alertdialog");
    fireEvent.mouseDown(dialog);
    fireEvent.mouseDown(screen.getByText("The recording and its notes are removed."));
    expect(cancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog.parentElement!);
    expect(cancel).toHaveBeenCalledTimes(1);
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    fireEvent.keyDown(dialog, { key: "Escape" });
    window.removeEventListener("keydown", behind);
    expect(cancel).toHaveBeenCalledTimes(2);
    expect(behind).not.toHaveBeenCalled();
  });
});

describe("the sliding indicator", () => {
  let resized: (() => void) | undefined;
  beforeEach(() => {
    resized = undefined;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
  });

  function place(element: HTMLElement, x: number, y: number, width: number, height: number) {
    for (const [name, value] of Object.entries({
      offsetLeft: x,
      offsetTop: y,
      offsetWidth: width,
      offsetHeight: height,
    })) {
      Object.defineProperty(element, name, { value, configurable: true });
    }
  }

  function Nav({ active, glass = true }: { active: string | null; glass?: boolean }) {
    return (
      <nav data-testid="nav">
        <SlidingIndicator activityKey={active} className="main-nav__indicator" glass={glass} />
        {["home", "notes", "meetings"].map((item) => (
          <button key={item} className={item === active ? "nav-item active" : "nav-item"}>
            {item}
          </button>
        ))}
      </nav>
    );
  }

  const indicator = () => document.querySelector(".nav-indicator") as HTMLElement;

  function reduceMotion(reduce: boolean) {
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query: string) => ({ matches: reduce && query.includes("reduce") }) as MediaQueryList,
    );
  }

  it("stays hidden with no match, then jumps to the first match and slides to the next", () => {
    reduceMotion(false);
    const animate = vi.fn(() => ({}) as Animation);
    HTMLElement.prototype.animate = animate;
    const { rerender } = render(<Nav active={null} />);
    expect(indicator().style.opacity).toBe("0");
    expect(indicator().className).toBe("nav-indicator is-glass main-nav__indicator");
    expect(indicator().getAttribute("aria-hidden")).toBe("true");

    const [, notes, meetings] = screen.getAllByRole("button");
    place(notes, 0, 40, 196, 36);
    place(meetings, 0, 120, 196, 36);
    rerender(<Nav active="notes" />);
    expect(indicator().style.opacity).toBe("");
    expect(indicator().style.transform).toBe("translate(0px, 40px)");
    expect([indicator().style.width, indicator().style.height]).toEqual(["196px", "36px"]);
    expect(indicator().dataset.animated).toBeUndefined();
    expect(animate).not.toHaveBeenCalled();

    rerender(<Nav active="meetings" />);
    expect(indicator().style.transform).toBe("translate(0px, 120px)");
    expect(indicator().dataset.animated).toBe("true");
    // The glass stretches downwards from its top edge: k = (8 + 0.06 × 80) / 36.
    expect(animate).toHaveBeenCalledTimes(1);
    const [frames, timing] = animate.mock.calls[0] as unknown as [
      Keyframe[],
      KeyframeAnimationOptions,
    ];
    expect(timing.duration).toBe(800);
    expect(frames[1].transform).toBe(`scale(${1 - 0.1 * (12.8 / 36)}, ${1 + 12.8 / 36})`);
    expect(frames[1].transformOrigin).toBe("top center");

    rerender(<Nav active={null} />);
    expect(indicator().style.opacity).toBe("0");
    rerender(<Nav active="notes" />);
    expect(indicator().dataset.animated).toBeUndefined();
  });

  it("follows its item when the container resizes", () => {
    render(<Nav active="home" glass={false} />);
    const [home] = screen.getAllByRole("button");
    expect(indicator().querySelector(".lg-glass")).toBeNull();
    place(home, 4, 8, 180, 36);
    act(() => resized?.());
    expect(indicator().style.transform).toBe("translate(4px, 8px)");
    expect(indicator().style.width).toBe("180px");
  });

  it("moves without the squish when reduced motion is asked for", () => {
    reduceMotion(true);
    const animate = vi.fn(() => ({}) as Animation);
    HTMLElement.prototype.animate = animate;
    const { rerender } = render(<Nav active="home" />);
    const [, notes] = screen.getAllByRole("button");
    place(notes, 0, 40, 196, 36);
    rerender(<Nav active="notes" />);
    expect(indicator().style.transform).toBe("translate(0px, 40px)");
    expect(animate).not.toHaveBeenCalled();
  });

  it("takes another selector", () => {
    render(
      <div>
        <SlidingIndicator activityKey="b" selector="[aria-selected='true']" />
        <span role="tab" aria-selected="true">
          b
        </span>
      </div>,
    );
    expect(indicator().style.opacity).toBe("");
  });
});

describe("the tag filter menu", () => {
  it.each([
    ["a button far from the edges", 600, 1024, 380],
    ["a button at the right window edge", 1020, 1024, 796],
    ["a button near the left edge", 100, 1024, 8],
    ["a window narrower than the list", 150, 200, 8],
  ])("puts the list's left edge for %s at %d", (_name, right, width, left) => {
    expect(filterMenuLeft(right, width)).toBe(left);
  });

  const OPTIONS = [
    { value: "", label: "All tags" },
    { value: "design", label: "Design", count: 4, color: "#78b9ff" },
    { value: "sales", label: "Sales", count: 2, color: "#f28bb3" },
  ];

  function menu(value = "design") {
    const change = vi.fn();
    render(<TagFilterMenu value={value} options={OPTIONS} onChange={change} />);
    const button = screen.getByRole("button");
    button.getBoundingClientRect = () => rect(910, 40, 110, 30);
    Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });
    return { change, button };
  }

  it("shows the selected option with its dot, the first when the value is unknown", () => {
    const { button } = menu();
    expect(button.textContent).toBe("Design");
    expect(button.title).toBe("Filter by tag");
    expect(button.getAttribute("aria-label")).toBe("Filter by tag: Design");
    expect(button.querySelector(".ws-filter__dot")).toBeTruthy();
    cleanup();
    expect(menu("gone").button.textContent).toBe("All tags");
    expect(screen.getByRole("button").querySelector(".ws-filter__dot")).toBeNull();
  });

  it("opens under the button kept inside the window, focused on the selected option", () => {
    const { button } = menu();
    fireEvent.click(button);
    const list = screen.getByRole("listbox", { name: "Filter by tag" });
    expect([list.style.left, list.style.top, list.style.width]).toEqual(["796px", "76px", "220px"]);
    const options = screen.getAllByRole("option");
    expect(document.activeElement).toBe(options[1]);
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    expect(options[0].querySelector(".ws-filter__dot.is-hollow")).toBeTruthy();
    expect(options[1].textContent).toBe("Design4");
    expect(options[1].querySelector("[data-icon=check]")).toBeTruthy();
    expect(options[2].querySelector("[data-icon=check]")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("true");
  });

  it("moves with wrap-around, picks with Enter and gives the focus back", () => {
    const { button, change } = menu();
    fireEvent.click(button);
    const options = screen.getAllByRole("option");
    fireEvent.keyDown(options[1], { key: "ArrowDown" });
    expect(document.activeElement).toBe(options[2]);
    fireEvent.keyDown(options[2], { key: "ArrowDown" });
    expect(document.activeElement).toBe(options[0]);
    fireEvent.keyDown(options[0], { key: "ArrowUp" });
    expect(document.activeElement).toBe(options[2]);
    fireEvent.keyDown(options[2], { key: "Enter" });
    expect(change).toHaveBeenCalledWith("sales");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("reports nothing when the selected option is picked again", () => {
    const { button, change } = menu();
    fireEvent.click(button);
    fireEvent.click(screen.getAllByRole("option")[1]);
    expect(change).not.toHaveBeenCalled();
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it.each<[string, () => void, boolean]>([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }), true],
    ["a press outside", () => fireEvent.mouseDown(document.body), false],
    ["the window losing focus", () => fireEvent.blur(window), false],
    ["the window resizing", () => fireEvent(window, new Event("resize")), false],
  ])("closes on %s", (_name, close, focusBack) => {
    const { button } = menu();
    fireEvent.click(button);
    act(close);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement === button).toBe(focusBack);
  });
});

describe("the page tone picker", () => {
  function Picker({ start = "normal" as PageTone, spy = vi.fn() }) {
    const [tone, setTone] = useState<PageTone>(start);
    return (
      <PageTonePicker
        tone={tone}
        onChange={(next) => {
          spy(next);
          setTone(next);
        }}
      />
    );
  }

  it("is a radio group of the four tones with their tooltips", () => {
    const spy = vi.fn();
    render(<Picker start="white" spy={spy} />);
    const radios = screen.getAllByRole("radio");
    expect(screen.getByRole("radiogroup", { name: "Page background" })).toBeTruthy();
    expect(
      radios.map((r) => [r.getAttribute("aria-label"), r.title, r.getAttribute("aria-checked")]),
    ).toEqual([
      ["Normal", "Normal page", "false"],
      ["Black", "Black page", "false"],
      ["White", "White page", "true"],
      ["Paper", "Paper page", "false"],
    ]);
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, -1, 0, -1]);
    fireEvent.click(radios[1]);
    expect(spy).toHaveBeenLastCalledWith("black");
    fireEvent.keyDown(radios[1], { key: "ArrowLeft" });
    expect(spy).toHaveBeenLastCalledWith("normal");
    expect(document.activeElement).toBe(radios[0]);
    fireEvent.keyDown(radios[0], { key: "ArrowLeft" });
    expect(spy).toHaveBeenLastCalledWith("paper");
  });

  function Stored({ page }: { page: "notes" | "meetings" }) {
    const [tone, setTone] = usePageTone(page);
    return (
      <div {...pageToneAttribute(tone)} data-testid="column">
        <PageTonePicker tone={tone} onChange={setTone} />
      </div>
    );
  }

  it.each([
    ['"paper"', "Paper", "paper"],
    ['"sepia"', "Normal", undefined],
    ["not json", "Normal", undefined],
    [null, "Normal", undefined],
  ])("reads a stored %s as %s", (stored, checked, attribute) => {
    if (stored !== null) localStorage.setItem("sondrel.pageTone.meetings", stored);
    render(<Stored page="meetings" />);
    expect(screen.getByRole("radio", { checked: true }).getAttribute("aria-label")).toBe(checked);
    expect(screen.getByTestId("column").dataset.pageTone).toBe(attribute);
  });

  it("keeps a choice per page and shows it on the column", () => {
    render(<Stored page="notes" />);
    fireEvent.click(screen.getByRole("radio", { name: "Black" }));
    expect(localStorage.getItem("sondrel.pageTone.notes")).toBe('"black"');
    expect(localStorage.getItem("sondrel.pageTone.meetings")).toBeNull();
    expect(screen.getByTestId("column").dataset.pageTone).toBe("black");
  });

  it("reads storage that throws as normal and ignores a failed write", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    render(<Stored page="meetings" />);
    expect(screen.getByRole("radio", { checked: true }).getAttribute("aria-label")).toBe("Normal");
    fireEvent.click(screen.getByRole("radio", { name: "Paper" }));
    expect(screen.getByTestId("column").dataset.pageTone).toBe("paper");
  });
});

describe("the slider", () => {
  it.each([
    ["left of the track", 80, 0],
    ["at the left end", 100, 0],
    ["a quarter in", 150, 25],
    ["at the right end", 300, 100],
    ["right of the track", 340, 100],
  ])("reads a pointer %s", (_name, x, value) => {
    expect(valueAtPointer(x, { left: 100, width: 200 }, 100)).toBe(value);
  });

  it("reads 0 on a track without width or with maximum 0", () => {
    expect(valueAtPointer(150, { left: 100, width: 0 }, 100)).toBe(0);
    expect(valueAtPointer(300, { left: 100, width: 200 }, 0)).toBe(0);
  });

  it.each([
    ["ArrowRight", 50, 100, 55],
    ["ArrowUp", 50, 100, 55],
    ["ArrowLeft", 50, 100, 45],
    ["ArrowDown", 50, 100, 45],
    ["PageUp", 50, 100, 80],
    ["PageDown", 50, 100, 20],
    ["Home", 50, 100, 0],
    ["End", 50, 100, 100],
    ["ArrowRight", 98, 100, 100],
    ["PageDown", 2, 100, 0],
    ["End", 0, 0, 0],
    ["ArrowRight", 0, 0, 0],
    ["a", 50, 100, null],
  ])("%s from %d with maximum %d gives %s", (key, value, max, next) => {
    expect(valueAfterKey(key, value, max, 5)).toBe(next);
  });

  it.each([
    [0, 0],
    [0.5, 0.09],
    [-1, 0.18],
    [10, 0.35],
  ])("stretches the thumb by %d px/ms to %d", (speed, stretch) => {
    expect(stretchForSpeed(speed)).toBeCloseTo(stretch);
  });

  it("announces the rounded value and the page's text, and moves by keys", () => {
    const change = vi.fn();
    render(
      <Slider
        value={33.6}
        max={100}
        onChange={change}
        label="Playback position"
        valueText="0:34 of 1:40"
        step={2}
      />,
    );
    const slider = screen.getByRole("slider", { name: "Playback position" });
    expect(slider.tabIndex).toBe(0);
    expect(slider.getAttribute("aria-valuenow")).toBe("34");
    expect(slider.getAttribute("aria-valuemax")).toBe("100");
    expect(slider.getAttribute("aria-valuetext")).toBe("0:34 of 1:40");
    expect(slider.style.getPropertyValue("--ws-slider-fill")).toBe("33.6%");
    fireEvent.keyDown(slider, { key: "PageUp" });
    expect(change).toHaveBeenLastCalledWith(45.6);
  });

  it("shows no fill and takes no change at maximum 0", () => {
    const change = vi.fn();
    render(<Slider value={0} max={0} onChange={change} label="Volume" />);
    const slider = screen.getByRole("slider");
    expect(slider.style.getPropertyValue("--ws-slider-fill")).toBe("0%");
    fireEvent.keyDown(slider, { key: "ArrowRight" });
    fireEvent.keyDown(slider, { key: "End" });
    expect(change).not.toHaveBeenCalled();
  });

  it("captures the pointer and follows it while pressed, growing the thumb", () => {
    const change = vi.fn();
    render(<Slider value={0} max={200} onChange={change} label="Position" />);
    const slider = screen.getByRole("slider");
    const track = slider.querySelector(".ws-slider__track") as HTMLElement;
    track.getBoundingClientRect = () => rect(100, 0, 400, 6);
    const capture = vi.fn();
    slider.setPointerCapture = capture;

    fireEvent.pointerDown(slider, { button: 2, clientX: 300, pointerId: 1 });
    expect(change).not.toHaveBeenCalled();
    fireEvent.pointerDown(slider, { button: 0, clientX: 500, pointerId: 1 });
    expect(capture).toHaveBeenCalledWith(1);
    expect(change).toHaveBeenLastCalledWith(200);
    expect(slider.dataset.dragging).toBe("true");
    const thumb = slider.querySelector(".ws-slider__thumb") as HTMLElement;
    expect(thumb.style.transform).toBe("translate(-50%, -50%) scale(1.55, 1.55)");
    fireEvent.pointerMove(slider, { clientX: 60 });
    expect(change).toHaveBeenLastCalledWith(0);
    fireEvent.pointerUp(slider);
    fireEvent.pointerMove(slider, { clientX: 300 });
    expect(change).toHaveBeenCalledTimes(2);
    expect(thumb.style.transform).toBe("translate(-50%, -50%) scale(1, 1)");
  });
});
