import { useEffect, useState } from "react";

import type { PlatformInfo } from "./core/shell";
import { applyPlatformAttribute, loadPlatformInfo, pageGuess } from "./platform";

// The guess first, the core's answer once it comes.
export function usePlatform(): PlatformInfo {
  const [info, setInfo] = useState(pageGuess);
  useEffect(() => {
    let live = true;
    loadPlatformInfo(pageGuess()).then((answer) => {
      if (!live) return;
      applyPlatformAttribute(answer);
      setInfo(answer);
    });
    return () => {
      live = false;
    };
  }, []);
  return info;
}
