import { dragFromPress } from "../foundation/drag";
import { useWindowAppearance } from "../foundation/useAppearance";

export function RecorderView() {
  useWindowAppearance();
  return (
    <main
      data-window-view="recorder"
      className="view view--recorder window-glass"
      onMouseDown={(e) => dragFromPress(e.nativeEvent)}
    />
  );
}
