import { colord } from "colord";
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { HexColorPicker } from "react-colorful";

import { DEFAULT_TINT, hexChannels, isHexColor, placeColorPanel } from "../appearance";

export interface AppearanceColorPickerProps {
  name: string;
  value: string;
  onChange: (hex: string) => void;
}

export function AppearanceColorPicker({ name, value, onChange }: AppearanceColorPickerProps) {
  const shown = isHexColor(value) ? value.toLowerCase() : DEFAULT_TINT;
  // The text being typed; null while the field shows the current value.
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <div className="color-picker">
      <HexColorPicker color={shown} onChange={(hex) => onChange(hex.toLowerCase())} />
      <div className="color-picker__row">
        <span className="color-picker__chip" style={{ background: shown }} aria-hidden="true" />
        <input
          className="color-picker__hex"
          aria-label={`${name} hex value`}
          spellCheck={false}
          value={draft ?? shown}
          onChange={(event) => {
            setDraft(event.target.value);
            if (isHexColor(event.target.value)) onChange(event.target.value.toLowerCase());
          }}
          onBlur={() => setDraft(null)}
        />
      </div>
    </div>
  );
}

export function opacityTrack(color: string): string {
  const [r, g, b] = hexChannels(color);
  return `linear-gradient(90deg, rgba(${r}, ${g}, ${b}, 0), rgba(${r}, ${g}, ${b}, 1))`;
}

export interface OpacitySliderProps {
  color: string;
  value: number;
  onChange: (value: number) => void;
  label?: string;
}

export function OpacitySlider({ color, value, onChange, label = "Opacity" }: OpacitySliderProps) {
  const rounded = Math.round(value);
  return (
    <div className="opacity-slider">
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={rounded}
        aria-label={label}
        style={{ background: opacityTrack(color) }}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      <span className="opacity-slider__value">{rounded}%</span>
    </div>
  );
}

// A "#" colour is shown as it is, an rgb() or rgba() text as its hex, anything else as the
// fallback.
export function swatchColor(value: unknown, fallback: string): string {
  if (typeof value === "string" && value.startsWith("#")) return value;
  if (typeof value === "string" && /^rgba?\(/i.test(value.trim())) {
    const parsed = colord(value.trim());
    if (parsed.isValid()) return colord(parsed.alpha(1).toRgb()).toHex();
  }
  return fallback;
}

export interface ColorSwatchButtonProps {
  value: string;
  fallback: string;
  onChange: (hex: string) => void;
  size?: number;
  variant?: "circle" | "chip";
}

export function ColorSwatchButton({
  value,
  fallback,
  onChange,
  size = 24,
  variant = "circle",
}: ColorSwatchButtonProps) {
  const shown = swatchColor(value, fallback);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      if (!button.current) return;
      setPosition(
        placeColorPanel(
          button.current.getBoundingClientRect(),
          window.innerWidth,
          window.innerHeight,
        ),
      );
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!button.current?.contains(target) && !panel.current?.contains(target)) setOpen(false);
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className={`color-swatch color-swatch--${variant}`}
        style={{ background: shown, width: size, height: size }}
        aria-label={`Choose color, currently ${shown}`}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={() => setOpen((was) => !was)}
      />
      {open &&
        createPortal(
          <div
            ref={panel}
            role="dialog"
            aria-label="Choose color"
            className="color-panel"
            style={{ position: "fixed", left: position?.left ?? 0, top: position?.top ?? 0 }}
          >
            <HexColorPicker
              color={isHexColor(shown) ? shown : fallback}
              onChange={(hex) => onChange(hex.toLowerCase())}
            />
          </div>,
          document.body,
        )}
    </>
  );
}
