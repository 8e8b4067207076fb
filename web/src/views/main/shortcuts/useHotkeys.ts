// The main window's side of the role hotkeys: the capture that records a new one, and the
// forwarder that presses a role when its hotkey reaches the focused window.
import { useCallback, useEffect, useState } from "react";

import { type HotkeyRole, handleFocusedWindowHotkey } from "../../../foundation/core/dictation";
import { isWindowsLike } from "../../../foundation/platform";
import { COULD_NOT_SAVE } from "../../../foundation/settings/useSetting";
import { HotkeyCapture, forwardFocusedHotkeys, resetEndsCapture } from "./hotkeyText";

export function useHotkeys({
  platform,
  fnAllowed,
  hotkeys,
  defaults,
  write,
}: {
  platform: string;
  fnAllowed: boolean;
  hotkeys: Record<HotkeyRole, string>;
  defaults: Record<HotkeyRole, string>;
  write: (role: HotkeyRole, text: string) => Promise<unknown>;
}) {
  const [capturing, setCapturing] = useState<HotkeyRole | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [capture] = useState(
    () =>
      new HotkeyCapture({
        write: () => {},
        alert: setAlert,
        changed: (role) => setCapturing(role),
      }),
  );
  useEffect(() => {
    capture.configure({
      fnAllowed,
      platform,
      write: (role, text) => {
        write(role, text).catch(() => setAlert(COULD_NOT_SAVE));
      },
    });
  }, [capture, fnAllowed, platform, write]);

  // While capturing, every key belongs to the capture: nothing else in the window sees it.
  useEffect(() => {
    if (capturing === null) return;
    const down = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      capture.keyDown(event);
    };
    const up = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      capture.keyUp();
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [capture, capturing]);
  useEffect(() => () => capture.cancel(), [capture]);

  const { dictation, command, translate } = hotkeys;
  useEffect(() => {
    if (!isWindowsLike(platform) || capturing !== null) return;
    return forwardFocusedHotkeys({
      hotkeys: { dictation, command, translate },
      send: handleFocusedWindowHotkey,
    });
  }, [platform, capturing, dictation, command, translate]);

  const change = useCallback(
    (role: HotkeyRole) => {
      setAlert(null);
      if (capture.capturing === role) capture.cancel();
      else capture.start(role);
    },
    [capture],
  );
  const reset = useCallback(
    (role: HotkeyRole) => {
      setAlert(null);
      if (resetEndsCapture(role)) capture.cancel();
      write(role, defaults[role]).catch(() => setAlert(COULD_NOT_SAVE));
    },
    [capture, defaults, write],
  );
  return { capturing, alert, change, reset };
}
