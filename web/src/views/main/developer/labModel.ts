// The microphone style lab's pure parts: its sliders, the level of a block of samples, the
// choice of the saved microphone and the texts of its failures.
import { type StudyId, studyStyles } from "../../../overlay/styles";
import { type StudyTuning, studyDefaults } from "../../../overlay/graphics/studySimulation";

export type LabStyle = "cat" | "glide" | StudyId;

export interface LabGlide {
  speed: number;
  inPlace: boolean;
  bounceSpeed: number;
  riseMs: number;
  fallMs: number;
  sharpness: number;
  thickness: number;
  waveHeight: number;
}

export interface LabState {
  style: LabStyle;
  demoTyping: boolean;
  pace: number;
  tunings: Record<StudyId, StudyTuning>;
  glide: LabGlide;
  sensitivity: number;
}

export const initialLabState = (): LabState => ({
  style: "cat",
  demoTyping: true,
  pace: 3,
  tunings: structuredClone(studyDefaults),
  glide: {
    speed: 1,
    inPlace: true,
    bounceSpeed: 1,
    riseMs: 90,
    fallMs: 480,
    sharpness: 0,
    thickness: 1,
    waveHeight: 1,
  },
  sensitivity: 1,
});

export const LAB_STYLES: readonly [LabStyle, string][] = [
  ["cat", "Typing Cat"],
  ["glide", "Sondrel Glide"],
  ...studyStyles.map((s): [LabStyle, string] => [s.id, s.name]),
];

export const CAT_DESCRIPTION =
  "Five expressions, from relaxed to frantic, in a tropical pill, twice the usual actual size. Speech rhythm sets the pace; microphone volume adjusts automatically.";

export const isStudy = (style: LabStyle): style is StudyId =>
  studyStyles.some((s) => s.id === style);

export function labTitle(style: LabStyle): string {
  if (style === "cat") return "Typing Cat";
  return studyStyles.find((s) => s.id === style)?.name ?? "Sondrel Glide";
}

export function labDescription(style: LabStyle): string | null {
  if (style === "cat") return CAT_DESCRIPTION;
  return studyStyles.find((s) => s.id === style)?.description ?? null;
}

export interface LabSlider {
  id: string;
  label: string;
  min: number;
  max: number;
  step: number;
  hint?: string;
  value: number;
  output: (value: number) => string;
  // The state with this slider at `value`.
  apply: (state: LabState, value: number) => LabState;
}

const ms = (v: number) => `${Math.round(v)} ms`;
const times2 = (v: number) => `${v.toFixed(2)} ×`;
const x2 = (v: number) => `${v.toFixed(2)}×`;
const x1 = (v: number) => `${v.toFixed(1)}×`;
const percent = (v: number) => `${Math.round(v * 100)}%`;

function studySlider(
  state: LabState,
  style: StudyId,
  field: keyof StudyTuning,
  row: Omit<LabSlider, "value" | "apply" | "id">,
): LabSlider {
  return {
    ...row,
    id: field,
    value: state.tunings[style][field],
    // Only the shown study's tuning changes.
    apply: (s, value) => ({
      ...s,
      tunings: { ...s.tunings, [style]: { ...s.tunings[style], [field]: value } },
    }),
  };
}

function glideSlider(
  state: LabState,
  field: Exclude<keyof LabGlide, "inPlace">,
  row: Omit<LabSlider, "value" | "apply" | "id">,
): LabSlider {
  return {
    ...row,
    id: field,
    value: state.glide[field],
    apply: (s, value) => ({ ...s, glide: { ...s.glide, [field]: value } }),
  };
}

// The sliders the chosen style shows, in the lab's order.
export function labSliders(state: LabState): LabSlider[] {
  const { style } = state;
  const rows: LabSlider[] = [];
  if (style === "cat") {
    if (state.demoTyping) {
      rows.push({
        id: "pace",
        label: "Typing pace",
        min: 0,
        max: 8,
        step: 0.5,
        hint: "Relaxed → bright-eyed → focused → excited → frantic",
        value: state.pace,
        output: (v) => (v === 0 ? "Resting" : `${v} taps/sec`),
        apply: (s, value) => ({ ...s, pace: value }),
      });
    }
    return rows;
  }
  if (isStudy(style)) {
    rows.push(
      studySlider(state, style, "riseMs", {
        label: "Rise time",
        min: 10,
        max: 1000,
        step: 5,
        hint: "Lower = quicker expansion",
        output: ms,
      }),
      studySlider(state, style, "fallMs", {
        label: "Body fall time",
        min: 50,
        max: 3000,
        step: 10,
        hint: "Higher = slower contraction",
        output: ms,
      }),
      studySlider(state, style, "height", {
        label: "Response height",
        min: 0.25,
        max: 3,
        step: 0.05,
        output: times2,
      }),
    );
    if (style === "afterglow" || style === "mini") {
      rows.push(
        studySlider(state, style, "peakHoldMs", {
          label: "Peak hold",
          min: 0,
          max: 2000,
          step: 20,
          hint: "How long the top dots hover",
          output: ms,
        }),
        studySlider(state, style, "peakFallMs", {
          label: "Peak fall time",
          min: 100,
          max: 6000,
          step: 25,
          hint: "Time to descend the full height; higher = slower",
          output: ms,
        }),
      );
    }
    if (style === "pebble" || style === "calm") {
      rows.push(
        studySlider(state, style, "width", {
          label: style === "pebble" ? "Pebble width" : "Bar width",
          min: 0.5,
          max: style === "pebble" ? 1.15 : 1.6,
          step: 0.05,
          output: times2,
        }),
      );
    }
    if (style === "ion") {
      rows.push(
        studySlider(state, style, "trail", {
          label: "Trail length",
          min: 0,
          max: 2,
          step: 0.05,
          hint: "Zero removes the trails",
          output: times2,
        }),
      );
    }
    if (style === "calm") {
      rows.push(
        studySlider(state, style, "driftSpeed", {
          label: "Drift speed",
          min: 0.1,
          max: 3,
          step: 0.05,
          hint: "How fast speech moves from right to left",
          output: times2,
        }),
      );
    }
  } else {
    rows.push(
      state.glide.inPlace
        ? glideSlider(state, "bounceSpeed", {
            label: "Bounce speed",
            min: 0.25,
            max: 3,
            step: 0.05,
            output: x2,
          })
        : glideSlider(state, "speed", {
            label: "Glide speed",
            min: 0.4,
            max: 1.4,
            step: 0.1,
            output: x1,
          }),
      glideSlider(state, "thickness", {
        label: "Band thickness",
        min: 0.5,
        max: 4,
        step: 0.1,
        output: x1,
      }),
      glideSlider(state, "waveHeight", {
        label: "Wave height",
        min: 0.5,
        max: 3,
        step: 0.05,
        output: percent,
      }),
      glideSlider(state, "riseMs", {
        label: "Rise time",
        min: 20,
        max: 600,
        step: 10,
        hint: "Lower = quicker expansion",
        output: ms,
      }),
      glideSlider(state, "fallMs", {
        label: "Fall time",
        min: 100,
        max: 3000,
        step: 20,
        hint: "Higher = slower contraction",
        output: ms,
      }),
      glideSlider(state, "sharpness", {
        label: "Peak sharpness",
        min: 0,
        max: 1,
        step: 0.05,
        hint: "Rounded → angular",
        output: percent,
      }),
    );
  }
  rows.push({
    id: "sensitivity",
    label: "Mic sensitivity",
    min: 0.5,
    max: 10,
    step: 0.1,
    value: state.sensitivity,
    output: x1,
    apply: (s, value) => ({ ...s, sensitivity: value }),
  });
  return rows;
}

export const LEVEL_FLOOR = 0.0035;
export const LEVEL_CEILING = 0.035;

export function rootMeanSquare(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / samples.length);
}

export function labLevel(rms: number, sensitivity: number): number {
  const level = (rms * sensitivity - LEVEL_FLOOR) / (LEVEL_CEILING - LEVEL_FLOOR);
  return Math.min(1, Math.max(0, level));
}

export const MIC_OFF_TEXT = "Microphone off";
export const MIC_WAITING_TEXT = "Waiting for microphone…";
export const MIC_DISCONNECTED_TEXT = "The microphone disconnected. Reconnect it and try again.";
export const MIC_NO_ACCESS_TEXT =
  "Microphone access is unavailable in this window. Open the demo in the Sondrel app.";
export const MIC_DENIED_TEXT =
  "Microphone access was denied. Allow Sondrel microphone access, then try again.";

export const listeningText = (label: string) => `Listening · ${label || "Microphone"}`;
export const unavailableText = (name: string) =>
  `“${name}” is unavailable. Reconnect it or select System Default in General → Microphone.`;

export class DeviceUnavailable extends Error {
  constructor(name: string) {
    super(unavailableText(name));
  }
}

// The text shown for a failure to open the microphone.
export function micErrorText(failure: unknown): string {
  if (failure instanceof DeviceUnavailable) return failure.message;
  const name = (failure as { name?: unknown } | null)?.name;
  if (name === "NotAllowedError" || name === "SecurityError") return MIC_DENIED_TEXT;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// The audio input whose label is the saved name; none without a name.
export function chooseDevice(
  devices: readonly { kind: string; label: string; deviceId: string }[],
  name: string | null,
): { deviceId: string } | null {
  if (!name) return null;
  const found = devices.find((d) => d.kind === "audioinput" && d.label === name);
  if (!found) throw new DeviceUnavailable(name);
  return { deviceId: found.deviceId };
}

export const MIC_CONSTRAINTS = {
  channelCount: 1,
  echoCancellation: false,
  noiseSuppression: false,
  autoGainControl: false,
} as const;

export interface MediaAccess {
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  enumerateDevices?: () => Promise<MediaDeviceInfo[]>;
}

// Opens the microphone: the default first, then, for a saved device name, that device by its
// exact id when the first stream came from another one.
export async function openMicrophone(
  media: MediaAccess | undefined,
  deviceName: string | null,
): Promise<MediaStream> {
  if (!media?.getUserMedia) throw new Error(MIC_NO_ACCESS_TEXT);
  const first = await media.getUserMedia({ audio: { ...MIC_CONSTRAINTS } });
  if (!deviceName) return first;
  let chosen: { deviceId: string } | null;
  try {
    chosen = chooseDevice((await media.enumerateDevices?.()) ?? [], deviceName);
  } catch (failure) {
    first.getTracks().forEach((track) => track.stop());
    throw failure;
  }
  const current = first.getAudioTracks()[0]?.getSettings?.().deviceId;
  if (!chosen || current === chosen.deviceId) return first;
  first.getTracks().forEach((track) => track.stop());
  return media.getUserMedia({
    audio: { ...MIC_CONSTRAINTS, deviceId: { exact: chosen.deviceId } },
  });
}

export type StopCause = "off" | "hidden" | "left" | "ended";

// The error a stop leaves on screen; only a lost track is one.
export const stopError = (cause: StopCause): string | null =>
  cause === "ended" ? MIC_DISCONNECTED_TEXT : null;
