// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { pillStyles } from "../styles";
import { useFrameLoop } from "../useFrameLoop";
import type { LevelFrame } from "./levels";
import type { FrameFeed } from "./levelSlot";
import { PillGraphic } from "./PillGraphic";
import { WaveformBars } from "./WaveformBars";

// Display frames run by hand: `tick` calls every callback requested since the last tick.
let pending: Map<number, FrameRequestCallback>;
let nextId: number;
let hidden: boolean;
const tick = (now: number) => {
  const due = [...pending.values()];
  pending.clear();
  act(() => due.forEach((callback) => callback(now)));
};
const setHidden = (value: boolean) => {
  hidden = value;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
};

beforeEach(() => {
  pending = new Map();
  nextId = 1;
  hidden = false;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    pending.set(nextId, callback);
    return nextId++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => pending.delete(id));
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function Counter({ steps }: { steps: (number | undefined)[] }) {
  useFrameLoop((_now, elapsed) => steps.push(elapsed));
  return null;
}

describe("the frame loop", () => {
  it("stops while the page is hidden and starts afresh, without the hidden time, when shown", () => {
    const steps: (number | undefined)[] = [];
    render(<Counter steps={steps} />);
    tick(1000);
    tick(1016);
    expect(steps).toEqual([undefined, expect.closeTo(0.016, 6)]);

    setHidden(true);
    expect(pending.size).toBe(0);
    tick(1032);
    expect(steps).toHaveLength(2);

    setHidden(false);
    tick(9000);
    tick(9016);
    expect(steps.slice(2)).toEqual([undefined, expect.closeTo(0.016, 6)]);
  });

  it("asks for no frame when the page starts hidden, and none after unmounting", () => {
    hidden = true;
    const { unmount } = render(<Counter steps={[]} />);
    expect(pending.size).toBe(0);
    setHidden(false);
    expect(pending.size).toBe(1);
    unmount();
    expect(pending.size).toBe(0);
  });
});

const silentFeed: FrameFeed<LevelFrame> = { latest: () => null, subscribe: () => () => {} };
const colours: [string, string, string] = ["#000000", "#000000", "#000000"];

describe("reduced motion", () => {
  const styles = pillStyles.map((style) => style.id);
  it.each(styles)("%s animates only without reduced motion", (style) => {
    const graphic = (reducedMotion: boolean) =>
      style === "original" ? (
        <WaveformBars frame={null} syntheticWhenIdle colours={colours} paused={reducedMotion} />
      ) : (
        <PillGraphic style={style} frames={silentFeed} reducedMotion={reducedMotion} />
      );
    const still = render(graphic(true));
    expect(pending.size).toBe(0);
    still.unmount();
    render(graphic(false));
    expect(pending.size).toBeGreaterThan(0);
  });
});
