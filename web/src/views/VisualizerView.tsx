import { useWindowAppearance } from "../foundation/useAppearance";
import { usePlatform } from "../foundation/usePlatform";
import { VisualizerWindow } from "../overlay/VisualizerWindow";

// The overlay has no tint layer of its own.
export function VisualizerView() {
  useWindowAppearance({ tintLayer: false });
  usePlatform();
  return <VisualizerWindow />;
}
