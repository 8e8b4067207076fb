import { useEffect, useRef } from "react";

import { useFrameLoop } from "../useFrameLoop";
import { type LevelFrame, blendBarColor, syntheticFrame } from "./levels";
import { BAR_COUNT, STEP_MS, WaveformSimulation, barLook } from "./waveformSimulation";

type Colours = [string, string, string];

// A spring per bar for height, colour weight and opacity; integrated in small fixed steps.
const STIFFNESS = 560;
const DAMPING = 19;
const MASS = 0.24;
interface Spring {
  x: number;
  v: number;
}
function stepSpring(s: Spring, target: number, dt: number) {
  const n = Math.max(1, Math.ceil(dt / 0.004));
  const h = dt / n;
  for (let i = 0; i < n; i++) {
    const a = (-STIFFNESS * (s.x - target) - DAMPING * s.v) / MASS;
    s.v += a * h;
    s.x += s.v * h;
  }
}

function Bars({
  heights,
  colours,
  opacities,
}: {
  heights: number[];
  colours: string[];
  opacities: number[];
}) {
  return (
    <>
      {heights.map((h, b) => (
        <i
          key={b}
          className="ov-wave-bar"
          style={{ height: `${h * 100}%`, background: colours[b], opacity: opacities[b] }}
        />
      ))}
    </>
  );
}

export function WaveformBars({
  frame,
  syntheticWhenIdle,
  colours,
  paused = false,
  frameSource,
}: {
  frame: LevelFrame | null;
  frameSource?: (now: number) => LevelFrame | null;
  syntheticWhenIdle: boolean;
  colours: Colours;
  paused?: boolean;
}) {
  const row = useRef<HTMLDivElement>(null);
  const sim = useRef(new WaveformSimulation());
  const springs = useRef(Array.from({ length: BAR_COUNT }, () => ({ x: 0.08, v: 0 })));
  const last = useRef(-Infinity);
  const latest = useRef(frame);
  const seen = useRef(false);
  useEffect(() => {
    latest.current = frame;
  }, [frame]);
  useFrameLoop((now, elapsed) => {
    const current = frameSource ? frameSource(now) : latest.current;
    if (current) seen.current = true;
    if (!seen.current && syntheticWhenIdle) sim.current.applyFirstShape();
    if (now - last.current >= STEP_MS) {
      last.current = now;
      sim.current.step(current);
    }
    const bars = row.current?.children;
    if (!bars) return;
    const level = current?.level ?? 0;
    const transient = current?.transient ?? 0;
    for (let b = 0; b < BAR_COUNT; b++) {
      const look = barLook(b, sim.current.values[b], level, transient, colours);
      const spring = springs.current[b];
      stepSpring(spring, look.heightFraction, Math.min(0.06, elapsed ?? 1 / 60));
      const el = bars[b] as HTMLElement;
      el.style.height = `${Math.max(0, spring.x) * 100}%`;
      el.style.background = look.colour;
      el.style.opacity = String(look.opacity);
      el.style.boxShadow = transient > 0.2 && b % 4 === 0 ? `0 0 4px ${look.colour}` : "";
    }
    row.current!.style.filter =
      transient > 0.12
        ? `drop-shadow(0 0 ${4 + 10 * transient}px rgba(168, 85, 247, ${0.25 + 0.35 * transient}))`
        : "";
  }, !paused);
  const still = new Array(BAR_COUNT).fill(0).map((_, b) => barLook(b, 0, 0, 0, colours));
  return (
    <div ref={row} className="ov-wave" role="img" aria-label="Waveform">
      <Bars
        heights={still.map((l) => l.heightFraction)}
        colours={still.map((l) => l.colour)}
        opacities={still.map((l) => l.opacity)}
      />
    </div>
  );
}

export function WaveformBarsStill({ colours }: { colours: Colours }) {
  const looks = syntheticFrame(1).bands.map((band) => {
    const M = Math.min(1, band ** 0.58 * 1.14);
    const A = Math.min(1, Math.max(0.06, M));
    return {
      height: 0.08 + M * 0.84,
      colour: blendBarColor(A, ...colours),
      opacity: 0.55 + 0.45 * A,
    };
  });
  return (
    <div className="ov-wave" role="img" aria-label="Waveform">
      <Bars
        heights={looks.map((l) => l.height)}
        colours={looks.map((l) => l.colour)}
        opacities={looks.map((l) => l.opacity)}
      />
    </div>
  );
}

// Fed by the made-up voice at up to 30 frames a second.
export function WaveformBarsDemo({ colours }: { colours: Colours }) {
  const started = useRef<number | null>(null);
  const lastFrameAt = useRef(-Infinity);
  const frame = useRef<LevelFrame | null>(null);
  const source = (now: number) => {
    started.current ??= now;
    if (now - lastFrameAt.current >= 1000 / 30) {
      lastFrameAt.current = now;
      frame.current = syntheticFrame((now - started.current) / 1000);
    }
    return frame.current;
  };
  return (
    <WaveformBars frame={null} frameSource={source} syntheticWhenIdle={false} colours={colours} />
  );
}
