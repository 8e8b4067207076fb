// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  bounce,
  squishFromEvent,
  bounceKeyframes,
  squishPress,
  squishVariables,
  stretch,
  stretchKeyframes,
} from "./motion";

function preferReducedMotion(reduce: boolean) {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) =>
      ({ matches: reduce && query.includes("reduce"), media: query }) as MediaQueryList,
  );
}

function element() {
  const el = document.createElement("div");
  el.animate = vi.fn(() => ({}) as Animation);
  document.body.append(el);
  return el;
}

afterEach(() => vi.restoreAllMocks());

describe("reduced motion", () => {
  it("keeps bounce and stretch still", () => {
    preferReducedMotion(true);
    const el = element();
    expect(bounce(el, 0.05, "x")).toBeNull();
    expect(stretch(el, 10, 40)).toBeNull();
    expect(el.animate).not.toHaveBeenCalled();
  });

  it("animates them otherwise, for the named durations", () => {
    preferReducedMotion(false);
    const el = element();
    bounce(el, 0.05, "x");
    stretch(el, 0, 40);
    expect(
      vi
        .mocked(el.animate)
        .mock.calls.map(([, options]) => (options as KeyframeAnimationOptions).duration),
    ).toEqual([550, 800]);
  });

  it("does not stretch without movement", () => {
    preferReducedMotion(false);
    const el = element();
    expect(stretch(el, 0, 0)).toBeNull();
  });

  it("still lets the press effect follow the pointer", () => {
    preferReducedMotion(true);
    const el = element();
    el.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 40 }) as DOMRect;
    squishPress(new PointerEvent("pointerdown", { button: 0, clientX: 90, clientY: 20 }), el);
    expect(el.hasAttribute("data-pressed")).toBe(true);
    expect(el.style.getPropertyValue("--tx")).not.toBe("");
    window.dispatchEvent(new PointerEvent("pointerup"));
    expect(el.hasAttribute("data-pressed")).toBe(false);
    expect(el.style.getPropertyValue("--tx")).toBe("");
  });
});

describe("effect shapes", () => {
  it("softens the press offset towards its limits", () => {
    const box = { left: 0, top: 0, width: 200, height: 40 };
    const centre = squishVariables(box, 100, 20);
    expect(centre).toEqual({ tx: "0.00px", ty: "0.00px", sx: "1.0150", sy: "1.0400" });
    const far = squishVariables(box, 100_000, 20);
    // Never beyond mx = min(3, 0.05 w) = 3.
    expect(Number.parseFloat(far.tx)).toBeLessThanOrEqual(3);
    expect(Number.parseFloat(far.tx)).toBeGreaterThan(2.9);
  });

  it("bounces the chosen axis", () => {
    expect(bounceKeyframes(0.05, "x")[1].transform).toBe("scale(1.05, 0.9775)");
    expect(bounceKeyframes(0.05, "y")[1].transform).toBe("scale(0.9775, 1.05)");
  });

  it.each([
    [0, 100, 40, 36, "top center", (8 + 6) / 36],
    [0, -50, 40, 0, "bottom center", (8 + 3) / 36],
    [30, 10, 200, 40, "center left", (8 + 1.8) / 200],
    [-500, 0, 10, 40, "center right", 0.45],
  ])("stretch (%d, %d) over %dx%d leans from the %s", (dx, dy, w, h, origin, k) => {
    const shape = stretchKeyframes(dx, dy, w, h);
    expect(shape.origin).toBe(origin);
    expect(shape.k).toBeCloseTo(k, 10);
  });
});

describe("squish from a container's press", () => {
  it("squishes the pressed item, and the indicator glass when the item is the active one", () => {
    document.body.innerHTML = `
      <nav id="nav">
        <div class="nav-indicator"><div class="lg-glass"></div></div>
        <button class="lg-squish active" id="active"><span id="label">Home</span></button>
        <button class="lg-squish" id="other">Notes</button>
        <button class="lg-squish" id="off" disabled>Off</button>
      </nav>`;
    const nav = document.getElementById("nav")!;
    const press = (id: string) => {
      const event = new PointerEvent("pointerdown", { button: 0, bubbles: true });
      Object.defineProperty(event, "target", { value: document.getElementById(id) });
      squishFromEvent(event, nav);
    };
    const pressed = () =>
      [...document.querySelectorAll("[data-pressed]")].map((el) => el.id || el.className);

    press("label");
    expect(pressed()).toEqual(["nav-indicator", "lg-glass", "active"]);
    window.dispatchEvent(new PointerEvent("pointerup"));
    press("other");
    expect(pressed()).toEqual(["other"]);
    window.dispatchEvent(new PointerEvent("pointerup"));
    press("off");
    expect(pressed()).toEqual([]);
  });
});
