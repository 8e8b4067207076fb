// The small switch of the setting rows; the owner flips its state on change.
export interface SwitchProps {
  checked: boolean;
  onChange: () => void;
  disabled?: boolean;
  label?: string;
  labelledBy?: string;
  describedBy?: string;
  title?: string;
}

export function Switch({
  checked,
  onChange,
  disabled,
  label,
  labelledBy,
  describedBy,
  title,
}: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      title={title}
      disabled={disabled}
      className="sondrel-switch"
      data-on={checked || undefined}
      onClick={() => {
        if (!disabled) onChange();
      }}
    >
      <span className="sondrel-switch__knob" aria-hidden="true" />
    </button>
  );
}
