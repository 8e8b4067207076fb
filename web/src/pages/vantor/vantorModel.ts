// What the Vantor views know without the core: the four packs, what each would type, the phase
// texts, the setup progress and the byte sizes, all read from one `OfflineStatus`.
import type { OfflinePhase, OfflineStatus, PackStatus } from "../../foundation/core/offline";

export type { OfflineStatus, PackStatus };

export interface VantorPack {
  id: string;
  name: string;
  description: string;
  models: string[];
  kind: "batch" | "direct";
  cleanup: string | null;
  minimumMemoryGiB: number;
  availableMemoryGiB: number;
  maxSeconds: number;
  tier: "Essential" | "Enhanced";
  speed: number;
  speedLabel: string;
  memory: number;
  memoryLabel: string;
  speechFile: string;
  projectorFile: string;
}

// The engine's own pipeline list, in slider order: a later pack is the "bigger" one.
export const vantorPackCatalog: readonly VantorPack[] = [
  {
    id: "essential-quick",
    name: "Quick",
    description: "Fast notes and replies, in your own words.",
    models: ["Qwen3-ASR 0.6B Q8 + Q8 audio projector"],
    kind: "batch",
    cleanup: null,
    minimumMemoryGiB: 8,
    availableMemoryGiB: 3,
    maxSeconds: 120,
    tier: "Essential",
    speed: 5,
    speedLabel: "Fastest",
    memory: 1,
    memoryLabel: "Light",
    speechFile: "speech-small",
    projectorFile: "projector-small",
  },
  {
    id: "essential-clear",
    name: "Clear",
    description: "Careful recognition. Your phrasing preserved.",
    models: ["Qwen3-ASR 1.7B Q8 + Q8 audio projector"],
    kind: "batch",
    cleanup: null,
    minimumMemoryGiB: 8,
    availableMemoryGiB: 4,
    maxSeconds: 120,
    tier: "Essential",
    speed: 4,
    speedLabel: "Very fast",
    memory: 2,
    memoryLabel: "Moderate",
    speechFile: "speech-large",
    projectorFile: "projector-large",
  },
  {
    id: "essential-natural",
    name: "Natural",
    description: "Everyday dictation with fewer fillers.",
    models: ["Voxtral Mini 3B 2507 Q4_K_M + Q8 audio projector"],
    kind: "direct",
    cleanup: null,
    minimumMemoryGiB: 16,
    availableMemoryGiB: 6,
    maxSeconds: 120,
    tier: "Essential",
    speed: 3,
    speedLabel: "Fast",
    memory: 3,
    memoryLabel: "Higher",
    speechFile: "audio-voxtral",
    projectorFile: "projector-voxtral",
  },
  {
    id: "enhanced-polished",
    name: "Polished",
    description: "Finished writing, even when you change your mind.",
    models: ["Qwen3-ASR 0.6B Q8 + Q8 audio projector", "Qwen3.5-4B Q5_K_M"],
    kind: "batch",
    cleanup: "text-qwen4-q5",
    minimumMemoryGiB: 16,
    availableMemoryGiB: 6,
    maxSeconds: 120,
    tier: "Enhanced",
    speed: 2,
    speedLabel: "More time",
    memory: 3,
    memoryLabel: "Higher",
    speechFile: "speech-small",
    projectorFile: "projector-small",
  },
];

export function findVantorPack(id: string | null | undefined): VantorPack | undefined {
  return vantorPackCatalog.find((pack) => pack.id === id);
}

export function vantorPackIndex(id: string | null | undefined): number {
  return vantorPackCatalog.findIndex((pack) => pack.id === id);
}

export const VANTOR_SPOKEN = "um call siobhan when i land at six, uh, no actually seven";

// The typed text in parts, so that a misheard word can be shown marked.
export interface VantorDemoPart {
  text: string;
  marked?: boolean;
}

export interface VantorDemo {
  meaning: string;
  typed: VantorDemoPart[];
}

export const vantorDemos: Record<string, VantorDemo> = {
  "essential-quick": {
    meaning: "Fastest. May miss unusual names.",
    typed: [
      { text: "Um, call " },
      { text: "Shivon", marked: true },
      { text: " when I land at six, uh, no actually seven." },
    ],
  },
  "essential-clear": {
    meaning: "Gets names right.",
    typed: [{ text: "Um, call Siobhan when I land at six, uh, no actually seven." }],
  },
  "essential-natural": {
    meaning: "Also takes out the ums.",
    typed: [{ text: "Call Siobhan when I land at six, no actually seven." }],
  },
  "enhanced-polished": {
    meaning: "Also fixes it when you change your mind.",
    typed: [{ text: "Call Siobhan when I land at seven." }],
  },
};

export const demoText = (demo: VantorDemo) => demo.typed.map((part) => part.text).join("");

export const vantorAbilities: readonly { label: string; from: string }[] = [
  { label: "Spells names right, like Siobhan", from: "essential-clear" },
  { label: "Takes out “um” and “uh”", from: "essential-natural" },
  { label: "Translation and Cues still work", from: "essential-natural" },
  { label: "Fixes “six, no seven” to just “seven”", from: "enhanced-polished" },
];

export function packHasAbility(packId: string, from: string): boolean {
  return vantorPackIndex(packId) >= vantorPackIndex(from);
}

export const initialOfflineStatus: OfflineStatus = {
  keepReady: false,
  dictation: false,
  phase: "off",
  pack: null,
  installed: null,
  downloadedBytes: 0,
  downloadBytes: 0,
  diskBytes: 0,
  memoryBytes: 0,
  totalMemoryBytes: 0,
  totalDiskBytes: 0,
  benchmarkMs: null,
  error: null,
  packs: [],
};

export const IN_PROGRESS_PHASES: readonly OfflinePhase[] = [
  "downloading",
  "verifying",
  "installing",
  "loading",
  "checking",
];

export function isInProgress(phase: string): boolean {
  return (IN_PROGRESS_PHASES as readonly string[]).includes(phase);
}

export const isOn = (status: OfflineStatus) => status.dictation && status.phase === "ready";

export const isMeetingsOnly = (status: OfflineStatus) =>
  !status.dictation && status.phase === "ready";

export function packStatusOf(status: OfflineStatus, id: string | null | undefined) {
  return id == null ? undefined : status.packs.find((pack) => pack.id === id);
}

export function canToggle(status: OfflineStatus): boolean {
  return packStatusOf(status, status.installed)?.eligible === true;
}

const PHASE_LABELS: Record<string, string> = {
  off: "Off",
  standby: "Off · Ready to start",
  downloading: "Downloading",
  verifying: "Verifying files",
  installing: "Installing",
  loading: "Getting ready",
  checking: "Checking speed",
  ready: "On",
  failed: "Needs attention",
};

export function vantorPhaseLabel(phase: string): string {
  return Object.hasOwn(PHASE_LABELS, phase) ? PHASE_LABELS[phase] : "Off";
}

export function formatVantorBytes(n: number): string {
  if (n >= 1e12) return `${(n / 1e12).toFixed(1)} TB`;
  if (n === 0) return "0 MB";
  if (n < 1e9) return `${Math.ceil(n / 1e6)} MB`;
  return `${(n / 1e9).toFixed(1)} GB`;
}

export const VANTOR_STEPS: readonly { label: string; phases: readonly string[] }[] = [
  { label: "Download & verify", phases: ["downloading", "verifying"] },
  { label: "Install", phases: ["installing"] },
  { label: "Loading AI models", phases: ["loading"] },
  { label: "Speed check", phases: ["checking"] },
  { label: "Ready", phases: ["ready"] },
];

export interface VantorSetupProgress {
  percent: number | null;
  label: string;
  detail: string;
  steps: readonly string[];
  currentStep: number;
}

const PROGRESS_TEXTS: Record<string, { label: string; detail: string }> = {
  verifying: { label: "Verifying AI files", detail: "Checking file integrity before continuing." },
  installing: { label: "Installing AI files", detail: "Unpacking the downloaded files." },
  loading: { label: "Loading local AI", detail: "Getting your on-device models ready." },
  checking: {
    label: "Checking performance",
    detail: "Warming up and running a real dictation speed check.",
  },
  ready: {
    label: "Ready for offline dictation",
    detail: "All checks passed. Ready for offline dictation.",
  },
  failed: {
    label: "Setup didn’t finish",
    detail: "Retry to continue setup, or remove the downloaded files.",
  },
};

export function vantorSetupProgress(status: OfflineStatus): VantorSetupProgress {
  const { phase, downloadedBytes, downloadBytes } = status;
  const counting = (phase === "downloading" || phase === "verifying") && downloadBytes > 0;
  const percent = counting
    ? Math.floor(Math.min(Math.max(downloadedBytes / downloadBytes, 0), 1) * 100)
    : null;
  let texts: { label: string; detail: string };
  if (phase === "downloading") {
    texts = {
      label: "Downloading AI models",
      detail:
        downloadBytes > 0
          ? `${formatVantorBytes(downloadedBytes)} of ${formatVantorBytes(downloadBytes)}`
          : "Connecting to the download server…",
    };
  } else {
    texts = Object.hasOwn(PROGRESS_TEXTS, phase)
      ? PROGRESS_TEXTS[phase]
      : { label: "Preparing Vantor", detail: "" };
  }
  return {
    percent,
    ...texts,
    steps: VANTOR_STEPS.map((step) => step.label),
    currentStep: VANTOR_STEPS.findIndex((step) => step.phases.includes(phase)),
  };
}

export function vantorSummary(status: OfflineStatus): string {
  if (status.phase === "ready") return "Ready for offline dictation.";
  if (isInProgress(status.phase)) return vantorSetupProgress(status).label;
  if (status.phase === "failed") return "Setup didn’t finish.";
  return `${vantorPhaseLabel(status.phase)}.`;
}
