// The plain toggle of the settings dialog's appearance and developer rows.
export interface ToggleProps {
  active: boolean;
  onToggle: () => void;
  disabled?: boolean;
  label?: string;
  labelledBy?: string;
}

export function Toggle({ active, onToggle, disabled = false, label, labelledBy }: ToggleProps) {
  const classes = ["toggle-switch", active && "active", disabled && "disabled"].filter(Boolean);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={active}
      aria-label={label}
      aria-labelledby={labelledBy}
      aria-disabled={disabled || undefined}
      className={classes.join(" ")}
      onClick={() => {
        if (!disabled) onToggle();
      }}
    >
      <span className="toggle-switch__knob" aria-hidden="true" />
    </button>
  );
}
