// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  BACKDROP_ADVANCE_MS,
  BACKDROP_FADE_MS,
  PreviewBackdrops,
  previewBackdrops,
} from "./PreviewBackdrops";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const pictures = (container: HTMLElement) => [
  ...container.querySelectorAll<HTMLElement>(".preview-backdrops__picture"),
];
// The picture on top: the one being shown or faded in.
const shown = (container: HTMLElement) =>
  pictures(container).find((picture) => picture.style.zIndex === "2")!.dataset.backdrop;
const opaque = (container: HTMLElement) =>
  pictures(container)
    .filter((picture) => picture.style.opacity === "1")
    .map((picture) => picture.dataset.backdrop);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("preview backdrops", () => {
  it("stacks the four pictures in order, each drawn without outside resources", () => {
    const { container } = render(<PreviewBackdrops />);
    expect(pictures(container).map((picture) => picture.dataset.backdrop)).toEqual([
      "midnight",
      "pearl",
      "sunset",
      "coast",
    ]);
    for (const backdrop of previewBackdrops) expect(backdrop.background).not.toMatch(/url\(/);
    expect(shown(container)).toBe("midnight");
    expect(opaque(container)).toEqual(["midnight"]);
  });

  it("advances every interval while playing and wraps around", () => {
    const { container } = render(<PreviewBackdrops />);
    advance(BACKDROP_ADVANCE_MS - 1);
    expect(shown(container)).toBe("midnight");
    const seen = [];
    for (let i = 0; i < 5; i++) {
      advance(BACKDROP_ADVANCE_MS);
      seen.push(shown(container));
    }
    expect(seen).toEqual(["pearl", "sunset", "coast", "midnight", "pearl"]);
  });

  it("fades the new picture in over the old one, which goes once the fade is over", () => {
    const { container } = render(<PreviewBackdrops />);
    advance(BACKDROP_ADVANCE_MS);
    const incoming = pictures(container)[1];
    expect(incoming.style.transition).toContain(`${BACKDROP_FADE_MS}ms`);
    expect(opaque(container)).toEqual(["midnight", "pearl"]);
    advance(BACKDROP_FADE_MS - 1);
    expect(opaque(container)).toEqual(["midnight", "pearl"]);
    advance(1);
    expect(opaque(container)).toEqual(["pearl"]);
  });

  it("pauses and plays again", () => {
    const { container } = render(<PreviewBackdrops />);
    press("Pause Slideshow");
    advance(BACKDROP_ADVANCE_MS * 3);
    expect(shown(container)).toBe("midnight");
    press("Play Slideshow");
    expect(screen.getByRole("button", { name: "Pause Slideshow" })).toBeTruthy();
    advance(BACKDROP_ADVANCE_MS);
    expect(shown(container)).toBe("pearl");
  });

  it.each([
    ["Previous Slide", ["coast", "sunset"]],
    ["Next Slide", ["pearl", "sunset"]],
  ])("%s steps with wrap-around and stops the show", (control, expected) => {
    const { container } = render(<PreviewBackdrops />);
    const seen = [];
    for (let i = 0; i < 2; i++) {
      press(control);
      seen.push(shown(container));
    }
    expect(seen).toEqual(expected);
    expect(screen.getByRole("button", { name: "Play Slideshow" })).toBeTruthy();
    advance(BACKDROP_ADVANCE_MS * 3);
    expect(shown(container)).toBe(expected[1]);
  });

  it("only runs while its page is open", () => {
    const { container, rerender } = render(<PreviewBackdrops active={false} />);
    advance(BACKDROP_ADVANCE_MS * 2);
    expect(shown(container)).toBe("midnight");
    rerender(<PreviewBackdrops active />);
    advance(BACKDROP_ADVANCE_MS);
    expect(shown(container)).toBe("pearl");
    rerender(<PreviewBackdrops active={false} />);
    advance(BACKDROP_ADVANCE_MS * 2);
    expect(shown(container)).toBe("pearl");
  });

  it("tells the caller when the light picture asks for dark labels", () => {
    const onLight = vi.fn();
    const { container } = render(<PreviewBackdrops onLightBackdrop={onLight} />);
    expect(onLight.mock.calls).toEqual([[false]]);
    press("Next Slide");
    expect(onLight.mock.calls).toEqual([[false], [true]]);
    expect(container.firstElementChild!.hasAttribute("data-light")).toBe(true);
    press("Next Slide");
    expect(onLight.mock.calls).toEqual([[false], [true], [false]]);
    // Stepping between two dark pictures is no change to report.
    press("Next Slide");
    expect(onLight.mock.calls).toHaveLength(3);
  });
});
