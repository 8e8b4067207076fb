// Setup in progress, or a setup that did not finish, in place of the go control.
import type { VantorRun } from "./vantorController";
import type { OfflineStatus } from "./vantorModel";
import { setupPanel } from "./vantorPageModel";

export interface VantorSetupPanelProps {
  status: OfflineStatus;
  busy: boolean;
  run: VantorRun;
  onRemove: () => void;
}

export function VantorSetupPanel({ status, busy, run, onRemove }: VantorSetupPanelProps) {
  const panel = setupPanel(status);
  return (
    <div className={panel.failed ? "vantor-setup is-failed" : "vantor-setup"}>
      <div className="vantor-setup__head">
        <span role="status" className="vantor-setup__label">
          {panel.label}
        </span>
        <span className="vantor-setup__count">{panel.headRight}</span>
      </div>
      <div
        className={panel.indeterminate ? "vantor-setup__bar is-indeterminate" : "vantor-setup__bar"}
        role="progressbar"
        aria-label={panel.barLabel}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={panel.percent ?? undefined}
        aria-valuetext={panel.valueText}
      >
        <span className="vantor-setup__fill" style={{ width: `${panel.fillPercent}%` }} />
      </div>
      {panel.failed ? (
        <>
          <p className="vantor-setup__detail">{panel.offLine}</p>
          <p role="alert" className="vantor-setup__error">
            {panel.alert}
          </p>
        </>
      ) : (
        <p className="vantor-setup__detail">{panel.detail}</p>
      )}
      <div className="vantor-setup__actions">
        {panel.failed ? (
          <>
            {panel.retry && (
              <button
                type="button"
                className="vantor-button vantor-button--accent lg-squish"
                disabled={busy}
                onClick={() => panel.retry && void run("offline_start", panel.retry)}
              >
                Retry setup
              </button>
            )}
            <button
              type="button"
              className="vantor-button lg-squish"
              disabled={busy}
              onClick={onRemove}
            >
              Delete all models…
            </button>
          </>
        ) : (
          <button
            type="button"
            className="vantor-button lg-squish"
            disabled={busy}
            onClick={() => void run("offline_stop")}
          >
            {panel.stopLabel}
          </button>
        )}
      </div>
    </div>
  );
}
