import { useId, useRef, useState } from "react";

import { useFrameLoop } from "../useFrameLoop";
import type { LevelSlot } from "./levelSlot";
import {
  type TributeState,
  newTributeState,
  stepTribute,
  stillTributeState,
} from "./tributeSimulation";

const MIN_STEP_MS = 1000 / 30;

export function TributeDrawing({ state }: { state: TributeState }) {
  const id = useId().replace(/:/g, "");
  const floor = Array.from({ length: 32 }, (_, i) => (
    <circle key={i} cx={5.75 + 2.5 * i} cy={23} r={0.6} fill={i % 2 ? "#65b9e8" : "#176291"} />
  ));
  if (!state.histogram) {
    return (
      <svg
        className="ov-graphic"
        viewBox="0 0 90 24"
        role="img"
        aria-label="Winamp Tribute 1: retro spectrum bars with falling peaks"
      >
        <defs>
          <linearGradient
            id={`${id}-bars`}
            gradientUnits="userSpaceOnUse"
            x1="0"
            x2="0"
            y1="22"
            y2="4"
          >
            <stop offset="0" stopColor="#159400" />
            <stop offset="0.25" stopColor="#4bd800" />
            <stop offset="0.45" stopColor="#ebd629" />
            <stop offset="0.6" stopColor="#ee8733" />
            <stop offset="0.75" stopColor="#ef4939" />
          </linearGradient>
        </defs>
        {floor}
        {state.height.map((h, i) => (
          <g key={i}>
            <rect
              data-bar=""
              x={5 + 5 * i}
              y={22 - 2 * h}
              width={4}
              height={2 * h}
              fill={`url(#${id}-bars)`}
            />
            <rect
              data-cap=""
              visibility={state.peak[i] >= 0.5 ? "visible" : "hidden"}
              x={5 + 5 * i}
              y={20.5 - 2 * state.peak[i]}
              width={4}
              height={1}
              fill="#d5d7c9"
            />
          </g>
        ))}
      </svg>
    );
  }
  const h = state.height;
  const showPeaks = state.peak.some((p) => p >= 0.5);
  return (
    <svg
      className="ov-graphic"
      viewBox="0 0 90 24"
      role="img"
      aria-label="Winamp Tribute 2: retro histogram with falling peaks"
    >
      <defs>
        {h.map((height, i) => (
          <linearGradient
            key={i}
            id={`${id}-c${i}`}
            gradientUnits="userSpaceOnUse"
            x1="0"
            x2="0"
            y1={22 - 2 * height}
            y2={34 - 2 * height}
          >
            <stop offset="0" stopColor="#ed421e" />
            <stop offset="0.16" stopColor="#ed421e" />
            <stop offset="0.4" stopColor="#f08d15" />
            <stop offset="0.65" stopColor="#ebe826" />
            <stop offset="1" stopColor="#29cb0c" />
          </linearGradient>
        ))}
      </defs>
      {floor}
      {h.map((_, i) => (
        <polygon key={i} points={histogramPoints(h, i)} fill={`url(#${id}-c${i})`} />
      ))}
      <polyline
        visibility={showPeaks ? "visible" : "hidden"}
        points={peakLinePoints(state.peak)}
        fill="none"
        stroke="#d5d7c9"
        strokeWidth={0.65}
        strokeDasharray="1.1 1.3"
        opacity={0.85}
      />
    </svg>
  );
}

const HISTOGRAM_W = 80 / 64;

export function histogramPoints(h: readonly number[], i: number): string {
  const w = HISTOGRAM_W;
  const x = 5 + w * i;
  const height = h[i];
  const left = Math.min(height, h[i - 1] ?? 0);
  const right = Math.min(height, h[i + 1] ?? 0);
  return [
    [x, 22],
    [x, 22 - 2 * left],
    [x + 0.26 * w, 22 - 2 * height],
    [x + 0.74 * w, 22 - 2 * height],
    [x + w, 22 - 2 * right],
    [x + w, 22],
  ]
    .map(([px, py]) => `${px.toFixed(2)},${py.toFixed(2)}`)
    .join(" ");
}

export const peakLinePoints = (peak: readonly number[]) =>
  peak
    .map((p, i) => `${(5 + (i + 0.5) * HISTOGRAM_W).toFixed(2)},${(20.5 - 2 * p).toFixed(2)}`)
    .join(" ");

// Writes a stepped state into the drawing that TributeDrawing made, without React: the
// histogram has 64 columns, each with its own gradient, stepped 30 times a second.
function paintTribute(svg: SVGSVGElement, state: TributeState) {
  const h = state.height;
  if (state.histogram) {
    const polygons = svg.querySelectorAll("polygon");
    const gradients = svg.querySelectorAll("linearGradient");
    for (let i = 0; i < h.length; i++) {
      polygons[i]?.setAttribute("points", histogramPoints(h, i));
      gradients[i]?.setAttribute("y1", String(22 - 2 * h[i]));
      gradients[i]?.setAttribute("y2", String(34 - 2 * h[i]));
    }
    const line = svg.querySelector("polyline");
    line?.setAttribute("points", peakLinePoints(state.peak));
    line?.setAttribute("visibility", state.peak.some((p) => p >= 0.5) ? "visible" : "hidden");
    return;
  }
  const bars = svg.querySelectorAll("[data-bar]");
  const caps = svg.querySelectorAll("[data-cap]");
  for (let i = 0; i < h.length; i++) {
    bars[i]?.setAttribute("y", String(22 - 2 * h[i]));
    bars[i]?.setAttribute("height", String(2 * h[i]));
    caps[i]?.setAttribute("y", String(20.5 - 2 * state.peak[i]));
    caps[i]?.setAttribute("visibility", state.peak[i] >= 0.5 ? "visible" : "hidden");
  }
}

export function TributeBars({
  slot,
  paused = false,
  thumbnail = false,
  histogram,
}: {
  slot: LevelSlot;
  paused?: boolean;
  thumbnail?: boolean;
  histogram: boolean;
}) {
  const still = paused || thumbnail;
  const [state] = useState(() => newTributeState(histogram));
  const holder = useRef<HTMLDivElement>(null);
  const last = useRef<number | null>(null);
  useFrameLoop((now) => {
    if (last.current !== null && now - last.current < MIN_STEP_MS) return;
    const dt = last.current === null ? 1 / 30 : Math.min(0.06, (now - last.current) / 1000);
    last.current = now;
    stepTribute(state, now / 1000, dt, slot.level);
    const svg = holder.current?.querySelector("svg");
    if (svg) paintTribute(svg, state);
  }, !still);
  return (
    <div ref={holder} className="ov-graphic">
      <TributeDrawing state={still ? stillTributeState(histogram) : newTributeState(histogram)} />
    </div>
  );
}
