import { useWindowAppearance } from "../foundation/useAppearance";
import { usePlatform } from "../foundation/usePlatform";

// The overlay has no tint layer of its own.
export function VisualizerView() {
  useWindowAppearance({ tintLayer: false });
  usePlatform();
  return <main data-window-view="visualizer" className="view view--visualizer" />;
}
