import { useRef, useState } from "react";

import { useFrameLoop } from "../useFrameLoop";
import { type StudyId, studyStyles } from "../styles";
import { clamp } from "./levels";
import type { LevelSlot } from "./levelSlot";
import {
  type StudyState,
  type StudyTuning,
  newStudyState,
  stepStudy,
  studyPillValues,
} from "./studySimulation";

const MIN_STEP_MS = 1000 / 30;

export function StudyDrawing({
  style,
  state,
  tuning,
}: {
  style: StudyId;
  state: StudyState;
  tuning: StudyTuning;
}) {
  const info = studyStyles.find((s) => s.id === style)!;
  let shapes: React.ReactNode[] = [];
  switch (style) {
    case "afterglow":
      shapes = state.afterglow.value.flatMap((v, s) => {
        const peak = Math.round(state.afterglow.peak[s]);
        return Array.from({ length: 7 }, (_, f) => {
          const opacity =
            f === 0 ? 0.35 : peak > 0 && f === peak ? 0.94 : f <= Math.floor(v) ? 0.72 : 0.055;
          return (
            <rect
              key={`${s}-${f}`}
              x={17.5 + 5.9 * s}
              y={29.5 - 4.3 * f}
              width={2.8}
              height={2.8}
              rx={0.8}
              opacity={opacity}
            />
          );
        });
      });
      break;
    case "pebble":
      shapes = state.pebble.map((v, s) => {
        const h = 6 + 22 * v;
        const w = (7 + 5 * v) * tuning.width;
        const top = 18 - h / 2 - 2 * v * Math.sin(state.glide + 0.65 * s);
        return (
          <rect
            key={s}
            x={27 + 15 * s - w / 2}
            y={top}
            width={w}
            height={h}
            rx={w / 2}
            opacity={0.65 + 0.35 * v}
          />
        );
      });
      break;
    case "mini":
      shapes = state.mini.value.flatMap((v, s) => {
        const peak = state.mini.peak[s];
        const x = 30 + 14 * s;
        const dots = Array.from({ length: 3 }, (_, f) => {
          const base = f === 0 ? 0.4 : 0.65 * clamp(3 * (v - f));
          return (
            <circle
              key={`${s}-${f}`}
              cx={x}
              cy={29 - 7.5 * f}
              r={3.05}
              opacity={base * clamp((peak - f - 0.8) / 0.2)}
            />
          );
        });
        dots.push(
          <circle
            key={`${s}-p`}
            cx={x}
            cy={29 - 7.5 * peak}
            r={3.05}
            opacity={0.5 + 0.5 * Math.min(1, 2 * peak)}
          />,
        );
        return dots;
      });
      break;
    case "ion":
      shapes = state.ion.flatMap((v, s) => {
        const x = 27 + 15 * s;
        const y = 25 - 18 * v;
        return [
          <circle key={`${s}-h`} cx={x} cy={y} r={2.7} opacity={0.7 + 0.3 * v} />,
          ...[0, 1].map((u) => (
            <circle
              key={`${s}-${u}`}
              cx={x}
              cy={y + (2 - u) * 4.2 * v * tuning.trail}
              r={1.7}
              opacity={Math.min(1, tuning.trail) * v * (u === 0 ? 0.09 : 0.25)}
            />
          )),
        ];
      });
      break;
    case "calm":
      shapes = state.calm.bars.map((v, s) => {
        const h = 4 + 24 * v ** 0.85;
        const w = 7 * tuning.width;
        return (
          <rect
            key={s}
            x={27 + 13 * s - w / 2}
            y={18 - h / 2}
            width={w}
            height={h}
            rx={w / 2}
            opacity={0.6 + 0.4 * v}
          />
        );
      });
      break;
  }
  return (
    <svg
      className="ov-graphic"
      viewBox="0 0 144 36"
      role="img"
      aria-label={`${info.name}: ${info.description}`}
      fill="#f5f5f5"
    >
      {shapes}
    </svg>
  );
}

export function StudyGraphic({
  style,
  slot,
  paused = false,
  tuning = studyPillValues[style],
}: {
  style: StudyId;
  slot: LevelSlot;
  paused?: boolean;
  tuning?: StudyTuning;
}) {
  const [state] = useState(newStudyState);
  const last = useRef<number | null>(null);
  const [, redraw] = useState(0);
  useFrameLoop((now) => {
    if (last.current !== null && now - last.current < MIN_STEP_MS) return;
    const dt = last.current === null ? 1 / 30 : Math.min(0.06, (now - last.current) / 1000);
    last.current = now;
    stepStudy(state, dt, slot.level, tuning);
    redraw((n) => n + 1);
  }, !paused);
  return <StudyDrawing style={style} state={state} tuning={tuning} />;
}
