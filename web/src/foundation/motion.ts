// Press, bounce and stretch effects. Bounce and stretch are decoration and stay still when the
// user asks for reduced motion; the press effect follows the pointer either way.

export function prefersReducedMotion(win: Window = window): boolean {
  return win.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

const soft = (v: number, m: number) => v / (1 + Math.abs(v) / m);

export interface SquishVariables {
  tx: string;
  ty: string;
  sx: string;
  sy: string;
}

// The press offset and scale for a pointer at (x, y) over a box.
export function squishVariables(
  box: { left: number; top: number; width: number; height: number },
  x: number,
  y: number,
): SquishVariables {
  const { width: w, height: h } = box;
  const cx = box.left + w / 2;
  const cy = box.top + h / 2;
  const mx = Math.min(3, 0.05 * w);
  const my = Math.min(3, 0.15 * h);
  const gx = w > 0 ? Math.min(0.04 * w, 3) / w : 0;
  const gy = h > 0 ? Math.min(0.04 * h, 3) / h : 0;
  const dx = mx > 0 ? soft((x - cx) * 0.25, mx) : 0;
  const dy = my > 0 ? soft((y - cy) * 0.25, my) : 0;
  const ax = mx > 0 ? Math.abs(dx) / mx : 0;
  const ay = my > 0 ? Math.abs(dy) / my : 0;
  return {
    tx: `${dx.toFixed(2)}px`,
    ty: `${dy.toFixed(2)}px`,
    sx: (1 + gx + ax * gx - 0.4 * ay * gx).toFixed(4),
    sy: (1 + gy + ay * gy - 0.4 * ax * gy).toFixed(4),
  };
}

const SQUISH_PROPERTIES = ["--tx", "--ty", "--sx", "--sy"];

export function squishPress(event: PointerEvent, element: HTMLElement, extra: HTMLElement[] = []) {
  if (event.button !== 0) return;
  const targets = [element, ...extra];
  const follow = (x: number, y: number) => {
    const vars = squishVariables(element.getBoundingClientRect(), x, y);
    for (const target of targets) {
      target.style.setProperty("--tx", vars.tx);
      target.style.setProperty("--ty", vars.ty);
      target.style.setProperty("--sx", vars.sx);
      target.style.setProperty("--sy", vars.sy);
      target.setAttribute("data-pressed", "");
    }
  };
  const move = (e: PointerEvent) => follow(e.clientX, e.clientY);
  const release = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", release);
    window.removeEventListener("pointercancel", release);
    for (const target of targets) {
      target.removeAttribute("data-pressed");
      for (const property of SQUISH_PROPERTIES) target.style.removeProperty(property);
    }
  };
  follow(event.clientX, event.clientY);
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", release);
  window.addEventListener("pointercancel", release);
  // A select's native list takes the pointer away, so its release never arrives.
  if (element instanceof HTMLSelectElement) setTimeout(release, 160);
}

export function squishFromEvent(event: PointerEvent, container: HTMLElement) {
  const start = event.target instanceof Element ? event.target : null;
  const element = start?.closest<HTMLElement>(".lg-squish");
  if (!element || !container.contains(element)) return;
  if (element.matches(":disabled, [aria-disabled='true']")) return;
  const extra: HTMLElement[] = [];
  if (element.classList.contains("active") || element.getAttribute("aria-selected") === "true") {
    const indicator = element.parentElement?.querySelector<HTMLElement>(":scope > .nav-indicator");
    if (indicator) {
      extra.push(indicator);
      const glass = indicator.querySelector<HTMLElement>(".lg-glass");
      if (glass) extra.push(glass);
    }
  }
  squishPress(event, element, extra);
}

export function bounceKeyframes(amount: number, axis: "x" | "y"): Keyframe[] {
  const scale = (along: number, across: number) =>
    axis === "y" ? `scale(${across}, ${along})` : `scale(${along}, ${across})`;
  return [
    { transform: "scale(1, 1)", offset: 0 },
    { transform: scale(1 + amount, 1 - 0.45 * amount), offset: 0.3 },
    { transform: scale(1 - amount / 4, 1 + (0.45 * amount) / 4), offset: 0.65 },
    { transform: "scale(1, 1)", offset: 1 },
  ];
}

export function bounce(
  element: HTMLElement,
  amount: number,
  axis: "x" | "y" = "y",
  duration = 550,
): Animation | null {
  if (prefersReducedMotion() || typeof element.animate !== "function") return null;
  return element.animate(bounceKeyframes(amount, axis), { duration, easing: "ease-out" });
}

export function stretchKeyframes(dx: number, dy: number, width: number, height: number) {
  const vertical = Math.abs(dy) >= Math.abs(dx);
  const r = vertical ? dy : dx;
  const s = (vertical ? height : width) || 36;
  const k = Math.min(0.45, (8 + 0.06 * Math.min(Math.abs(r), 200)) / s);
  const origin = vertical
    ? r > 0
      ? "top center"
      : "bottom center"
    : r > 0
      ? "center left"
      : "center right";
  const scale = (main: number, cross: number) =>
    vertical ? `scale(${cross}, ${main})` : `scale(${main}, ${cross})`;
  const frames: Keyframe[] = [
    { transform: "scale(1, 1)", transformOrigin: origin, offset: 0 },
    {
      transform: scale(1 + k, 1 - 0.1 * k),
      transformOrigin: origin,
      offset: 0.32,
      easing: "cubic-bezier(.3, 0, .2, 1)",
    },
    { transform: scale(1 - 0.45 * k, 1 + 0.3 * k), transformOrigin: "center", offset: 0.64 },
    { transform: scale(1 + 0.12 * k, 1 - 0.06 * k), transformOrigin: "center", offset: 0.84 },
    { transform: "scale(1, 1)", transformOrigin: "center", offset: 1 },
  ];
  return { frames, k, origin };
}

export function stretch(element: HTMLElement, dx: number, dy: number): Animation | null {
  if ((dx === 0 && dy === 0) || prefersReducedMotion() || typeof element.animate !== "function") {
    return null;
  }
  const { width, height } = element.getBoundingClientRect();
  const { frames } = stretchKeyframes(dx, dy, width, height);
  return element.animate(frames, { duration: 800, easing: "ease-out" });
}
