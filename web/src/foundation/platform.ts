import { type PlatformInfo, getPlatformInfo } from "./core/shell";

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

// The core's answer, or the guess when it cannot give one.
export async function loadPlatformInfo(guess: PlatformInfo = pageGuess()): Promise<PlatformInfo> {
  try {
    const info = await getPlatformInfo();
    return isPlatformInfo(info) ? info : guess;
  } catch {
    return guess;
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
