import { useEffect } from "react";

import { fireAndForget } from "../foundation/errors";
import { normalizeAtMainStart } from "../foundation/settings/store";
import { Section } from "../foundation/ui/Section";
import { PageHeader, pageHues } from "../foundation/ui/PageTitle";
import { SwitchRow } from "../foundation/ui/SwitchRow";
import { Icon } from "../foundation/ui/Icon";
import { useWindowAppearance } from "../foundation/useAppearance";
import { usePlatform } from "../foundation/usePlatform";
import { dragFromPress } from "../foundation/drag";

// The main window's shell until its pages arrive: a drag strip, a header and the switches that
// every window shares.
export function MainView() {
  useWindowAppearance({ syncNative: true });
  const platform = usePlatform();
  useEffect(() => {
    fireAndForget(normalizeAtMainStart(navigator.language));
  }, []);
  return (
    <main data-window-view="main" className="view view--main window-glass">
      <div
        className="drag-strip"
        onMouseDown={(e) => dragFromPress(e.nativeEvent, { honourNoDrag: true })}
      />
      <div className="view__content">
        <PageHeader
          title="Sondrel"
          hue={pageHues.lilac}
          icon={<Icon name="voice" className="page-title__svg" />}
          description={`Running on ${platform.displayName}.`}
        />
        <Section title="Dictation" subtitle="These switches are shared with the tray popover.">
          <SwitchRow
            settingKey="soundEffects"
            window="main"
            code="A"
            title="Sound effects"
            description="Play short audio cues when dictation starts and ends."
            initial
          />
          <SwitchRow
            settingKey="muteMusic"
            window="main"
            code="A"
            title="Pause media while dictating"
            initial={false}
          />
        </Section>
      </div>
    </main>
  );
}
