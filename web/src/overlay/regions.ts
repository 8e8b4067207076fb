// The parts of the window that take the pointer, and the glass behind the answer, told to the
// core only when they really change.
import type { HitRegion } from "../foundation/core/dictation";
import type { GlassRegion } from "../foundation/core/commandBridge";

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const roundHalf = (value: number) => Math.round(value * 2) / 2;

export function unionRegion(rects: readonly Rect[], viewportHeight: number): HitRegion | null {
  const usable = rects.filter((r) => r.right > r.left && r.bottom > r.top);
  if (usable.length === 0) return null;
  const left = Math.min(...usable.map((r) => r.left));
  const top = Math.min(...usable.map((r) => r.top));
  const right = Math.max(...usable.map((r) => r.right));
  const bottom = Math.max(...usable.map((r) => r.bottom));
  return {
    x: roundHalf(left),
    y: roundHalf(top),
    width: roundHalf(right - left),
    height: roundHalf(bottom - top + 10),
    viewportHeight,
  };
}

const sameRegion = (a: HitRegion | null, b: HitRegion | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.x === b.x &&
    a.y === b.y &&
    a.width === b.width &&
    a.height === b.height &&
    a.viewportHeight === b.viewportHeight);

// Fed once per animation frame; returns what to send, or undefined for nothing.
export class HitRegionTracker {
  private last: HitRegion | null | undefined;

  frame(interactive: boolean, measured: HitRegion | null): HitRegion | null | undefined {
    if (!interactive) {
      if (this.last === undefined || this.last === null) return undefined;
      this.last = null;
      return null;
    }
    // Nothing laid out yet: the next frame tries again.
    if (measured === null) return undefined;
    if (this.last !== undefined && sameRegion(this.last, measured)) return undefined;
    this.last = measured;
    return measured;
  }
}

const glassKey = (regions: readonly GlassRegion[]) =>
  regions
    .map((r) =>
      [r.id, r.x, r.y, r.width, r.height, r.viewportHeight, r.cornerRadius]
        .map((v) => (typeof v === "number" ? roundHalf(v) : v))
        .join(","),
    )
    .join(";");

export class GlassRegionTracker {
  private last: string | undefined;

  frame(regions: GlassRegion[]): GlassRegion[] | undefined {
    const key = glassKey(regions);
    if (key === this.last) return undefined;
    this.last = key;
    return regions;
  }
}
