// Condition icons and the card's decoration, drawn by hand.
import type { Decoration, Phase, Sky } from "./weatherRules";

const SUN = "#FFD983";

function Cloud({
  fill,
  x = 0,
  y = 0,
  scale = 1,
}: {
  fill: string;
  x?: number;
  y?: number;
  scale?: number;
}) {
  return (
    <path
      transform={`translate(${x} ${y}) scale(${scale})`}
      d="M9 26h16a6 6 0 0 0 .6-12 8 8 0 0 0-15.3 2.2A5 5 0 0 0 9 26z"
      fill={fill}
    />
  );
}

function Sun({ cx, cy, r, rays }: { cx: number; cy: number; r: number; rays: boolean }) {
  return (
    <g>
      <circle cx={cx} cy={cy} r={r} fill={SUN} />
      {rays &&
        Array.from({ length: 8 }, (_, i) => {
          const a = (i * Math.PI) / 4;
          return (
            <line
              key={i}
              x1={cx + Math.cos(a) * (r + 3)}
              y1={cy + Math.sin(a) * (r + 3)}
              x2={cx + Math.cos(a) * (r + 6)}
              y2={cy + Math.sin(a) * (r + 6)}
              stroke={SUN}
              strokeWidth={2}
              strokeLinecap="round"
            />
          );
        })}
    </g>
  );
}

function Moon({ cx, cy, r }: { cx: number; cy: number; r: number }) {
  return (
    <path
      d={`M${cx + r * 0.2} ${cy - r} a${r} ${r} 0 1 0 ${r * 0.8} ${r * 1.6} a${r * 0.8} ${r * 0.8} 0 1 1 ${-r * 0.8} ${-r * 1.6}z`}
      fill="#EDE8FF"
    />
  );
}

export function WeatherIcon({
  sky,
  isDay,
  phase = null,
  size,
}: {
  sky: Sky;
  isDay: boolean;
  phase?: Phase;
  size: number;
}) {
  let body;
  if (phase) {
    const up = phase === "sunrise";
    body = (
      <g>
        <path d="M8 24a9 9 0 0 1 18 0z" fill={up ? SUN : "#FFC27A"} />
        <line
          x1={3}
          y1={24.5}
          x2={31}
          y2={24.5}
          stroke="white"
          strokeWidth={2}
          strokeLinecap="round"
        />
        <line x1={6} y1={15} x2={8.5} y2={17} stroke={SUN} strokeWidth={2} strokeLinecap="round" />
        <line
          x1={28}
          y1={15}
          x2={25.5}
          y2={17}
          stroke={SUN}
          strokeWidth={2}
          strokeLinecap="round"
        />
        <path
          d={up ? "M17 4v8M13.5 7.5L17 4l3.5 3.5" : "M17 4v8M13.5 8.5L17 12l3.5-3.5"}
          stroke="white"
          strokeWidth={2}
          fill="none"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </g>
    );
  } else if (sky === "clear") {
    body = isDay ? <Sun cx={17} cy={17} r={7} rays /> : <Moon cx={16} cy={17} r={9} />;
  } else if (sky === "partly") {
    body = (
      <g>
        {isDay ? <Sun cx={12} cy={12} r={5.5} rays={false} /> : <Moon cx={11} cy={12} r={6} />}
        <Cloud fill="white" x={1} y={3} />
      </g>
    );
  } else {
    const cloud = sky === "storm" ? "#E4E7F2" : isDay ? "white" : "#DCE0EC";
    body = (
      <g>
        <Cloud fill={cloud} y={-4} />
        {sky === "fog" && (
          <path d="M7 27h20M10 31h14" stroke="white" strokeWidth={2} strokeLinecap="round" />
        )}
        {sky === "rain" &&
          [11, 17, 23].map((x) => (
            <path
              key={x}
              d={`M${x} 26l-1.5 4`}
              stroke="#A9DBFF"
              strokeWidth={2}
              strokeLinecap="round"
            />
          ))}
        {sky === "snow" &&
          [11, 17, 23].map((x) => <circle key={x} cx={x} cy={28} r={1.6} fill="white" />)}
        {sky === "storm" && <path d="M18 21l-4 6h4l-2 5 6-7h-4l2-4z" fill={SUN} />}
      </g>
    );
  }
  return (
    <svg width={size} height={size} viewBox="0 0 34 34" aria-hidden="true" data-sky={sky}>
      {body}
    </svg>
  );
}

const STARS = [
  [40, 20, 1.2, 0.8],
  [78, 48, 0.7, 0.45],
  [112, 14, 0.9, 0.6],
  [146, 36, 0.6, 0.35],
  [170, 72, 1.1, 0.7],
  [198, 18, 0.8, 0.5],
  [222, 54, 1.0, 0.75],
  [248, 28, 0.6, 0.4],
  [92, 88, 0.9, 0.55],
  [134, 110, 0.7, 0.45],
  [236, 100, 1.2, 0.8],
] as const;

export function WeatherDecoration({ decoration }: { decoration: Decoration }) {
  if (!decoration) return null;
  return (
    <svg
      className="weather-card__decoration"
      width={262}
      height={150}
      viewBox="0 0 262 150"
      aria-hidden="true"
    >
      {decoration.kind === "streaks" &&
        Array.from({ length: 12 }, (_, i) => (
          <line
            key={i}
            x1={30 + i * 20}
            y1={(i % 3) * 22}
            x2={18 + i * 20}
            y2={(i % 3) * 22 + 40}
            stroke="white"
            strokeOpacity={0.13}
            strokeWidth={1.5}
            strokeLinecap="round"
          />
        ))}
      {decoration.kind === "dots" &&
        Array.from({ length: 10 }, (_, i) => (
          <circle
            key={i}
            cx={30 + i * 23}
            cy={18 + ((i * 37) % 100)}
            r={2.2}
            fill="white"
            opacity={0.5}
          />
        ))}
      {decoration.kind === "stars" &&
        STARS.filter((_, i) => i % decoration.every === 0).map(([cx, cy, r, opacity], i) => (
          <circle key={i} cx={cx} cy={cy} r={r} fill="white" opacity={opacity} />
        ))}
    </svg>
  );
}
