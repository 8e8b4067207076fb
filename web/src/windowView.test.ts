import { expect, it } from "vitest";

import { windowViewFor } from "./windowView";

it("gives the three secondary windows their own view and every other label the main one", () => {
  const cases: [string, string][] = [
    ["visualizer", "visualizer"],
    ["tray-popover", "tray-popover"],
    ["recorder", "recorder"],
    ["main", "main"],
    ["permission-guide", "main"],
    ["", "main"],
    ["Visualizer", "main"],
  ];
  for (const [label, view] of cases) expect(windowViewFor(label), label).toBe(view);
});
