// A slider for pointer and keyboard. Dragging captures the pointer and reads the value from
// where it is on the track; the thumb grows while held and stretches with the pointer's speed.
import {
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  useEffect,
  useRef,
  useState,
} from "react";

import { prefersReducedMotion } from "../motion";
import "./workspace.css";

export interface SliderProps {
  value: number;
  max: number;
  onChange: (value: number) => void;
  label: string;
  valueText?: string;
  step?: number;
  className?: string;
}

const clamp = (value: number, max: number) => Math.min(Math.max(0, max), Math.max(0, value));

// The value under a pointer at clientX over a track.
export function valueAtPointer(
  clientX: number,
  track: { left: number; width: number },
  max: number,
): number {
  if (!(track.width > 0)) return 0;
  const fraction = Math.min(1, Math.max(0, (clientX - track.left) / track.width));
  return clamp(fraction * max, max);
}

// The value a key moves to, or null for a key the slider leaves alone.
export function valueAfterKey(key: string, value: number, max: number, step: number) {
  switch (key) {
    case "ArrowRight":
    case "ArrowUp":
      return clamp(value + step, max);
    case "ArrowLeft":
    case "ArrowDown":
      return clamp(value - step, max);
    case "PageUp":
      return clamp(value + 6 * step, max);
    case "PageDown":
      return clamp(value - 6 * step, max);
    case "Home":
      return 0;
    case "End":
      return clamp(max, max);
    default:
      return null;
  }
}

// How far the thumb stretches for a pointer moving at this speed.
export const stretchForSpeed = (pxPerMs: number) => Math.min(Math.abs(pxPerMs) * 0.18, 0.35);

const STRETCH_RESET_MS = 70;

export function Slider({
  value,
  max,
  onChange,
  label,
  valueText,
  step = 5,
  className,
}: SliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const last = useRef<{ x: number; t: number } | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [dragging, setDragging] = useState(false);
  const [stretch, setStretch] = useState(0);
  useEffect(() => () => clearTimeout(settle.current), []);

  const report = (clientX: number) => {
    const box = track.current?.getBoundingClientRect();
    if (box) onChange(valueAtPointer(clientX, box, max));
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.focus();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    last.current = { x: event.clientX, t: event.timeStamp };
    setDragging(true);
    report(event.clientX);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    report(event.clientX);
    const before = last.current;
    last.current = { x: event.clientX, t: event.timeStamp };
    if (!before || prefersReducedMotion()) return;
    const elapsed = Math.max(1, event.timeStamp - before.t);
    setStretch(stretchForSpeed((event.clientX - before.x) / elapsed));
    clearTimeout(settle.current);
    settle.current = setTimeout(() => setStretch(0), STRETCH_RESET_MS);
  };
  const end = () => {
    setDragging(false);
    setStretch(0);
    last.current = null;
  };

  const onKeyDown = (event: ReactKeyboardEvent) => {
    const next = valueAfterKey(event.key, value, max, step);
    if (next === null) return;
    event.preventDefault();
    if (next !== value) onChange(next);
  };

  const percent = max > 0 ? (clamp(value, max) / max) * 100 : 0;
  const grow = dragging ? 1.55 : 1;
  return (
    <div
      className={["ws-slider", className].filter(Boolean).join(" ")}
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={Math.round(value)}
      aria-valuetext={valueText}
      data-dragging={dragging ? "true" : undefined}
      style={{ "--ws-slider-fill": `${percent}%` } as CSSProperties}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
    >
      <div ref={track} className="ws-slider__track">
        <div className="ws-slider__fill" />
        <div
          className="ws-slider__thumb"
          style={{
            transform: `translate(-50%, -50%) scale(${grow * (1 + stretch)}, ${grow * (1 - stretch / 2)})`,
          }}
        />
      </div>
    </div>
  );
}
