import { type PlatformInfo, getPlatformInfo as fetchPlatformInfo } from "./core/shell";

const DESKTOP_HOTKEYS = {
  dictation: "Control+Alt+Space",
  command: "Control+Alt+Shift+Space",
  translate: "Control+Shift+Space",
};

const DESKTOP_CAPABILITIES = {
  advancedHotkeys: true,
  fnHotkey: false,
  richClipboard: true,
  mediaControl: true,
  taskbarVisibility: true,
};

// What every view assumes until the core answers. Linux desktops behave like Windows here:
// the same hotkeys, the same capabilities, the same looks.
export function guessPlatform(userAgent: string, platformText = ""): PlatformInfo {
  const text = `${userAgent} ${platformText}`.toLowerCase();
  const linux = !text.includes("windows") && text.includes("linux");
  return {
    platform: linux ? "linux" : "windows",
    displayName: linux ? "Linux" : "Windows",
    defaultHotkeys: { ...DESKTOP_HOTKEYS },
    capabilities: { ...DESKTOP_CAPABILITIES },
  };
}

// The one place that decides which platforms take the Windows behaviour.
export function isWindowsLike(platform: string): boolean {
  return platform === "windows" || platform === "linux";
}

export function pageGuess(): PlatformInfo {
  if (typeof navigator === "undefined") return guessPlatform("");
  return guessPlatform(navigator.userAgent, navigator.platform);
}

export function applyPlatformAttribute(info: PlatformInfo, root = document.documentElement) {
  root.setAttribute("data-platform", info.platform);
}

// The window's one descriptor: the guess until the core has answered.
let descriptor: PlatformInfo | undefined;

export function getPlatformInfo(): PlatformInfo {
  descriptor ??= pageGuess();
  return descriptor;
}

// Asks the core, keeps its answer and marks the document; rejects when the core cannot answer,
// leaving the descriptor as it was.
export async function refreshPlatformInfo(root?: HTMLElement): Promise<PlatformInfo> {
  const info = await fetchPlatformInfo();
  if (!isPlatformInfo(info)) throw new Error("The core sent no platform descriptor.");
  descriptor = info;
  if (root ?? typeof document !== "undefined") applyPlatformAttribute(info, root);
  return info;
}

// The core's answer, or the current descriptor (by default the guess) when it cannot give one.
export async function loadPlatformInfo(
  guess: PlatformInfo = getPlatformInfo(),
): Promise<PlatformInfo> {
  try {
    return await refreshPlatformInfo();
  } catch {
    return descriptor ?? guess;
  }
}

function isPlatformInfo(value: unknown): value is PlatformInfo {
  if (typeof value !== "object" || value === null) return false;
  const info = value as Partial<PlatformInfo>;
  return (
    typeof info.platform === "string" &&
    typeof info.displayName === "string" &&
    typeof info.defaultHotkeys === "object" &&
    typeof info.capabilities === "object"
  );
}
