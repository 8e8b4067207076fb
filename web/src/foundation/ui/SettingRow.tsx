import type { ReactNode } from "react";

import { InfoTooltip } from "./InfoTooltip";

// "panel" is the row of the main window's and tray's sections; "dialog" is the labelled row of
// the settings dialog, which alone takes a layout, a density and a disabled look.
export type SettingRowLook = "panel" | "dialog";

interface SettingRowCommon {
  title: ReactNode;
  description?: ReactNode;
  className?: string;
  titleId?: string;
  descriptionId?: string;
  // Shown at the start of the control column, before the control.
  tooltip?: string;
  control?: ReactNode;
}

export type SettingRowProps = SettingRowCommon &
  (
    | { look?: "panel" }
    | {
        look: "dialog";
        layout?: "row" | "stacked";
        density?: "normal" | "compact";
        disabled?: boolean;
      }
  );

const PARTS = {
  panel: {
    row: "setting-row",
    text: "setting-row__text",
    title: "setting-row__title",
    description: "setting-row__desc",
    control: "setting-row__control",
  },
  dialog: {
    row: "sd-row",
    text: "sd-row__text",
    title: "sd-row__label",
    description: "sd-row__desc",
    control: "sd-row__ctl",
  },
} as const;

// Text at the left, the control column at the right.
export function SettingRow(props: SettingRowProps) {
  const { title, description, className, titleId, descriptionId, tooltip, control } = props;
  const dialog = props.look === "dialog";
  const parts = PARTS[dialog ? "dialog" : "panel"];
  const modifiers = dialog
    ? [
        props.layout === "stacked" && "sd-row--stacked",
        props.density === "compact" && "sd-row--compact",
        props.disabled && "sd-row--disabled",
      ]
    : [];
  // The dialog's control column keeps its width even when empty, so its rows line up.
  const showControl = dialog || tooltip || control !== undefined;
  return (
    <div className={[parts.row, ...modifiers, className].filter(Boolean).join(" ")}>
      <div className={parts.text}>
        <div id={titleId} className={parts.title}>
          {title}
        </div>
        {description !== undefined && (
          <div id={descriptionId} className={parts.description}>
            {description}
          </div>
        )}
      </div>
      {showControl && (
        <div className={parts.control}>
          {tooltip && <InfoTooltip text={tooltip} />}
          {control}
        </div>
      )}
    </div>
  );
}
