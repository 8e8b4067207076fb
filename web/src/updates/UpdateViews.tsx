// The update prompts the windows place: the sidebar button, the checking indicator, the account
// menu entry, the settings row, the tray button and the tray's check row, and the overlay's drop.
import { type Ref, useEffect, useState } from "react";

import {
  NAV_FAILURE_SHOWN_MS,
  type UpdateCheckState,
  type UpdateOffer,
  installUpdate,
  runUpdateCheck,
  useReadyUpdate,
  useUpdateCheckState,
} from "./updateRoutines";
import "./updates.css";

const CANT_RESTART = "Can’t restart right now";
const UPDATING = "Updating…";
const CHECKING = "Checking…";
const UP_TO_DATE = "Up to date";
const COULDNT_CHECK = "Couldn’t check";

function DownloadIcon() {
  return (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M7 1.8v7.4M3.9 6.3 7 9.4l3.1-3.1M2.3 12.2h9.4" />
    </svg>
  );
}

export function RefreshIcon({ size = 18 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M19.5 10.5A7.6 7.6 0 0 0 5.8 7.2M4.5 3.8v3.9h3.9" />
      <path d="M4.5 13.5a7.6 7.6 0 0 0 13.7 3.3M19.5 20.2v-3.9h-3.9" />
    </svg>
  );
}

// Install state of one view. `clearAfterMs` clears a failure text that long after it changed.
function useInstall(clearAfterMs?: number) {
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState("");
  useEffect(() => {
    if (clearAfterMs === undefined || installError === "") return;
    const timer = setTimeout(() => setInstallError(""), clearAfterMs);
    return () => clearTimeout(timer);
  }, [installError, clearAfterMs]);
  const install = async () => {
    setInstalling(true);
    const failure = await installUpdate();
    setInstallError(failure);
    setInstalling(false);
  };
  return { installing, installError, install };
}

const checkNote = (check: UpdateCheckState): string =>
  check.checking
    ? CHECKING
    : check.result === "current"
      ? UP_TO_DATE
      : check.result === "error"
        ? COULDNT_CHECK
        : "";

export function NavUpdateButton() {
  const [ready] = useReadyUpdate();
  const { installing, installError, install } = useInstall(NAV_FAILURE_SHOWN_MS);
  if (!ready) return null;
  const label = installError ? CANT_RESTART : installing ? UPDATING : `Update to ${ready.version}`;
  return (
    <button
      type="button"
      className="nav-update-button"
      title={installError || "Installs the update and restarts Sondrel"}
      disabled={installing}
      onClick={() => void install()}
    >
      <DownloadIcon />
      <span className="nav-update-button__label">{label}</span>
    </button>
  );
}

export function TrayUpdateButton() {
  const [ready] = useReadyUpdate();
  const { installing, installError, install } = useInstall();
  if (!ready) return null;
  const left = installError ? CANT_RESTART : installing ? UPDATING : "Update and Restart";
  return (
    <button
      type="button"
      className="tray-update-button"
      title={installError || undefined}
      disabled={installing}
      onClick={() => void install()}
    >
      <span className="tray-update-button__text">{left}</span>
      <span className="tray-update-button__version">{ready.version}</span>
    </button>
  );
}

export function AccountMenuUpdateItem({ onClose }: { onClose: () => void }) {
  const [ready] = useReadyUpdate();
  const check = useUpdateCheckState();
  const note = checkNote(check) || ready?.version || "";
  return (
    <button
      type="button"
      role="menuitem"
      className="account-menu__item"
      title={check.result === "error" ? check.message : undefined}
      disabled={check.checking}
      onClick={() => {
        onClose();
        if (ready) void installUpdate();
        else runUpdateCheck();
      }}
    >
      <RefreshIcon />
      <span className="account-menu__label">
        {ready ? "Update and Restart" : "Check for updates"}
      </span>
      {note && <span className="update-menu-note">{note}</span>}
    </button>
  );
}

export function TrayUpdateCheckItem() {
  const [ready] = useReadyUpdate();
  const check = useUpdateCheckState();
  if (ready) return null;
  const value = checkNote(check);
  return (
    <button
      type="button"
      className="tray-row"
      title={check.result === "error" ? check.message : undefined}
      onClick={runUpdateCheck}
    >
      <span className="tray-row__text">Check for Updates…</span>
      {value && <span className="tray-row__value">{value}</span>}
    </button>
  );
}

export function settingsUpdatesDescription(
  ready: { version: string } | null,
  check: UpdateCheckState,
): string {
  if (ready) return `Version ${ready.version} is ready. Sondrel restarts to finish.`;
  if (check.checking) return CHECKING;
  if (check.result === "current") return "Sondrel is up to date.";
  return "Sondrel checks for updates on its own and downloads them in the background.";
}

export function SettingsUpdatesRow() {
  const [ready] = useReadyUpdate();
  const check = useUpdateCheckState();
  const { installing, installError, install } = useInstall();
  const error = installError || (check.result === "error" ? check.message : "");
  return (
    <div className="setting-row update-settings-row">
      <div className="setting-row__text">
        <div className="setting-row__title">Updates</div>
        <div className="setting-row__desc">{settingsUpdatesDescription(ready, check)}</div>
        {error && (
          <div className="update-settings-row__error" role="alert">
            {error}
          </div>
        )}
      </div>
      <div className="setting-row__control">
        {ready ? (
          // Kept disabled while the install runs: a second click would find the update
          // already taken and report "No update is ready." while it is being installed.
          <button
            type="button"
            className="main-button update-primary-button"
            disabled={installing}
            onClick={() => void install()}
          >
            Update and Restart
          </button>
        ) : (
          <button
            type="button"
            className="main-button"
            disabled={check.checking}
            onClick={runUpdateCheck}
          >
            Check for updates
          </button>
        )}
      </div>
    </div>
  );
}

export function UpdateCheckingIndicator() {
  const check = useUpdateCheckState();
  if (!check.checking) return null;
  return (
    <span
      className="update-checking-indicator"
      role="status"
      aria-label="Checking for updates"
      title="Checking for updates…"
    >
      <RefreshIcon size={16} />
    </span>
  );
}

// The overlay's offer, an action drop in the notch layout.
export function UpdateOfferDrop({ ref, offer }: { ref?: Ref<HTMLDivElement>; offer: UpdateOffer }) {
  return (
    <div ref={ref} className="ov-drop ov-drop--action ov-update-offer" role="status">
      <span>{offer.error || `Sondrel ${offer.version} is ready`}</span>
      <span className="ov-update-offer__buttons">
        <button type="button" className="ov-update-offer__later" onClick={offer.later}>
          Later
        </button>
        <button type="button" className="ov-update-offer__restart" onClick={offer.restart}>
          Update and Restart
        </button>
      </span>
    </div>
  );
}
