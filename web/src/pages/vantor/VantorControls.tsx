// The offline mode's small views: its switch (or the pulsing indicator while something runs),
// the tray popover's row and the sidebar entry.
import type { PointerEvent as ReactPointerEvent } from "react";

import { squishPress } from "../../foundation/motion";
import { Icon } from "../../foundation/ui/Icon";
import { Switch } from "../../foundation/ui/Switch";
import type { Vantor } from "./useVantorController";
import { canToggle, isInProgress, isOn, vantorSetupProgress, vantorSummary } from "./vantorModel";
import "./vantor.css";

export function activityText(vantor: Vantor): string {
  const { status, busy } = vantor;
  if (isInProgress(status.phase)) return vantorSetupProgress(status).label;
  if (busy) return "Applying Vantor changes";
  return vantorSetupProgress(status).label;
}

export function VantorActivity({ text, className }: { text: string; className?: string }) {
  return (
    <span
      role="status"
      aria-label={text}
      title={text}
      className={["vantor-activity", className].filter(Boolean).join(" ")}
    >
      <span className="vantor-activity__dot" aria-hidden="true" />
      <span className="vantor-activity__dot" aria-hidden="true" />
      <span className="vantor-activity__dot" aria-hidden="true" />
    </span>
  );
}

export function switchTooltip(vantor: Vantor): string {
  if (!canToggle(vantor.status)) return "Finish setup in Vantor settings first";
  return isOn(vantor.status) ? "Turn Vantor off" : "Turn Vantor on";
}

export function VantorSwitch({ vantor, className }: { vantor: Vantor; className?: string }) {
  const { status, busy, run } = vantor;
  if (busy || (isInProgress(status.phase) && status.dictation))
    return <VantorActivity text={activityText(vantor)} className={className} />;
  const on = isOn(status);
  const toggle = () => {
    const installed = status.installed;
    if (on) void run("offline_stop");
    else if (installed) void run("offline_start", { pack: installed, download: false });
  };
  return (
    <Switch
      look="toggle"
      checked={on}
      onChange={toggle}
      disabled={!canToggle(status)}
      label="Sondrel Vantor"
      title={switchTooltip(vantor)}
      className={className}
    />
  );
}

export function VantorTraySection({ vantor, onManage }: { vantor: Vantor; onManage: () => void }) {
  return (
    <div className="tray-section vantor-tray">
      <div className="tray-row">
        <button
          type="button"
          className="tray-row-text vantor-tray__label"
          title={`${vantorSummary(vantor.status)} Open Vantor settings.`}
          onClick={onManage}
        >
          Sondrel Vantor
        </button>
        <VantorSwitch vantor={vantor} className="toggle-switch--glass vantor-tray__switch" />
      </div>
    </div>
  );
}

export function VantorNavEntry({
  vantor,
  active,
  onManage,
}: {
  vantor: Vantor;
  active: boolean;
  onManage: () => void;
}) {
  const classes = [
    "nav-item",
    "vantor-nav",
    "lg-squish",
    active && "active",
    isOn(vantor.status) && "is-on",
  ];
  // The item squishes like the other sidebar items, but not for presses on its own switch.
  const press = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(".vantor-nav-switch")) return;
    const item = event.currentTarget;
    const glass = item.parentElement?.querySelector<HTMLElement>(
      ":scope > .nav-indicator .lg-glass",
    );
    squishPress(event.nativeEvent, item, active && glass ? [glass] : []);
  };
  return (
    <div
      className={classes.filter(Boolean).join(" ")}
      data-active={active ? "true" : undefined}
      onPointerDown={press}
    >
      <button
        type="button"
        className="vantor-nav-label"
        aria-current={active ? "page" : undefined}
        onClick={onManage}
      >
        <Icon name="plug" className="vantor-nav-icon" style={{ width: 22, height: 22 }} />
        <span className="main-nav__label">Vantor</span>
      </button>
      <VantorSwitch vantor={vantor} className="vantor-nav-switch" />
    </div>
  );
}
