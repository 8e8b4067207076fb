import { useEffect } from "react";

import { applyAppearance, isAppearanceKey, loadAppearance } from "./appearance";
import { syncNativeWindowChrome } from "./core/shell";
import { onSettingChanged } from "./core/shell";
import { fireAndForget } from "./errors";
import { subscription } from "./subscriptions";

// Loads and applies the look at mount and again whenever another window changes one of the
// appearance keys (the event's value is not used: the whole record is read again).
export function useWindowAppearance({ tintLayer = true, syncNative = false } = {}) {
  useEffect(() => {
    let live = true;
    const load = (first: boolean) =>
      loadAppearance()
        .then((appearance) => {
          if (!live) return;
          applyAppearance(appearance, { chromeTintLayer: tintLayer });
          if (first && syncNative) fireAndForget(syncNativeWindowChrome(appearance.chromeTheme));
        })
        .catch(() => {});
    load(true);
    const unsubscribe = subscription(
      onSettingChanged(({ key }) => {
        if (isAppearanceKey(key)) load(false);
      }),
    );
    return () => {
      live = false;
      unsubscribe();
    };
  }, [tintLayer, syncNative]);
}
