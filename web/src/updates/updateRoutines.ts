// What every update prompt shares: the ready update, the window's manual check, the install
// call and the overlay's offer bookkeeping.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { coreBridge } from "../foundation/core/connection";
import { onStartRecording } from "../foundation/core/dictation";
import { onDictationPasted } from "../foundation/core/finishing";
import {
  type UpdateInfo,
  onUpdateReady,
  updateCheck,
  updateInstall,
  updateReady,
} from "../foundation/core/updates";
import { errorText } from "../foundation/errors";
import { LOCAL_KEYS, writeLocalJson } from "../foundation/settings/localStorage";
import { subscription } from "../foundation/subscriptions";

export const CHECK_RESULT_KEPT_MS = 10_000;
export const NAV_FAILURE_SHOWN_MS = 4_000;
export const OFFER_DELAY_MS = 1_200;
export const OFFER_VISIBLE_MS = 15_000;
export const OFFER_SPACING_SHOWN_MS = 14_400_000;
export const OFFER_SPACING_LATER_MS = 86_400_000;

// Each view holds its own copy; only "update-ready" changes it after the first answer.
export function useReadyUpdate(): [UpdateInfo | null, (update: UpdateInfo | null) => void] {
  const [ready, setReady] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    let mounted = true;
    updateReady().then(
      (update) => {
        if (mounted && update !== null && update !== undefined) setReady(update);
      },
      () => {},
    );
    const stop = subscription(onUpdateReady((update) => setReady(update ?? null)));
    return () => {
      mounted = false;
      stop();
    };
  }, []);
  return [ready, setReady];
}

export type UpdateCheckResult = "" | "current" | "error";

export interface UpdateCheckState {
  checking: boolean;
  result: UpdateCheckResult;
  message: string;
}

const IDLE: UpdateCheckState = { checking: false, result: "", message: "" };

// One per window: the views of a window share it, and different windows never do.
class WindowCheck {
  state: UpdateCheckState = IDLE;
  private readonly listeners = new Set<() => void>();
  private resetTimer: ReturnType<typeof setTimeout> | undefined;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(next: Partial<UpdateCheckState>) {
    this.state = { ...this.state, ...next };
    for (const listener of [...this.listeners]) listener();
  }

  async run() {
    if (this.state.checking) return;
    clearTimeout(this.resetTimer);
    this.resetTimer = undefined;
    this.set({ checking: true, result: "", message: "" });
    try {
      const pending = await updateCheck();
      // A found update reaches the views through "update-ready", not through this reply.
      if (pending !== null && pending !== undefined) {
        this.set({ checking: false, result: "", message: "" });
      } else {
        this.set({ checking: false, result: "current", message: "" });
      }
    } catch (failure) {
      this.set({ checking: false, result: "error", message: errorText(failure) });
    }
    this.resetTimer = setTimeout(() => {
      this.resetTimer = undefined;
      this.set({ result: "", message: "" });
    }, CHECK_RESULT_KEPT_MS);
  }
}

const windowChecks = new Map<string, WindowCheck>();

function windowCheck(): WindowCheck {
  const label = coreBridge().currentWindowLabel();
  let check = windowChecks.get(label);
  if (!check) {
    check = new WindowCheck();
    windowChecks.set(label, check);
  }
  return check;
}

export function runUpdateCheck(): void {
  void windowCheck().run();
}

export function useUpdateCheckState(): UpdateCheckState {
  const check = windowCheck();
  return useSyncExternalStore(check.subscribe, () => check.state);
}

// For tests: every window starts idle again.
export function forgetUpdateChecks() {
  windowChecks.clear();
}

// Empty when the install went ahead (the application then ends), otherwise why it did not.
export async function installUpdate(): Promise<string> {
  try {
    await updateInstall();
    return "";
  } catch (failure) {
    return errorText(failure);
  }
}

interface OfferRecord {
  version: string;
  nextAt: number;
}

export function isUpdateOfferDue(version: string, now = Date.now()): boolean {
  try {
    const text = globalThis.localStorage?.getItem(LOCAL_KEYS.updateOffer);
    if (text == null) return true;
    const record = JSON.parse(text) as Partial<OfferRecord> | null;
    if (!record || typeof record !== "object") return true;
    if (record.version !== version) return true;
    if (typeof record.nextAt !== "number" || !Number.isFinite(record.nextAt)) return true;
    return now >= record.nextAt;
  } catch {
    return true;
  }
}

// A record that cannot be kept only means the offer may come back sooner.
export function snoozeUpdateOffer(version: string, delay: number, now = Date.now()) {
  writeLocalJson(LOCAL_KEYS.updateOffer, { version, nextAt: now + delay });
}

export interface UpdateOffer {
  version: string;
  error: string;
  restart: () => void;
  later: () => void;
}

// The overlay's offer of a ready update right after a pasted dictation.
export function useUpdateOffer(enabled: boolean): UpdateOffer | null {
  const [ready] = useReadyUpdate();
  const version = ready?.version ?? null;
  // The offer belongs to one (enabled, version) pair; a change hides it.
  const [shown, setShown] = useState<{ key: string; error: string } | null>(null);
  const key = `${enabled}:${version ?? ""}`;
  const liveKey = useRef(key);

  useEffect(() => {
    liveKey.current = key;
    if (!enabled || version === null) return;
    let showTimer: ReturnType<typeof setTimeout> | undefined;
    let hideTimer: ReturnType<typeof setTimeout> | undefined;
    const hide = () => {
      clearTimeout(showTimer);
      clearTimeout(hideTimer);
      showTimer = hideTimer = undefined;
      setShown((current) => (current?.key === key ? null : current));
    };
    const stopPasted = subscription(
      onDictationPasted(() => {
        if (!isUpdateOfferDue(version)) return;
        clearTimeout(showTimer);
        showTimer = setTimeout(() => {
          showTimer = undefined;
          snoozeUpdateOffer(version, OFFER_SPACING_SHOWN_MS);
          setShown({ key, error: "" });
          clearTimeout(hideTimer);
          hideTimer = setTimeout(hide, OFFER_VISIBLE_MS);
        }, OFFER_DELAY_MS);
      }),
    );
    const stopRecording = subscription(onStartRecording(hide));
    return () => {
      stopPasted();
      stopRecording();
      hide();
    };
  }, [enabled, version, key]);

  if (!shown || shown.key !== key || version === null) return null;
  return {
    version,
    error: shown.error,
    restart: () => {
      void installUpdate().then((error) => {
        if (liveKey.current !== key) return;
        setShown((current) => (current?.key === key ? { key, error } : current));
      });
    },
    later: () => {
      snoozeUpdateOffer(version, OFFER_SPACING_LATER_MS);
      setShown(null);
    },
  };
}
