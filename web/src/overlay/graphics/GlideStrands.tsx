import { useId, useRef } from "react";

import { useFrameLoop } from "../useFrameLoop";
import type { LevelSlot } from "./levelSlot";
import {
  FLAT_PATH,
  GlideSimulation,
  type GlideTuning,
  STRAND_COUNT,
  glidePillValues,
} from "./glideSimulation";

const GRADIENT_A = [
  ["0", "#51e4c4"],
  ["0.23", "#4edfff"],
  ["0.48", "#8981ff"],
  ["0.74", "#f485d2"],
  ["1", "#ffd19b"],
];
const GRADIENT_B = [
  ["0", "#7b8dff"],
  ["0.27", "#bc8fff"],
  ["0.51", "#fb8edb"],
  ["0.76", "#ffb8a0"],
  ["1", "#ffe8b2"],
];

export function GlideStrands({
  slot,
  tuning = glidePillValues,
  actualSize = true,
  paused = false,
  frozenPaths,
}: {
  slot: LevelSlot;
  tuning?: GlideTuning;
  actualSize?: boolean;
  paused?: boolean;
  frozenPaths?: string[];
}) {
  const id = useId().replace(/:/g, "");
  const simulation = useRef<GlideSimulation | null>(null);
  const bloom = useRef<(SVGPathElement | null)[]>([]);
  const lines = useRef<(SVGPathElement | null)[]>([]);
  useFrameLoop((_now, elapsed) => {
    simulation.current ??= new GlideSimulation(tuning);
    const sim = simulation.current;
    sim.tuning = tuning;
    if (sim.advance(elapsed ?? 1 / 60, slot.level) === 0) return;
    for (let i = 0; i < STRAND_COUNT; i++) {
      const d = sim.path(i);
      bloom.current[i]?.setAttribute("d", d);
      lines.current[i]?.setAttribute("d", d);
    }
  }, !paused && !frozenPaths);
  const initial = (i: number) => frozenPaths?.[i] ?? FLAT_PATH;
  const join = tuning.sharpness > 0.5 ? "miter" : "round";
  const label = tuning.inPlace
    ? "Six colored strands bounce vertically with your voice and return to a gently moving dormant shape."
    : "Six colored strands carry your voice right to left and return to a gently moving dormant shape.";
  return (
    <svg
      className="ov-graphic"
      viewBox="0 0 360 72"
      preserveAspectRatio="none"
      role="img"
      aria-label={label}
    >
      <defs>
        {[GRADIENT_A, GRADIENT_B].map((stops, g) => (
          <linearGradient
            key={g}
            id={`${id}-g${g}`}
            gradientUnits="userSpaceOnUse"
            x1="0"
            x2="360"
            y1="0"
            y2="0"
          >
            {stops.map(([offset, color]) => (
              <stop key={offset} offset={offset} stopColor={color} />
            ))}
          </linearGradient>
        ))}
        <linearGradient id={`${id}-fade`} x1="0" x2="1" y1="0" y2="0">
          <stop offset="0" stopColor="#fff" stopOpacity="0" />
          <stop offset="0.1" stopColor="#fff" stopOpacity="1" />
          <stop offset="0.9" stopColor="#fff" stopOpacity="1" />
          <stop offset="1" stopColor="#fff" stopOpacity="0" />
        </linearGradient>
        <mask id={`${id}-mask`} maskUnits="userSpaceOnUse" x="0" y="0" width="360" height="72">
          <rect width="360" height="72" fill={`url(#${id}-fade)`} />
        </mask>
        <filter id={`${id}-bloom`} x="-10%" y="-50%" width="120%" height="200%">
          <feGaussianBlur stdDeviation="2" />
        </filter>
      </defs>
      <g
        mask={`url(#${id}-mask)`}
        fill="none"
        strokeLinecap="round"
        strokeLinejoin={join}
        strokeMiterlimit={3}
      >
        <g filter={`url(#${id}-bloom)`} opacity={0.16}>
          {Array.from({ length: STRAND_COUNT }, (_, j) => (
            <path
              key={j}
              ref={(el) => {
                bloom.current[j] = el;
              }}
              d={initial(j)}
              stroke={`url(#${id}-g${j % 2 === 1 ? 0 : 1})`}
              strokeWidth={4 * tuning.thickness}
            />
          ))}
        </g>
        {Array.from({ length: STRAND_COUNT }, (_, j) => (
          <path
            key={j}
            ref={(el) => {
              lines.current[j] = el;
            }}
            d={initial(j)}
            stroke={`url(#${id}-g${j % 2 === 1 ? 0 : 1})`}
            strokeWidth={tuning.thickness * (actualSize ? 1.8 : 1) * (1.65 - 0.2 * (j % 3))}
            opacity={0.88 - 0.1 * (j % 3)}
          />
        ))}
      </g>
    </svg>
  );
}
