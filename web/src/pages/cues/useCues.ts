// The main window's cues for its lifetime: loaded once and following changes from elsewhere.
import { useEffect, useState } from "react";

import { onSettingChanged } from "../../foundation/core/shell";
import { subscription } from "../../foundation/subscriptions";
import { CuesOperations, type CuesView } from "./cuesOperations";

export function useCues() {
  const [operations] = useState(() => new CuesOperations());
  const [view, setView] = useState<CuesView>(operations.view);
  useEffect(() => {
    const unsubscribe = operations.subscribe(setView);
    operations.loadSnippets().catch(() => {});
    const undo = subscription(
      onSettingChanged(({ key, value }) => void operations.settingChanged(key, value)),
    );
    return () => {
      unsubscribe();
      undo();
    };
  }, [operations]);
  return { view, operations };
}
