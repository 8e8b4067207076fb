export const TOOLTIP_WIDTH = 320;
const GAP = 10;
const MARGIN = 12;

export interface TriggerBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface TooltipPlacement {
  side: "below" | "above";
  top: number;
  left: number;
  caret: number;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

// Below the trigger when it fits there (or there is more room below), right edges aligned, kept
// 12 px inside the window; the caret keeps pointing at the trigger.
export function placeTooltip(
  trigger: TriggerBox,
  tooltipHeight: number,
  windowWidth: number,
  windowHeight: number,
  tooltipWidth = TOOLTIP_WIDTH,
): TooltipPlacement {
  const spaceBelow = windowHeight - trigger.bottom - MARGIN;
  const spaceAbove = trigger.top - MARGIN;
  const side = spaceBelow >= tooltipHeight + GAP || spaceBelow >= spaceAbove ? "below" : "above";
  const rawTop = side === "below" ? trigger.bottom + GAP : trigger.top - tooltipHeight - GAP;
  const top = clamp(rawTop, MARGIN, windowHeight - tooltipHeight - MARGIN);
  const left = clamp(trigger.right - tooltipWidth, MARGIN, windowWidth - tooltipWidth - MARGIN);
  const centre = (trigger.left + trigger.right) / 2;
  const caret = clamp(centre - left, MARGIN, tooltipWidth - MARGIN);
  return { side, top, left, caret };
}
