import { colord } from "colord";
import { useId, useState, type CSSProperties, type ReactNode } from "react";

import { ColorSwatchButton, swatchColor } from "./colorControls";

// Rows of the pill and bubble theme editor: small, dense controls that each report one value.

export interface InspectorGroupProps {
  title: string;
  wide?: boolean;
  children?: ReactNode;
}

export function InspectorGroup({ title, wide, children }: InspectorGroupProps) {
  const heading = useId();
  return (
    <section
      className="theme-inspector__group"
      aria-labelledby={heading}
      data-wide={wide || undefined}
    >
      <h3 id={heading} className="theme-inspector__heading">
        {title}
      </h3>
      <div className="theme-inspector__rows">{children}</div>
    </section>
  );
}

// What the hex field shows for a colour: no "#", upper case.
export const hexFieldText = (hex: string) => hex.replace(/^#/, "").toUpperCase().slice(0, 7);

export interface InspectorHexFieldProps {
  label: string;
  hex: string;
  onCommit: (hex: string) => void;
}

export function InspectorHexField({ label, hex, onCommit }: InspectorHexFieldProps) {
  // The text being typed; null while the field shows the current value.
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className="theme-inspector__hex"
      aria-label={`${label} hex value`}
      spellCheck={false}
      maxLength={7}
      value={draft ?? hexFieldText(hex)}
      onChange={(event) => {
        const typed = event.target.value.replace(/[#\s]/g, "").toUpperCase();
        setDraft(typed);
        if (/^[0-9A-F]{6}$/.test(typed)) onCommit(`#${typed.toLowerCase()}`);
      }}
      onBlur={() => setDraft(null)}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.currentTarget.blur();
      }}
    />
  );
}

// The filled share of a slider's track, 0..1; an empty range counts as unfilled.
export function sliderFill(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(1, Math.max(0, (value - min) / (max - min)));
}

export interface InspectorSliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  track?: string;
}

export function InspectorSlider({
  label,
  value,
  min,
  max,
  step,
  onChange,
  track,
}: InspectorSliderProps) {
  const style = {
    "--inspector-fill": `${sliderFill(value, min, max) * 100}%`,
    ...(track ? { "--inspector-track": track } : {}),
  } as CSSProperties;
  return (
    <input
      type="range"
      className="theme-inspector__slider"
      data-custom-track={track ? true : undefined}
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      style={style}
      onChange={(event) => onChange(Number(event.target.value))}
    />
  );
}

export interface AlphaColor {
  hex: string;
  alpha: number;
}

// Reads a colour that may carry an alpha: a hex is opaque, an rgb() or rgba() text gives its
// channels as hex and its alpha; anything else is the opaque fallback.
export function readAlphaColor(value: unknown, fallback: string): AlphaColor {
  if (typeof value === "string" && /^rgba?\(/i.test(value.trim())) {
    const parsed = colord(value.trim());
    if (parsed.isValid()) {
      const { r, g, b, a } = parsed.toRgb();
      return { hex: colord({ r, g, b }).toHex(), alpha: a };
    }
  }
  if (typeof value === "string" && value.startsWith("#")) return { hex: value, alpha: 1 };
  return { hex: fallback, alpha: 1 };
}

// An all but opaque colour stays a hex so that stored themes keep their plain form.
export function writeAlphaColor(hex: string, alpha: number): string {
  const a = Math.min(1, Math.max(0, alpha));
  if (a >= 0.999) return hex;
  const parsed = colord(hex);
  const { r, g, b } = parsed.isValid() ? parsed.toRgb() : { r: 255, g: 255, b: 255 };
  return `rgba(${r},${g},${b},${a})`;
}

export interface ColorRowProps {
  label: string;
  value: string;
  fallback: string;
  onChange: (value: string) => void;
  withAlpha?: boolean;
}

export function ColorRow({ label, value, fallback, onChange, withAlpha }: ColorRowProps) {
  const { hex, alpha } = withAlpha
    ? readAlphaColor(value, fallback)
    : { hex: swatchColor(value, fallback), alpha: 1 };
  const report = (nextHex: string, nextAlpha: number) =>
    onChange(withAlpha ? writeAlphaColor(nextHex, nextAlpha) : nextHex);
  const percent = Math.round(alpha * 100);
  return (
    <div className="theme-inspector__row theme-inspector__color-row">
      <span className="theme-inspector__label">{label}</span>
      <div className="theme-inspector__controls">
        <ColorSwatchButton
          value={hex}
          fallback={fallback}
          variant="chip"
          size={22}
          onChange={(picked) => report(picked, alpha)}
        />
        <InspectorHexField label={label} hex={hex} onCommit={(typed) => report(typed, alpha)} />
        {withAlpha && (
          <>
            <InspectorSlider
              label={`${label} opacity`}
              value={percent}
              min={0}
              max={100}
              step={1}
              track={`linear-gradient(to right, transparent, ${hex})`}
              onChange={(next) => report(hex, next / 100)}
            />
            <span className="theme-inspector__value">{percent}%</span>
          </>
        )}
      </div>
    </div>
  );
}

export interface SliderRowProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
  onChange: (value: number) => void;
  track?: string;
}

export function SliderRow({
  label,
  value,
  min,
  max,
  step,
  format,
  onChange,
  track,
}: SliderRowProps) {
  return (
    <div className="theme-inspector__row">
      <span className="theme-inspector__label">{label}</span>
      <div className="theme-inspector__controls">
        <InspectorSlider
          label={label}
          value={value}
          min={min}
          max={max}
          step={step}
          track={track}
          onChange={onChange}
        />
        <span className="theme-inspector__value">{format(value)}</span>
      </div>
    </div>
  );
}

export interface GradientStop {
  label: string;
  color: string;
}

const STOP_FALLBACK = "#ffffff";

export function gradientBar(stops: readonly GradientStop[]): string {
  const colors = stops.map((stop) => stop.color || STOP_FALLBACK);
  // A gradient needs two colours; a single stop fills the bar evenly.
  if (colors.length === 1) colors.push(colors[0]);
  if (colors.length === 0) colors.push(STOP_FALLBACK, STOP_FALLBACK);
  return `linear-gradient(to right, ${colors.join(", ")})`;
}

export interface GradientRowProps {
  label: string;
  stops: readonly GradientStop[];
  onChange: (index: number, color: string) => void;
}

export function GradientRow({ label, stops, onChange }: GradientRowProps) {
  return (
    <div className="theme-inspector__row theme-inspector__gradient-row">
      <span className="theme-inspector__label">{label}</span>
      <div
        className="theme-inspector__gradient-bar"
        aria-hidden="true"
        style={{ background: gradientBar(stops) }}
      />
      <div className="theme-inspector__stops">
        {stops.map((stop, index) => (
          <div key={index} className="theme-inspector__stop" title={stop.label}>
            <ColorSwatchButton
              value={stop.color}
              fallback={STOP_FALLBACK}
              variant="chip"
              size={20}
              onChange={(picked) => onChange(index, picked)}
            />
            <span className="theme-inspector__stop-label">{stop.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export interface StateOption<T extends string> {
  value: T;
  name: string;
  hint: string;
  preview: ReactNode;
}

export interface StateSwitchProps<T extends string> {
  label: string;
  value: T;
  options: readonly StateOption<T>[];
  onChange: (value: T) => void;
}

export function StateSwitch<T extends string>({
  label,
  value,
  options,
  onChange,
}: StateSwitchProps<T>) {
  return (
    <div role="tablist" aria-label={label} className="theme-inspector__states">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="tab"
          aria-selected={option.value === value}
          className="theme-inspector__state"
          onClick={() => onChange(option.value)}
        >
          <span className="theme-inspector__state-preview" aria-hidden="true">
            {option.preview}
          </span>
          <span className="theme-inspector__state-name">{option.name}</span>
          <span className="theme-inspector__state-hint">{option.hint}</span>
        </button>
      ))}
    </div>
  );
}
