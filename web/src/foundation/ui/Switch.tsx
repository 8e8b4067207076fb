// The two switch looks share one behaviour: a button with the switch role that announces its
// state and, unless disabled, calls the change handler (without a value: the owner flips its
// state). "row" is the small switch of the setting rows; "toggle" is the larger pill of the
// settings dialog's appearance and developer rows.
export type SwitchLook = "row" | "toggle";

export interface SwitchProps {
  checked: boolean;
  onChange: () => void;
  look?: SwitchLook;
  disabled?: boolean;
  label?: string;
  labelledBy?: string;
  describedBy?: string;
  title?: string;
  // Extra classes after the look's own, for a caller that places or tints its switch.
  className?: string;
}

export function Switch({
  checked,
  onChange,
  look = "row",
  disabled = false,
  label,
  labelledBy,
  describedBy,
  title,
  className,
}: SwitchProps) {
  const pill = look === "toggle";
  const base = pill ? "toggle-switch" : "sondrel-switch";
  const classes = [base, className, pill && checked && "active", pill && disabled && "disabled"];
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      title={title}
      // The row switch leaves the tab order while disabled; the pill stays focusable and only
      // says so, as its row may still explain why.
      disabled={pill ? undefined : disabled}
      aria-disabled={pill && disabled ? true : undefined}
      className={classes.filter(Boolean).join(" ")}
      data-on={!pill && checked ? true : undefined}
      onClick={() => {
        if (!disabled) onChange();
      }}
    >
      <span className={`${base}__knob`} aria-hidden="true" />
    </button>
  );
}
