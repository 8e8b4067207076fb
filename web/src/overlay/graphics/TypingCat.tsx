import { useRef, useState } from "react";

import { useFrameLoop } from "../useFrameLoop";
import type { LevelSlot } from "./levelSlot";
import { type CatMood, TypingPace, nextMood } from "./typingPace";

const MOODS: CatMood[] = ["relaxed", "alert", "focused", "excited", "wild"];
const OUTLINE = "#292d2b";

// Eyes and mouth per mood, drawn on the cat's face (face centre at 0, 0).
function Expression({ mood }: { mood: CatMood }) {
  const eye = (x: number) => {
    switch (mood) {
      case "relaxed":
        return (
          <path
            d={`M${x - 5} -2q5 4 10 0`}
            stroke={OUTLINE}
            strokeWidth={2.2}
            fill="none"
            strokeLinecap="round"
          />
        );
      case "alert":
        return <circle cx={x} cy={-2} r={3.4} fill={OUTLINE} />;
      case "focused":
        return <rect x={x - 5} y={-4} width={10} height={4} rx={2} fill={OUTLINE} />;
      case "excited":
        return <circle cx={x} cy={-2} r={4.6} fill={OUTLINE} />;
      case "wild":
        return (
          <path
            d={`M${x - 5} -6l10 8M${x + 5} -6l-10 8`}
            stroke={OUTLINE}
            strokeWidth={2.4}
            strokeLinecap="round"
          />
        );
    }
  };
  const mouth =
    mood === "excited" || mood === "wild" ? (
      <ellipse
        cx={0}
        cy={9}
        rx={4}
        ry={mood === "wild" ? 4.5 : 3}
        fill="#c2546a"
        stroke={OUTLINE}
        strokeWidth={1.5}
      />
    ) : (
      <path
        d="M-4 8q4 3 4 0q0 3 4 0"
        stroke={OUTLINE}
        strokeWidth={1.6}
        fill="none"
        strokeLinecap="round"
      />
    );
  return (
    <g data-mood={mood}>
      {eye(-12)}
      {eye(12)}
      {mouth}
    </g>
  );
}

export function TypingCat({
  slot,
  paused = false,
  demoPace,
  thumbnail = false,
}: {
  slot: LevelSlot;
  paused?: boolean;
  demoPace?: number;
  thumbnail?: boolean;
}) {
  const still = paused || thumbnail;
  const pace = useRef(new TypingPace());
  const eased = useRef(0);
  const phase = useRef(0);
  // The mood changes a few times a minute and re-renders; paws and head move every frame by
  // writing their transforms directly.
  const [mood, setMood] = useState<CatMood>("relaxed");
  const head = useRef<SVGGElement>(null);
  const paws = useRef<(SVGGElement | null)[]>([]);
  useFrameLoop((now, elapsed) => {
    const dt = Math.min(0.05, elapsed ?? 1 / 60);
    const sound = now - slot.cat.time < 250 ? slot.cat.rms : 0;
    let d: number;
    if (demoPace !== undefined) {
      eased.current += (demoPace - eased.current) * (1 - Math.exp(-dt / 0.15));
      d = eased.current;
    } else {
      d = pace.current.step(sound, dt);
    }
    phase.current += Math.PI * d * dt;
    const moving = d > 0.08;
    const s = Math.sin(phase.current);
    const left = moving ? 13 * Math.max(0, s) : 0;
    const right = moving ? 13 * Math.max(0, -s) : 0;
    const bob = moving ? 1.5 * Math.sin(2 * phase.current) : 0;
    head.current?.setAttribute("transform", `translate(0 ${(-bob / 0.42).toFixed(2)})`);
    paws.current[0]?.setAttribute("transform", `translate(-38 ${(-left / 0.42).toFixed(2)})`);
    paws.current[1]?.setAttribute("transform", `translate(38 ${(-right / 0.42).toFixed(2)})`);
    setMood((old) => nextMood(old, d));
  }, !still);
  const shown = { mood: still ? ((thumbnail ? "alert" : "relaxed") as CatMood) : mood };
  return (
    <svg
      className="ov-graphic ov-cat"
      viewBox="0 0 360 90"
      preserveAspectRatio="xMidYMid slice"
      role="img"
      aria-label="Gray tuxedo cat typing inside a tropical pill, with five expressions that follow typing speed"
      data-mood={shown.mood}
    >
      <rect width="360" height="90" fill="#cceee9" />
      <circle cx="250" cy="26" r="8" fill="#ffcf79" />
      <rect y="52" width="360" height="20" fill="#80ceca" />
      <path
        d="M40 60q8-3 16 0M120 63q8-3 16 0M230 59q8-3 16 0M300 64q8-3 16 0"
        stroke="#e3f6ed"
        strokeWidth="2"
        fill="none"
        strokeLinecap="round"
      />
      <rect y="70" width="360" height="20" fill="#f3dfb3" />
      {[30, 330].map((x, i) => (
        <g
          key={x}
          transform={`translate(${x} 0) scale(${i ? -1 : 1} 1)`}
          stroke="#425e50"
          strokeWidth="1.5"
        >
          <path d="M0 78q4-30-2-52" fill="none" strokeWidth="4" />
          <path
            d="M-2 26q-18-6-28 6q14-2 28-6ZM-2 26q16-10 30-2q-16 0-30 2ZM-2 26q-6-16 4-22q0 12-4 22Z"
            fill="#62a882"
          />
        </g>
      ))}
      <g transform="translate(180 92) scale(0.42)">
        <g ref={head}>
          <path
            d="M-40 -110l10-30 18 20ZM40 -110l-10-30-18 20Z"
            fill="#8d949f"
            stroke={OUTLINE}
            strokeWidth="4"
            strokeLinejoin="round"
          />
          <ellipse
            cx="0"
            cy="-95"
            rx="48"
            ry="40"
            fill="#8d949f"
            stroke={OUTLINE}
            strokeWidth="4"
          />
          <ellipse cx="0" cy="-82" rx="30" ry="24" fill="#fffdf6" />
          <g transform="translate(0 -92) scale(1.3)">
            {MOODS.map((mood) => (
              <g key={mood} visibility={mood === shown.mood ? "visible" : "hidden"}>
                <Expression mood={mood} />
              </g>
            ))}
          </g>
        </g>
        <path d="M-55 -55q55-25 110 0v55h-110Z" fill="#8d949f" stroke={OUTLINE} strokeWidth="4" />
        <path d="M-22 -50q22-10 44 0v50h-44Z" fill="#fffdf6" />
        <rect
          x="-95"
          y="-34"
          width="190"
          height="34"
          rx="6"
          fill="#5b6270"
          stroke={OUTLINE}
          strokeWidth="4"
        />
        {Array.from({ length: 10 }, (_, k) => (
          <rect
            key={k}
            x={-86 + k * 17.6}
            y={-27}
            width={14}
            height={11}
            rx={2.5}
            fill={k % 2 ? "#e8e6df" : "#cfcbc1"}
          />
        ))}
        {[-1, 1].map((side, i) => (
          <g
            key={side}
            ref={(el) => {
              paws.current[i] = el;
            }}
            transform={`translate(${side * 38} 0)`}
          >
            <ellipse
              cx="0"
              cy="-36"
              rx="15"
              ry="11"
              fill="#fffdf6"
              stroke={OUTLINE}
              strokeWidth="4"
            />
          </g>
        ))}
      </g>
    </svg>
  );
}
