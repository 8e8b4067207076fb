import { describe, expect, it } from "vitest";

import { placeTooltip } from "./tooltipPlacement";

describe("tooltip placement in a 640 x 600 window", () => {
  const trigger = (left: number, top: number) => ({
    left,
    top,
    right: left + 20,
    bottom: top + 20,
  });
  it.each([
    [
      "below when it fits, right edges aligned",
      trigger(500, 100),
      80,
      { side: "below", top: 130, left: 200, caret: 308 },
    ],
    [
      "above near the bottom",
      trigger(500, 560),
      80,
      { side: "above", top: 470, left: 200, caret: 308 },
    ],
    [
      "below when roomier there, clamped inside",
      trigger(500, 140),
      450,
      { side: "below", top: 138, left: 200, caret: 308 },
    ],
    [
      "above when roomier there, clamped inside",
      trigger(500, 400),
      450,
      { side: "above", top: 12, left: 200, caret: 308 },
    ],
    [
      "near the left edge: 12 px inside, caret at its limit",
      trigger(2, 100),
      80,
      { side: "below", top: 130, left: 12, caret: 12 },
    ],
    [
      "caret follows a trigger left of the aligned position",
      trigger(100, 100),
      80,
      { side: "below", top: 130, left: 12, caret: 98 },
    ],
    [
      "near the right edge",
      trigger(615, 100),
      80,
      { side: "below", top: 130, left: 308, caret: 308 },
    ],
  ])("%s", (_name, box, height, expected) => {
    expect(placeTooltip(box, height, 640, 600)).toEqual(expected);
  });
});
