// The microphone style lab: a live graphic fed by the web view's microphone. Audio stays in the
// page: nothing is recorded, stored or sent.
import { type CSSProperties, useCallback, useEffect, useId, useRef, useState } from "react";

import { prefersReducedMotion } from "../../../foundation/motion";
import { GlideStrands } from "../../../overlay/graphics/GlideStrands";
import type { GlideTuning } from "../../../overlay/graphics/glideSimulation";
import { type LevelSlot, newLevelSlot, writeLevelSlot } from "../../../overlay/graphics/levelSlot";
import { StudyGraphic } from "../../../overlay/graphics/StudyGraphic";
import { studyDefaults } from "../../../overlay/graphics/studySimulation";
import { TypingCat } from "../../../overlay/graphics/TypingCat";
import {
  type LabState,
  type LabStyle,
  LAB_STYLES,
  MIC_OFF_TEXT,
  MIC_WAITING_TEXT,
  type StopCause,
  initialLabState,
  isStudy,
  labDescription,
  labLevel,
  labSliders,
  labTitle,
  listeningText,
  micErrorText,
  openMicrophone,
  rootMeanSquare,
  stopError,
} from "./labModel";

export const HIGH_PASS_HZ = 110;
export const FFT_SIZE = 1024;

interface Running {
  stream: MediaStream;
  context: AudioContext;
  frame: number;
}

// The microphone and its analyser; each display frame writes the level into `slot` and the
// meter's width, without re-rendering.
function useLabMicrophone(slot: LevelSlot, deviceName: string | null, sensitivity: number) {
  const meter = useRef<HTMLDivElement>(null);
  const [on, setOn] = useState(false);
  const [status, setStatus] = useState(MIC_OFF_TEXT);
  const [error, setError] = useState<string | null>(null);
  const running = useRef<Running | null>(null);
  // Bumped by every start and stop, so a start that finishes late does not revive the microphone.
  const attempt = useRef(0);
  const gain = useRef(sensitivity);
  useEffect(() => {
    gain.current = sensitivity;
  }, [sensitivity]);

  const stop = useCallback(
    (cause: StopCause) => {
      attempt.current++;
      const current = running.current;
      running.current = null;
      if (current) {
        cancelAnimationFrame(current.frame);
        current.stream.getTracks().forEach((track) => track.stop());
        void current.context.close().catch(() => {});
      }
      writeLevelSlot(slot, 0, 0, performance.now());
      if (meter.current) meter.current.style.width = "0%";
      setOn(false);
      setStatus(MIC_OFF_TEXT);
      const text = stopError(cause);
      if (text) setError(text);
    },
    [slot],
  );

  const start = useCallback(async () => {
    const mine = ++attempt.current;
    setError(null);
    setOn(true);
    setStatus(MIC_WAITING_TEXT);
    let stream: MediaStream | null = null;
    try {
      stream = await openMicrophone(navigator.mediaDevices, deviceName);
      if (mine !== attempt.current) {
        stream.getTracks().forEach((track) => track.stop());
        return;
      }
      const context = new AudioContext();
      const source = context.createMediaStreamSource(stream);
      const filter = context.createBiquadFilter();
      filter.type = "highpass";
      filter.frequency.value = HIGH_PASS_HZ;
      const analyser = context.createAnalyser();
      analyser.fftSize = FFT_SIZE;
      source.connect(filter);
      filter.connect(analyser);
      const samples = new Float32Array(FFT_SIZE);
      const track = stream.getAudioTracks()[0];
      track?.addEventListener("ended", () => {
        if (running.current?.stream === stream) stop("ended");
      });
      const current: Running = { stream, context, frame: 0 };
      const frame = (now: number) => {
        analyser.getFloatTimeDomainData(samples);
        const rms = rootMeanSquare(samples);
        const level = labLevel(rms, gain.current);
        writeLevelSlot(slot, level, rms, now);
        if (meter.current) meter.current.style.width = `${(level * 100).toFixed(1)}%`;
        current.frame = requestAnimationFrame(frame);
      };
      current.frame = requestAnimationFrame(frame);
      running.current = current;
      setStatus(listeningText(track?.label ?? ""));
    } catch (failure) {
      stream?.getTracks().forEach((track) => track.stop());
      if (mine !== attempt.current) return;
      setOn(false);
      setStatus(MIC_OFF_TEXT);
      setError(micErrorText(failure));
    }
  }, [deviceName, slot, stop]);

  useEffect(() => {
    const hidden = () => {
      if (document.hidden && running.current) stop("hidden");
    };
    const left = () => running.current && stop("left");
    document.addEventListener("visibilitychange", hidden);
    window.addEventListener("pagehide", left);
    return () => {
      document.removeEventListener("visibilitychange", hidden);
      window.removeEventListener("pagehide", left);
      if (running.current) stop("left");
    };
  }, [stop]);

  return { on, status, error, start, stop, meter };
}

const glideTuning = (glide: LabState["glide"]): GlideTuning => ({
  speed: glide.speed,
  thickness: glide.thickness,
  depth: glide.waveHeight,
  riseMs: glide.riseMs,
  fallMs: glide.fallMs,
  sharpness: glide.sharpness,
  inPlace: glide.inPlace,
  responseSpeed: glide.bounceSpeed,
});

function stageStyle(style: LabStyle, actualSize: boolean): CSSProperties {
  const cat = style === "cat";
  if (actualSize) {
    return {
      width: cat ? 200 : 100,
      aspectRatio: cat ? "10 / 3" : "3.333",
      padding: cat ? 0 : "3px 5px",
      background: cat ? "#cceee9" : "#000",
    };
  }
  return {
    width: 380,
    maxWidth: "100%",
    aspectRatio: cat ? "10 / 3" : "4.22",
    padding: cat ? 0 : "8px 18px",
    background: cat ? "#cceee9" : "#000",
  };
}

export function VisualizerLab({ inputDevice }: { inputDevice: string | null }) {
  const [state, setState] = useState<LabState>(initialLabState);
  const [actualSize, setActualSize] = useState(false);
  const [paused, setPaused] = useState(() =>
    typeof window === "undefined" ? false : prefersReducedMotion(),
  );
  const [slot] = useState(newLevelSlot);
  const {
    on: micOn,
    status: micStatus,
    error: micError,
    start: startMic,
    stop: stopMic,
    meter,
  } = useLabMicrophone(slot, inputDevice, state.sensitivity);
  const pickerId = useId();
  const { style } = state;
  const description = labDescription(style);

  let graphic;
  if (style === "cat") {
    graphic = (
      <TypingCat slot={slot} paused={paused} demoPace={state.demoTyping ? state.pace : undefined} />
    );
  } else if (style === "glide") {
    graphic = (
      <GlideStrands
        slot={slot}
        tuning={glideTuning(state.glide)}
        actualSize={actualSize}
        paused={paused}
      />
    );
  } else {
    graphic = (
      <StudyGraphic
        key={style}
        style={style}
        slot={slot}
        paused={paused}
        tuning={state.tunings[style]}
      />
    );
  }

  return (
    <section className="dev-card dev-lab" aria-label="Visualizer microphone demos">
      <div className="dev-card__head">
        <h3 className="dev-card__title">{labTitle(style)}</h3>
        <p className="dev-card__text">
          Live microphone test. Audio stays on this device; nothing is recorded or transcribed.
        </p>
      </div>
      <div className="dev-lab__picker">
        <label htmlFor={pickerId}>Visualizer style</label>
        <select
          id={pickerId}
          className="sd-select"
          value={style}
          onChange={(event) => setState((s) => ({ ...s, style: event.target.value as LabStyle }))}
        >
          {LAB_STYLES.map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
        {description && <p className="dev-card__text">{description}</p>}
      </div>
      <div className="dev-lab__stage-wrap">
        <div className="dev-lab__stage" data-style={style} style={stageStyle(style, actualSize)}>
          {graphic}
        </div>
      </div>
      <div className="dev-lab__controls">
        {style === "cat" && (
          <label className="dev-check">
            <input
              type="checkbox"
              checked={state.demoTyping}
              onChange={(event) => setState((s) => ({ ...s, demoTyping: event.target.checked }))}
            />{" "}
            Demo typing
          </label>
        )}
        <button
          type="button"
          className="sd-button"
          aria-pressed={micOn}
          onClick={() => {
            if (micOn) {
              stopMic("off");
              return;
            }
            if (style === "cat") setState((s) => ({ ...s, demoTyping: false }));
            void startMic();
          }}
        >
          {micOn ? "Stop microphone" : "Start microphone"}
        </button>
        <button type="button" className="sd-button" onClick={() => setPaused((p) => !p)}>
          {paused ? "Resume motion" : "Pause motion"}
        </button>
        <label className="dev-check">
          <input
            type="checkbox"
            checked={actualSize}
            onChange={(event) => setActualSize(event.target.checked)}
          />{" "}
          Actual size
        </label>
        {style === "glide" && (
          <label className="dev-check">
            <input
              type="checkbox"
              checked={state.glide.inPlace}
              onChange={(event) =>
                setState((s) => ({ ...s, glide: { ...s.glide, inPlace: event.target.checked } }))
              }
            />{" "}
            Animate in place
          </label>
        )}
        {isStudy(style) && (
          <button
            type="button"
            className="sd-button"
            onClick={() =>
              setState((s) => ({
                ...s,
                tunings: { ...s.tunings, [style]: { ...studyDefaults[style] } },
              }))
            }
          >
            Reset style
          </button>
        )}
      </div>
      <div className="dev-lab__input">
        <span role="status" className="dev-lab__status">
          {micStatus}
        </span>
        <div className="dev-lab__meter" aria-hidden="true">
          <div ref={meter} className="dev-lab__meter-fill" data-testid="lab-meter" />
        </div>
      </div>
      {micError && (
        <p role="alert" className="dev-card__error">
          {micError}
        </p>
      )}
      <div className="dev-lab__sliders">
        {labSliders(state).map((row) => (
          <LabSliderRow
            key={`${style}-${row.id}`}
            label={row.label}
            min={row.min}
            max={row.max}
            step={row.step}
            hint={row.hint}
            value={row.value}
            output={row.output(row.value)}
            onChange={(value) => setState((s) => row.apply(s, value))}
          />
        ))}
      </div>
    </section>
  );
}

function LabSliderRow({
  label,
  min,
  max,
  step,
  hint,
  value,
  output,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  hint?: string;
  value: number;
  output: string;
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <div className="dev-lab__slider">
      <div className="dev-lab__slider-head">
        <label htmlFor={id}>{label}</label>
        <output htmlFor={id}>{output}</output>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      {hint && <span className="dev-lab__hint">{hint}</span>}
    </div>
  );
}
