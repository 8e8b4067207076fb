// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  ColorRow,
  GradientRow,
  InspectorGroup,
  InspectorHexField,
  InspectorSlider,
  SliderRow,
  StateSwitch,
  readAlphaColor,
  writeAlphaColor,
} from "./ThemeInspector";

afterEach(() => cleanup());

const textbox = (name: string) => screen.getByRole<HTMLInputElement>("textbox", { name });
const slider = (name: string) => screen.getByRole<HTMLInputElement>("slider", { name });

describe("inspector group", () => {
  it("is a region named by its heading that spans the width only when wide", () => {
    const { rerender } = render(
      <InspectorGroup title="Pill">
        <span data-testid="row" />
      </InspectorGroup>,
    );
    const region = screen.getByRole("region", { name: "Pill" });
    expect(within(region).getByRole("heading", { name: "Pill" })).toBeTruthy();
    expect(within(region).getByTestId("row")).toBeTruthy();
    expect(region.hasAttribute("data-wide")).toBe(false);
    rerender(<InspectorGroup title="Pill" wide />);
    expect(screen.getByRole("region", { name: "Pill" }).hasAttribute("data-wide")).toBe(true);
  });
});

describe("inspector hex field", () => {
  it("shows the colour upper-cased without its hash, as a plain seven-character field", () => {
    render(<InspectorHexField label="Fill" hex="#6550ff" onCommit={() => {}} />);
    const field = textbox("Fill hex value");
    expect(field.value).toBe("6550FF");
    expect(field.getAttribute("spellcheck")).toBe("false");
    expect(field.maxLength).toBe(7);
  });

  it.each([
    ["#AbCdEf", "ABCDEF", "#abcdef"],
    ["12 34 56", "123456", "#123456"],
    [" #0a0B0c ", "0A0B0C", "#0a0b0c"],
    ["12345", "12345", null],
    ["GGGGGG", "GGGGGG", null],
    ["1234567", "1234567", null],
  ])("typing %j shows %j and commits %j", (typed, shown, committed) => {
    const onCommit = vi.fn();
    render(<InspectorHexField label="Fill" hex="#6550ff" onCommit={onCommit} />);
    fireEvent.change(textbox("Fill hex value"), { target: { value: typed } });
    expect(textbox("Fill hex value").value).toBe(shown);
    if (committed === null) expect(onCommit).not.toHaveBeenCalled();
    else expect(onCommit).toHaveBeenCalledWith(committed);
  });

  it("shows the current value again when left, and Enter leaves it", () => {
    const { rerender } = render(
      <InspectorHexField label="Fill" hex="#6550ff" onCommit={() => {}} />,
    );
    const field = textbox("Fill hex value");
    fireEvent.change(field, { target: { value: "12" } });
    fireEvent.blur(field);
    expect(field.value).toBe("6550FF");

    // The owner changing the value while nothing is typed shows at once.
    rerender(<InspectorHexField label="Fill" hex="#00ff00" onCommit={() => {}} />);
    expect(field.value).toBe("00FF00");

    field.focus();
    fireEvent.change(field, { target: { value: "AB" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(document.activeElement).not.toBe(field);
    expect(field.value).toBe("00FF00");
  });
});

describe("inspector slider", () => {
  it.each([
    [50, 0, 100, "50%"],
    [0.5, 0, 2, "25%"],
    [-10, 0, 100, "0%"],
    [300, 0, 100, "100%"],
    [5, 5, 5, "0%"],
  ])("value %d in %d..%d fills %s of the track", (value, min, max, fill) => {
    render(
      <InspectorSlider
        label="Blur"
        value={value}
        min={min}
        max={max}
        step={1}
        onChange={() => {}}
      />,
    );
    expect(slider("Blur").style.getPropertyValue("--inspector-fill")).toBe(fill);
  });

  it("reports movements as numbers and takes a custom track", () => {
    const onChange = vi.fn();
    render(
      <InspectorSlider
        label="Blur"
        value={2}
        min={0}
        max={10}
        step={0.5}
        track="linear-gradient(to right, red, blue)"
        onChange={onChange}
      />,
    );
    const range = slider("Blur");
    expect(range.step).toBe("0.5");
    expect(range.style.getPropertyValue("--inspector-track")).toBe(
      "linear-gradient(to right, red, blue)",
    );
    fireEvent.change(range, { target: { value: "7.5" } });
    expect(onChange).toHaveBeenCalledWith(7.5);
  });
});

describe("colours with alpha", () => {
  it.each([
    ["#abcdef", { hex: "#abcdef", alpha: 1 }],
    ["rgb(1, 2, 3)", { hex: "#010203", alpha: 1 }],
    ["rgba(255,0,128,0.25)", { hex: "#ff0080", alpha: 0.25 }],
    ["rgba(255,0,128,7)", { hex: "#ff0080", alpha: 1 }],
    ["red", { hex: "#ffffff", alpha: 1 }],
    ["rgb(nonsense)", { hex: "#ffffff", alpha: 1 }],
  ])("reads %j", (value, expected) => {
    expect(readAlphaColor(value, "#ffffff")).toEqual(expected);
  });

  it.each([
    ["#ff0080", 1, "#ff0080"],
    ["#ff0080", 0.9995, "#ff0080"],
    ["#ff0080", 4, "#ff0080"],
    ["#ff0080", 0.5, "rgba(255,0,128,0.5)"],
    ["#ff0080", -2, "rgba(255,0,128,0)"],
  ])("writes %s at alpha %d as %j", (hex, alpha, expected) => {
    expect(writeAlphaColor(hex, alpha)).toBe(expected);
  });
});

describe("colour row", () => {
  it("with alpha shows the colour's hex and opacity and keeps the other half on each edit", () => {
    const onChange = vi.fn();
    render(
      <ColorRow
        label="Glow"
        value="rgba(255,0,0,0.5)"
        fallback="#ffffff"
        onChange={onChange}
        withAlpha
      />,
    );
    expect(screen.getByText("Glow")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Choose color, currently #ff0000" })).toBeTruthy();
    expect(textbox("Glow hex value").value).toBe("FF0000");
    const opacity = slider("Glow opacity");
    expect([opacity.min, opacity.max, opacity.step, opacity.value]).toEqual([
      "0",
      "100",
      "1",
      "50",
    ]);
    expect(opacity.style.getPropertyValue("--inspector-track")).toBe(
      "linear-gradient(to right, transparent, #ff0000)",
    );
    expect(screen.getByText("50%")).toBeTruthy();

    fireEvent.change(textbox("Glow hex value"), { target: { value: "00ff00" } });
    expect(onChange).toHaveBeenLastCalledWith("rgba(0,255,0,0.5)");
    fireEvent.change(opacity, { target: { value: "30" } });
    expect(onChange).toHaveBeenLastCalledWith("rgba(255,0,0,0.3)");
    fireEvent.change(opacity, { target: { value: "100" } });
    expect(onChange).toHaveBeenLastCalledWith("#ff0000");
  });

  it("without alpha reports plain hex and has no opacity control", () => {
    const onChange = vi.fn();
    render(<ColorRow label="Text" value="rgb(0, 0, 255)" fallback="#ffffff" onChange={onChange} />);
    expect(textbox("Text hex value").value).toBe("0000FF");
    expect(screen.queryByRole("slider")).toBeNull();
    fireEvent.change(textbox("Text hex value"), { target: { value: "123456" } });
    expect(onChange).toHaveBeenCalledWith("#123456");
  });

  it("shows the fallback for a value that is no colour", () => {
    render(<ColorRow label="Text" value="oops" fallback="#abcdef" onChange={() => {}} withAlpha />);
    expect(textbox("Text hex value").value).toBe("ABCDEF");
    expect(slider("Text opacity").value).toBe("100");
  });
});

describe("slider row", () => {
  it("shows its label and the formatted value and reports movements", () => {
    const onChange = vi.fn();
    render(
      <SliderRow
        label="Radius"
        value={12}
        min={0}
        max={40}
        step={1}
        format={(value) => `${value} px`}
        onChange={onChange}
      />,
    );
    expect(screen.getByText("Radius")).toBeTruthy();
    expect(screen.getByText("12 px")).toBeTruthy();
    expect(slider("Radius").style.getPropertyValue("--inspector-fill")).toBe("30%");
    fireEvent.change(slider("Radius"), { target: { value: "20" } });
    expect(onChange).toHaveBeenCalledWith(20);
  });
});

describe("gradient row", () => {
  it("fills the bar with the stops and gives each stop a titled chip", () => {
    const { container } = render(
      <GradientRow
        label="Wave"
        stops={[
          { label: "Start", color: "#ff0000" },
          { label: "Middle", color: "" },
          { label: "End", color: "rgba(0, 0, 255, 0.5)" },
        ]}
        onChange={() => {}}
      />,
    );
    expect(screen.getByText("Wave")).toBeTruthy();
    const bar = container.querySelector<HTMLElement>(".theme-inspector__gradient-bar")!;
    expect(bar.getAttribute("style")).toContain(
      "linear-gradient(to right, #ff0000, #ffffff, rgba(0, 0, 255, 0.5))",
    );
    const stops = [...container.querySelectorAll<HTMLElement>(".theme-inspector__stop")];
    expect(stops.map((stop) => stop.title)).toEqual(["Start", "Middle", "End"]);
    expect(stops.map((stop) => stop.textContent)).toEqual(["Start", "Middle", "End"]);
    expect(
      stops.map((stop) => within(stop).getByRole("button").getAttribute("aria-label")),
    ).toEqual([
      "Choose color, currently #ff0000",
      "Choose color, currently #ffffff",
      "Choose color, currently #0000ff",
    ]);
  });

  it("fills the bar evenly from a single stop", () => {
    const { container } = render(
      <GradientRow
        label="Wave"
        stops={[{ label: "Only", color: "#123456" }]}
        onChange={() => {}}
      />,
    );
    expect(
      container.querySelector(".theme-inspector__gradient-bar")!.getAttribute("style"),
    ).toContain("linear-gradient(to right, #123456, #123456)");
  });
});

describe("state switch", () => {
  const options = [
    { value: "idle", name: "Idle", hint: "Waiting", preview: <i data-testid="idle-preview" /> },
    { value: "listening", name: "Listening", hint: "Recording", preview: <i /> },
  ] as const;

  it("is a tab list with the value's tab selected and reports the chosen option", () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <StateSwitch label="Preview state" value="idle" options={options} onChange={onChange} />,
    );
    const list = screen.getByRole("tablist", { name: "Preview state" });
    const tabs = within(list).getAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["IdleWaiting", "ListeningRecording"]);
    expect(within(tabs[0]).getByTestId("idle-preview")).toBeTruthy();
    expect(tabs.map((tab) => tab.getAttribute("aria-selected"))).toEqual(["true", "false"]);

    fireEvent.click(tabs[1]);
    expect(onChange).toHaveBeenCalledWith("listening");
    rerender(
      <StateSwitch label="Preview state" value="listening" options={options} onChange={onChange} />,
    );
    expect(tabs.map((tab) => tab.getAttribute("aria-selected"))).toEqual(["false", "true"]);
  });
});
