import { useEffect, useRef, useState } from "react";

// Runs `step(now, seconds since the previous frame or undefined at the first)` on every display
// frame while `running` and the page is visible; a hidden page costs nothing.
export function useFrameLoop(
  step: (now: number, elapsed: number | undefined) => void,
  running = true,
) {
  const latest = useRef(step);
  useEffect(() => {
    latest.current = step;
  });
  useEffect(() => {
    if (!running || typeof requestAnimationFrame === "undefined") return;
    let handle = 0;
    let previous: number | undefined;
    const frame = (now: number) => {
      handle = requestAnimationFrame(frame);
      latest.current(now, previous === undefined ? undefined : (now - previous) / 1000);
      previous = now;
    };
    const start = () => {
      if (handle || document.hidden) return;
      previous = undefined;
      handle = requestAnimationFrame(frame);
    };
    const stop = () => {
      if (handle) cancelAnimationFrame(handle);
      handle = 0;
    };
    const visibility = () => (document.hidden ? stop() : start());
    start();
    document.addEventListener("visibilitychange", visibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", visibility);
    };
  }, [running]);
}

export function useReducedMotion(): boolean {
  const [reduced] = useState(
    () =>
      typeof window !== "undefined" &&
      (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false),
  );
  return reduced;
}
