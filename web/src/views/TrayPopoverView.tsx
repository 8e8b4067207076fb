import { openSettingsWindow } from "../foundation/core/shell";
import { dragFromPress } from "../foundation/drag";
import { SETTING_DESCRIPTIONS } from "../foundation/settings/keys";
import { SwitchRow } from "../foundation/ui/SwitchRow";
import { useWindowAppearance } from "../foundation/useAppearance";
import { usePlatform } from "../foundation/usePlatform";
import { sendWindowEvent } from "../foundation/windowEvents";
import { VantorTraySection } from "../pages/vantor/VantorControls";
import { useVantorController } from "../pages/vantor/useVantorController";
import { TrayUpdateButton, TrayUpdateCheckItem } from "../updates/UpdateViews";

// The main window shows the Vantor page once it is open to hear the request.
function manageVantor() {
  openSettingsWindow()
    .then(() => sendWindowEvent("open-vantor-settings", null))
    .catch(() => {});
}

export function TrayPopoverView() {
  useWindowAppearance();
  usePlatform();
  const vantor = useVantorController();
  return (
    <main
      data-window-view="tray-popover"
      className="view view--tray window-glass"
      onMouseDown={(e) => dragFromPress(e.nativeEvent)}
    >
      <div className="view__content">
        <h1 className="tray-title">Sondrel</h1>
        <TrayUpdateButton />
        <VantorTraySection vantor={vantor} onManage={manageVantor} />
        <div className="sondrel-section__panel">
          <SwitchRow
            settingKey="soundEffects"
            window="tray-popover"
            code="B"
            title="Sound effects"
            description={SETTING_DESCRIPTIONS.soundEffects}
            initial
          />
          <SwitchRow
            settingKey="spokenCommands"
            window="tray-popover"
            code="B"
            title="Spoken commands"
            description={SETTING_DESCRIPTIONS.spokenCommands}
            initial
          />
        </div>
        <footer className="tray-footer">
          <TrayUpdateCheckItem />
        </footer>
      </div>
    </main>
  );
}
