import { useCallback, useEffect, useRef, useState } from "react";

import { onSettingChanged } from "../core/shell";
import type { ReadingWindow, SettingKey, WriteCode } from "./keys";
import { defaultReadContext, followsSettingChange, readSetting, writeSetting } from "./store";
import { keyInfo } from "./keys";
import { subscription } from "../subscriptions";

export const COULD_NOT_SAVE = "Couldn't save";

export interface SettingState<T> {
  value: T;
  loaded: boolean;
  // Shown on screen at once, then written with the key's sequence. When the write fails the
  // screen goes back to the value that is kept and `notice` says so.
  change: (next: T) => void;
  notice: string | null;
}

// One key of "settings.json" as a window shows it: read once on mount, followed on
// "setting-changed" (after the window's check), written with `code`.
export function useSetting<T>(
  key: SettingKey,
  window: ReadingWindow,
  code: Exclude<WriteCode, "K">,
  initial: T,
): SettingState<T> {
  const [value, setValue] = useState<T>(initial);
  const [loaded, setLoaded] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const kept = useRef<T>(initial);
  const writes = useRef(0);

  useEffect(() => {
    let live = true;
    const context = defaultReadContext(window);
    readSetting(key, context)
      .then((read) => {
        if (!live) return;
        kept.current = read as T;
        setValue(read as T);
      })
      .catch(() => {})
      .finally(() => live && setLoaded(true));
    const unsubscribe = subscription(
      onSettingChanged((change) => {
        if (!live || change.key !== key || !followsSettingChange(window, key, change.value)) return;
        const read = keyInfo(key).read(change.value, context) as T;
        kept.current = read;
        setValue(read);
      }),
    );
    return () => {
      live = false;
      unsubscribe();
    };
  }, [key, window]);

  const change = useCallback(
    (next: T) => {
      const previous = kept.current;
      const write = ++writes.current;
      setValue(next);
      setNotice(null);
      writeSetting(key, next, code).then(
        () => {
          kept.current = next;
        },
        () => {
          // Only the latest write decides what the control shows.
          if (write !== writes.current) return;
          setValue(previous);
          setNotice(COULD_NOT_SAVE);
        },
      );
    },
    [key, code],
  );

  return { value, loaded, change, notice };
}
