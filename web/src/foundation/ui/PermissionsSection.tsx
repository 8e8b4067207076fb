// The "Permissions" section of the settings: one row per thing dictation needs, with what it is
// for, what to do about it, and a way to ask again.
import type { PermissionStatus } from "../core/shell";
import {
  OPEN_SETTINGS_TEXT,
  WAITING_TEXT,
  isMissing,
  permissionsSubtitle,
  rowGlyph,
  rowGuidance,
  rowTexts,
  rowTone,
  statusText,
} from "../permissions";
import { Section } from "./Section";
import "./permissions.css";

export interface PermissionsSectionProps {
  platform: string;
  permissions: PermissionStatus[] | null;
  pendingId: string | null;
  onAdvance: (id: string) => void;
}

function Glyph({ row }: { row: PermissionStatus }) {
  const glyph = rowGlyph(row);
  return (
    <svg
      className="permission-glyph"
      data-glyph={glyph}
      width="18"
      height="18"
      viewBox="0 0 18 18"
      aria-hidden="true"
    >
      {glyph === "check" ? (
        <path d="M4 9.5l3.2 3L14 5.5" />
      ) : glyph === "circle" ? (
        <circle cx="9" cy="9" r="7" />
      ) : (
        <>
          <circle cx="9" cy="9" r="7" />
          <path d="M9 5v5M9 12.5v.5" />
        </>
      )}
    </svg>
  );
}

function Row({
  row,
  platform,
  pendingId,
  onAdvance,
}: {
  row: PermissionStatus;
  platform: string;
  pendingId: string | null;
  onAdvance: (id: string) => void;
}) {
  const { title, purpose } = rowTexts(row, platform);
  const guidance = rowGuidance(row, platform);
  const tone = rowTone(row);
  return (
    <li
      className="permission-row"
      data-permission={row.id}
      data-tone={tone}
      data-unavailable={row.status === "unavailable" ? "true" : undefined}
    >
      <Glyph row={row} />
      <div className="permission-row__texts">
        <span className="permission-row__title">{title}</span>
        <span className="permission-row__purpose">{purpose}</span>
        {guidance && <span className="permission-row__guidance">{guidance}</span>}
      </div>
      {row.status === "denied" ? (
        <button
          type="button"
          className={row.required ? "main-button main-button--primary" : "main-button"}
          aria-label={`${OPEN_SETTINGS_TEXT.replace(/…$/, "")} ${title}`}
          disabled={pendingId !== null}
          onClick={() => onAdvance(row.id)}
        >
          {pendingId === row.id ? WAITING_TEXT : OPEN_SETTINGS_TEXT}
        </button>
      ) : (
        <span className="permission-row__status" data-status={row.status}>
          {statusText(row.status)}
        </span>
      )}
    </li>
  );
}

export function PermissionsSection({
  platform,
  permissions,
  pendingId,
  onAdvance,
}: PermissionsSectionProps) {
  const subtitle = permissionsSubtitle(permissions);
  const warn = permissions !== null && permissions.some((row) => row.required && isMissing(row));
  if (permissions === null) {
    return (
      <Section title="Permissions" subtitle={subtitle} className="permissions-section">
        <div className="permission-row permission-row--placeholder" aria-busy="true" />
      </Section>
    );
  }
  const required = permissions.filter((row) => row.required);
  const optional = permissions.filter((row) => !row.required);
  const labelled = required.length > 0 && optional.length > 0;
  const group = (label: string, rows: PermissionStatus[]) =>
    rows.length > 0 && (
      <div className="permission-group" key={label}>
        {labelled && <h3 className="permission-group__label">{label}</h3>}
        <ul className="permission-rows">
          {rows.map((row) => (
            <Row
              key={row.id}
              row={row}
              platform={platform}
              pendingId={pendingId}
              onAdvance={onAdvance}
            />
          ))}
        </ul>
      </div>
    );
  return (
    <Section
      title="Permissions"
      subtitle={subtitle}
      subtitleTone={warn ? "warn" : undefined}
      className="permissions-section"
    >
      {group("Required", required)}
      {group("Optional", optional)}
    </Section>
  );
}
