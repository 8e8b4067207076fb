// The main window's own state outside the page switch: the start-up load, the settings it keeps
// current, the input devices, the developer log and the document's focus mark.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { coreBridge } from "../../foundation/core/connection";
import {
  type InputDevices,
  listInputDevices,
  onStartRecording,
  onUsageSessionComplete,
} from "../../foundation/core/dictation";
import { type PlatformInfo, onDevLog, onSettingChanged } from "../../foundation/core/shell";
import { applyPlatformAttribute, loadPlatformInfo, pageGuess } from "../../foundation/platform";
import { subscription } from "../../foundation/subscriptions";
import { DEV_LOG_SCROLL_DELAY_MS, type DevLog, EMPTY_DEV_LOG, appendDevLog } from "./devLog";
import { startDevLogSession } from "./devLog";
import {
  type MainSettingKey,
  type MainSettings,
  defaultMainSettings,
  loadMainSettings,
  mainReadContext,
  settingChangeUpdate,
  settingsWrites,
} from "./mainSettings";

export const INPUT_DEVICES_FAILED_TEXT = "Failed to load input devices";
export const INITIAL_APP_VERSION = "0.0.0";

const EMPTY_DEVICES: InputDevices = { defaultDevice: null, devices: [] };

export interface InputDeviceState {
  list: InputDevices;
  loading: boolean;
  // The last load failed: only the system default is offered.
  failed: boolean;
}

// Asks the core for the devices; a failure shows none.
export async function fetchInputDevices(): Promise<{ list: InputDevices; failed: boolean }> {
  try {
    const reply = await listInputDevices();
    return {
      list: {
        defaultDevice: typeof reply?.defaultDevice === "string" ? reply.defaultDevice : null,
        devices: Array.isArray(reply?.devices)
          ? reply.devices.filter((d): d is string => typeof d === "string")
          : [],
      },
      failed: false,
    };
  } catch {
    console.error(INPUT_DEVICES_FAILED_TEXT);
    return { list: EMPTY_DEVICES, failed: true };
  }
}

export function useMainSettings() {
  const languageTag = typeof navigator === "undefined" ? "" : navigator.language;
  const [platform, setPlatform] = useState<PlatformInfo>(pageGuess);
  const [settings, setSettings] = useState<MainSettings>(() =>
    defaultMainSettings(mainReadContext(languageTag, pageGuess())),
  );
  const [loaded, setLoaded] = useState(false);
  const [appVersion, setAppVersion] = useState(INITIAL_APP_VERSION);
  const [devices, setDevices] = useState<InputDeviceState>({
    list: EMPTY_DEVICES,
    loading: false,
    failed: false,
  });
  const platformRef = useRef(platform);

  const reloadDevices = useCallback(async () => {
    setDevices((current) => ({ ...current, loading: true }));
    const { list, failed } = await fetchInputDevices();
    setDevices({ list, loading: false, failed });
  }, []);

  useEffect(() => {
    let live = true;
    (async () => {
      const info = await loadPlatformInfo(pageGuess());
      if (!live) return;
      platformRef.current = info;
      applyPlatformAttribute(info);
      setPlatform(info);
      try {
        const values = await loadMainSettings(mainReadContext(languageTag, info));
        if (live) setSettings(values);
      } catch {
        // The defaults stay on screen.
      }
      if (live) setLoaded(true);
      const version = await coreBridge()
        .getVersion()
        .catch(() => INITIAL_APP_VERSION);
      if (live) setAppVersion(version);
      if (live) await reloadDevices();
    })();
    return () => {
      live = false;
    };
  }, [languageTag, reloadDevices]);

  useEffect(
    () =>
      subscription(
        onSettingChanged(({ key, value }) => {
          const update = settingChangeUpdate(
            key,
            value,
            mainReadContext(languageTag, platformRef.current),
          );
          if (update) setSettings((current) => ({ ...current, [update.key]: update.value }));
        }),
      ),
    [languageTag],
  );

  const show = useCallback(<K extends MainSettingKey>(key: K, value: MainSettings[K]) => {
    setSettings((current) => ({ ...current, [key]: value }));
  }, []);
  // What the screen shows, for a failed write to go back to; kept outside React's state so the
  // write operations stay the same object between renders.
  const [shown] = useState(() => new Map<"settings", MainSettings>());
  useLayoutEffect(() => {
    shown.set("settings", settings);
  });
  const writes = useMemo(
    () => settingsWrites({ show, current: () => shown.get("settings") }),
    [show, shown],
  );

  return { platform, settings, loaded, appVersion, devices, reloadDevices, writes };
}

// The log lines, and the element the log scrolls to after each new line.
export function useDevLog(now: () => Date = () => new Date()) {
  const [log, setLog] = useState<DevLog>(EMPTY_DEV_LOG);
  const end = useRef<HTMLElement | null>(null);
  const clock = useRef(now);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const undoLog = subscription(
      onDevLog((text) => {
        setLog((current) => appendDevLog(current, String(text), clock.current()));
        const timer = setTimeout(() => {
          timers.delete(timer);
          end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
        }, DEV_LOG_SCROLL_DELAY_MS);
        timers.add(timer);
      }),
    );
    const undoStart = subscription(
      onStartRecording(() => setLog(startDevLogSession(clock.current()))),
    );
    return () => {
      undoLog();
      undoStart();
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);
  const markCopied = useCallback(() => setLog((current) => ({ ...current, copied: true })), []);
  return { log, end, markCopied };
}

// Grows by one with every finished dictation, so the Home statistics are fetched again.
export function useHomeRefreshCounter() {
  const [count, setCount] = useState(0);
  useEffect(() => subscription(onUsageSessionComplete(() => setCount((value) => value + 1))), []);
  return count;
}

// data-window-focus on the document element: "active" or "inactive", gone with the view.
export function useWindowFocusAttribute() {
  useEffect(() => {
    const root = document.documentElement;
    const mark = () => {
      root.dataset.windowFocus = document.hasFocus() ? "active" : "inactive";
    };
    const active = () => {
      root.dataset.windowFocus = "active";
    };
    const inactive = () => {
      root.dataset.windowFocus = "inactive";
    };
    mark();
    window.addEventListener("focus", active);
    window.addEventListener("blur", inactive);
    return () => {
      window.removeEventListener("focus", active);
      window.removeEventListener("blur", inactive);
      delete root.dataset.windowFocus;
    };
  }, []);
}
