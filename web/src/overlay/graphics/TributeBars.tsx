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
            <rect x={5 + 5 * i} y={22 - 2 * h} width={4} height={2 * h} fill={`url(#${id}-bars)`} />
            {state.peak[i] >= 0.5 && (
              <rect
                x={5 + 5 * i}
                y={20.5 - 2 * state.peak[i]}
                width={4}
                height={1}
                fill="#d5d7c9"
              />
            )}
          </g>
        ))}
      </svg>
    );
  }
  const w = 80 / 64;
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
      {h.map((height, i) => {
        const x = 5 + w * i;
        const left = Math.min(height, h[i - 1] ?? 0);
        const right = Math.min(height, h[i + 1] ?? 0);
        const points = [
          [x, 22],
          [x, 22 - 2 * left],
          [x + 0.26 * w, 22 - 2 * height],
          [x + 0.74 * w, 22 - 2 * height],
          [x + w, 22 - 2 * right],
          [x + w, 22],
        ]
          .map(([px, py]) => `${px.toFixed(2)},${py.toFixed(2)}`)
          .join(" ");
        return <polygon key={i} points={points} fill={`url(#${id}-c${i})`} />;
      })}
      {showPeaks && (
        <polyline
          points={state.peak
            .map((p, i) => `${(5 + (i + 0.5) * w).toFixed(2)},${(20.5 - 2 * p).toFixed(2)}`)
            .join(" ")}
          fill="none"
          stroke="#d5d7c9"
          strokeWidth={0.65}
          strokeDasharray="1.1 1.3"
          opacity={0.85}
        />
      )}
    </svg>
  );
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
  const last = useRef<number | null>(null);
  const [, redraw] = useState(0);
  useFrameLoop((now) => {
    if (last.current !== null && now - last.current < MIN_STEP_MS) return;
    const dt = last.current === null ? 1 / 30 : Math.min(0.06, (now - last.current) / 1000);
    last.current = now;
    stepTribute(state, now / 1000, dt, slot.level);
    redraw((n) => n + 1);
  }, !still);
  return <TributeDrawing state={still ? stillTributeState(histogram) : state} />;
}
