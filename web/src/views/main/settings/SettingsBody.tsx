// The open section's body, built from the main window's state and write operations.
import type { ReactNode } from "react";

import type { AccountContextValue } from "../../../account/AccountSessionProvider";
import type { AccountIdentity } from "../accountIdentity";
import {
  DeveloperSection,
  type DeveloperLogProps,
  type useDeveloperView,
} from "../developer/DeveloperSection";
import type { useMainSettings } from "../mainWindowState";
import type { SettingsSectionId } from "../settingsSections";
import { ShortcutsSection } from "../shortcuts/ShortcutsSection";
import type { useHotkeys } from "../shortcuts/useHotkeys";
import { AppearanceSection } from "./AppearanceSection";
import {
  AboutSection,
  DetailsSection,
  GeneralSection,
  PrivacySection,
  SystemSection,
} from "./SettingsSections";

export interface SettingsBodyProps {
  section: SettingsSectionId;
  state: ReturnType<typeof useMainSettings>;
  identity: AccountIdentity;
  onAvatarFailed: (url: string) => void;
  account: AccountContextValue | null;
  hotkeys: ReturnType<typeof useHotkeys>;
  onOpenVantor: () => void;
  permissions: ReactNode;
  developerView: ReturnType<typeof useDeveloperView>;
  devLog: DeveloperLogProps;
}

export function SettingsBody({
  section,
  state,
  identity,
  onAvatarFailed,
  account,
  hotkeys,
  onOpenVantor,
  permissions,
  developerView,
  devLog,
}: SettingsBodyProps) {
  const { settings, writes, platform } = state;
  const common = { settings, writes, platform };
  switch (section) {
    case "general":
      return (
        <GeneralSection {...common} devices={state.devices} reloadDevices={state.reloadDevices} />
      );
    case "shortcuts":
      return (
        <ShortcutsSection
          platform={platform.platform}
          hotkeys={{
            dictation: String(settings.hotkey),
            command: String(settings.commandHotkey),
            translate: String(settings.translateHotkey),
          }}
          defaults={platform.defaultHotkeys}
          capturing={hotkeys.capturing}
          alert={hotkeys.alert}
          promotesWithSelection={settings.dictationPromotesWithSelection}
          onChange={hotkeys.change}
          onReset={hotkeys.reset}
          onPromotesWithSelection={(on) =>
            void writes.toggle("dictationPromotesWithSelection", on).catch(() => {})
          }
        />
      );
    case "appearance":
      return <AppearanceSection settings={settings} writes={writes} />;
    case "privacy":
      return <PrivacySection {...common} onOpenVantor={onOpenVantor} />;
    case "system":
      return <SystemSection {...common} permissions={permissions} />;
    case "details":
      return (
        <DetailsSection
          {...common}
          identity={identity}
          onAvatarFailed={onAvatarFailed}
          account={account}
        />
      );
    case "about":
      return <AboutSection version={state.appVersion} platform={platform} />;
    case "developer":
      return (
        <DeveloperSection
          settings={settings}
          writes={writes}
          view={developerView}
          devLog={devLog}
        />
      );
  }
}
