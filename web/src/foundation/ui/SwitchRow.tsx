import { useId } from "react";

import type { ReadingWindow, SettingKey, WriteCode } from "../settings/keys";
import { useSetting } from "../settings/useSetting";
import { SaveNotice } from "./SaveNotice";
import { SettingRow } from "./SettingRow";
import { Switch } from "./Switch";

export interface SwitchRowProps {
  settingKey: SettingKey;
  window: ReadingWindow;
  code: Exclude<WriteCode, "K">;
  title: string;
  description?: string;
  initial: boolean;
}

// A boolean key of the store as one switch row.
export function SwitchRow({
  settingKey,
  window,
  code,
  title,
  description,
  initial,
}: SwitchRowProps) {
  const setting = useSetting<boolean>(settingKey, window, code, initial);
  const titleId = useId();
  const descriptionId = useId();
  return (
    <SettingRow
      title={title}
      titleId={titleId}
      description={description}
      descriptionId={description ? descriptionId : undefined}
      control={
        <>
          <SaveNotice text={setting.notice} />
          <Switch
            checked={setting.value}
            labelledBy={titleId}
            describedBy={description ? descriptionId : undefined}
            disabled={!setting.loaded}
            onChange={() => setting.change(!setting.value)}
          />
        </>
      }
    />
  );
}
