import { useEffect, useState } from "react";

import { coreBridge } from "./foundation/core/connection";
import { type WindowView, windowViewFor } from "./windowView";
import { MainView } from "./views/MainView";
import { RecorderView } from "./views/RecorderView";
import { TrayPopoverView } from "./views/TrayPopoverView";
import { VisualizerView } from "./views/VisualizerView";

// Nothing until the window's label is known, then that window's view for the life of the page.
export function WindowRoot() {
  const [view, setView] = useState<WindowView | null>(null);

  useEffect(() => {
    // Deliberately after mounting: the first render shows nothing.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setView(windowViewFor(coreBridge().currentWindowLabel()));
  }, []);

  switch (view) {
    case null:
      return null;
    case "visualizer":
      return <VisualizerView />;
    case "tray-popover":
      return <TrayPopoverView />;
    case "recorder":
      return <RecorderView />;
    case "main":
      return <MainView />;
  }
}
