// A decorative highlight that slides behind the active item of its container (its parent
// element): re-placed whenever the activity key changes or the container resizes, hidden while
// nothing matches. The first placement (and the first after hiding) jumps there; later moves
// slide, and with glass on the glass also stretches along the move and settles.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

import { stretch } from "../motion";
import "./workspace.css";

export interface SlidingIndicatorProps {
  // Anything that changes when another item becomes active.
  activityKey: unknown;
  selector?: string;
  className?: string;
  glass?: boolean;
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function SlidingIndicator({
  activityKey,
  selector = ".nav-item.active",
  className,
  glass = false,
}: SlidingIndicatorProps) {
  const indicator = useRef<HTMLDivElement>(null);
  const glassPane = useRef<HTMLDivElement>(null);
  const placed = useRef<Box | null>(null);

  const place = useCallback(() => {
    const self = indicator.current;
    const container = self?.parentElement;
    if (!self || !container) return;
    const target = container.querySelector<HTMLElement>(selector);
    if (!target || target === self) {
      self.style.opacity = "0";
      delete self.dataset.animated;
      placed.current = null;
      return;
    }
    // Offsets ignore the transforms of a pressed item, so the indicator does not chase them.
    const box = {
      x: target.offsetLeft,
      y: target.offsetTop,
      width: target.offsetWidth,
      height: target.offsetHeight,
    };
    const before = placed.current;
    placed.current = box;
    if (before) self.dataset.animated = "true";
    else delete self.dataset.animated;
    self.style.opacity = "";
    self.style.transform = `translate(${box.x}px, ${box.y}px)`;
    self.style.width = `${box.width}px`;
    self.style.height = `${box.height}px`;
    if (before && glass && glassPane.current) {
      stretch(glassPane.current, box.x - before.x, box.y - before.y);
    }
  }, [selector, glass]);

  useLayoutEffect(() => {
    place();
  }, [place, activityKey]);

  useEffect(() => {
    const container = indicator.current?.parentElement;
    if (!container || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => place());
    observer.observe(container);
    return () => observer.disconnect();
  }, [place]);

  const classes = ["nav-indicator", glass && "is-glass", className].filter(Boolean).join(" ");
  return (
    <div ref={indicator} className={classes} aria-hidden="true" style={{ opacity: 0 }}>
      {glass && <div ref={glassPane} className="lg-glass" />}
    </div>
  );
}
