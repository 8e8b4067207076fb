// Hotkeys and dictation capture.
import { call, on } from "./connection";
import type * as core from "./coreTypes.generated";

export type HotkeyRole = "dictation" | "command" | "translate";

export interface StartRecording {
  session_id: number;
  command: boolean;
  follow_up: boolean;
  translate_to: string | null;
}

export interface VisualizerFrame {
  sessionId: number;
  level: number;
  rms: number;
  bands: number[];
  centroid: number;
  transient: number;
}

export type SpeechRecovery = core.SpeechRecoveryNotice;
export type SessionStats = core.SessionStats;
export type HitRegion = core.VisualizerHitRegion;
export type InputDevices = core.InputDeviceList;
export type HotkeyConflict = core.HotkeyConflict;

export const copySpeechRecovery = (sessionId: number) =>
  call<null>("copy_speech_recovery", { sessionId });
export const panicResetOverlay = () => call<null>("panic_reset_overlay");
export const recordDictationMark = (name: string) => call<null>("record_dictation_mark", { name });
export const setVisualizerHitRegion = (region: HitRegion | null) =>
  call<null>("set_visualizer_hit_region", { region });
export const listInputDevices = () => call("list_input_devices");
export const detectHotkeyConflicts = (hotkeys: string[]) =>
  call("detect_hotkey_conflicts", { hotkeys });
export const handleFocusedWindowHotkey = (role: HotkeyRole, pressed: boolean) =>
  call<null>("handle_focused_window_hotkey", { role, pressed });

export const onSystemDidWake = (handler: () => void) => on("system-did-wake", () => handler());
export const onStartRecording = (handler: (event: StartRecording) => void) =>
  on("start-recording", handler);
export const onStopAndProcess = (handler: (event: { session_id: number }) => void) =>
  on("stop-and-process", handler);
export const onAudioVisualizerFrame = (handler: (frame: VisualizerFrame) => void) =>
  on("audio-visualizer-frame", handler);
export const onAudioDeviceWarning = (handler: (warning: core.AudioDeviceWarning) => void) =>
  on("audio-device-warning", handler);
export const onSpeechRecovery = (handler: (event: SpeechRecovery) => void) =>
  on("speech-recovery", handler);
export const onOverlayPanicReset = (handler: (event: { epoch: number }) => void) =>
  on("overlay-panic-reset", handler);
export const onUsageSessionComplete = (handler: (stats: SessionStats) => void) =>
  on("usage-session-complete", handler);
