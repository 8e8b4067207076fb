import type { ReactNode } from "react";

export interface SettingRowProps {
  title: ReactNode;
  description?: ReactNode;
  className?: string;
  titleId?: string;
  descriptionId?: string;
  control?: ReactNode;
}

export function SettingRow({
  title,
  description,
  className,
  titleId,
  descriptionId,
  control,
}: SettingRowProps) {
  return (
    <div className={["setting-row", className].filter(Boolean).join(" ")}>
      <div className="setting-row__text">
        <div id={titleId} className="setting-row__title">
          {title}
        </div>
        {description !== undefined && (
          <div id={descriptionId} className="setting-row__desc">
            {description}
          </div>
        )}
      </div>
      {control !== undefined && <div className="setting-row__control">{control}</div>}
    </div>
  );
}
