import type { ReactNode } from "react";

import { InfoTooltip } from "./InfoTooltip";

export interface SettingsRowProps {
  label: ReactNode;
  description?: ReactNode;
  tooltip?: string;
  children?: ReactNode;
  disabled?: boolean;
  layout?: "row" | "stacked";
  density?: "normal" | "compact";
}

// The settings dialog's labelled row: text at the left, tooltip and controls at the right.
export function SettingsRow({
  label,
  description,
  tooltip,
  children,
  disabled = false,
  layout = "row",
  density = "normal",
}: SettingsRowProps) {
  const classes = [
    "sd-row",
    layout === "stacked" && "sd-row--stacked",
    density === "compact" && "sd-row--compact",
    disabled && "sd-row--disabled",
  ].filter(Boolean);
  return (
    <div className={classes.join(" ")}>
      <div className="sd-row__text">
        <div className="sd-row__label">{label}</div>
        {description !== undefined && <div className="sd-row__desc">{description}</div>}
      </div>
      <div className="sd-row__ctl">
        {tooltip && <InfoTooltip text={tooltip} />}
        {children}
      </div>
    </div>
  );
}
