// The weather at a place: the conditions now in a scene that follows the sky and the time of day,
// the figures of the day, and rows of hours and days. The unit toggle belongs to this card alone.
import { useState, type CSSProperties, type MouseEvent } from "react";

import { coreBridge } from "../../foundation/core/connection";
import { fireAndForget } from "../../foundation/errors";
import type { MeasurementSystem } from "../../foundation/settings/normalize";
import { safeLinkHref } from "../answerParts";
import {
  SCENE_PALETTES,
  footerStamp,
  headLine,
  highLowLine,
  hourLabel,
  shownDays,
  shownHours,
  startingUnit,
  temperatureText,
  weatherFigures,
  weatherGlyph,
  weatherProviderName,
  weatherScene,
  type TemperatureUnit,
  type WeatherData,
} from "./weather";
import "./cards.css";

function Glyph({
  code,
  night = false,
  className,
}: {
  code: number | null;
  night?: boolean;
  className?: string;
}) {
  const { glyph, color } = weatherGlyph(code, night);
  return (
    <span
      className={`material-symbols-outlined ov-wx-glyph ${className ?? ""}`}
      style={color ? { color } : undefined}
      aria-hidden="true"
      data-glyph={glyph}
    >
      {glyph}
    </span>
  );
}

const UNITS: { unit: TemperatureUnit; label: string }[] = [
  { unit: "F", label: "°F" },
  { unit: "C", label: "°C" },
];

function Attribution({ card }: { card: WeatherData }) {
  const href = safeLinkHref(card.attribution_url);
  const text = `Weather by ${weatherProviderName(card.provider)}`;
  if (href === null) return <span>{text}</span>;
  // The page's link guard may have sent it to the browser already.
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    event.preventDefault();
    fireAndForget(coreBridge().openUrl(href));
  };
  return (
    <a className="ov-wx-attribution" href={href} rel="noreferrer noopener" onClick={onClick}>
      {text}
    </a>
  );
}

export function WeatherCard({
  card,
  measurementSystem,
  now = Date.now,
}: {
  card: WeatherData;
  measurementSystem: MeasurementSystem;
  now?: () => number;
}) {
  const [unit, setUnit] = useState<TemperatureUnit>(() => startingUnit(measurementSystem));
  const scene = weatherScene(card.current_code, card.current_is_day);
  const palette = SCENE_PALETTES[scene];
  const figures = weatherFigures(card, measurementSystem);
  const hours = shownHours(card.hourly_forecast, card.as_of, now());
  const days = shownDays(card.daily_forecast);
  const subline = highLowLine(card, unit);
  const stamp = footerStamp(card);
  const style = {
    "--wx-text": palette.text,
    "--wx-secondary": palette.secondary,
    "--wx-toggle-fill": palette.toggleFill,
    "--wx-toggle-border": palette.toggleBorder,
    "--wx-glow": palette.glow,
    "--wx-accent": palette.accent,
    "--wx-soft-accent": palette.softAccent,
  } as CSSProperties;
  return (
    <div
      className="ov-card ov-wx-card card-surface-radius"
      data-scene={scene}
      data-dark={palette.dark ? "true" : "false"}
      style={style}
    >
      <div className="ov-wx-glow" aria-hidden="true" />
      <div className="ov-wx-soft" aria-hidden="true" />
      <div className="ov-wx-highlight" aria-hidden="true" />
      <div className="ov-wx-content">
        <div className="ov-wx-head">
          <div className="ov-wx-place">
            <div className="ov-wx-location">{card.location_label}</div>
            <div className="ov-wx-summary">{headLine(card)}</div>
          </div>
          <div className="ov-wx-toggle" role="group" aria-label="Temperature unit">
            {UNITS.map((option) => (
              <button
                key={option.unit}
                type="button"
                aria-pressed={unit === option.unit}
                onClick={() => setUnit(option.unit)}
              >
                {option.label}
              </button>
            ))}
          </div>
        </div>
        <div className="ov-wx-centre">
          <Glyph
            code={card.current_code}
            night={card.current_is_day === false}
            className="ov-wx-current-icon"
          />
          <div>
            <div className="ov-wx-temp">{temperatureText(card.current_temp_c, unit)}</div>
            {subline !== "" && <div className="ov-wx-subline">{subline}</div>}
          </div>
        </div>
        {figures.length > 0 && (
          <div className="ov-wx-figures">
            {figures.map((figure) => (
              <div key={figure.label} className="ov-wx-figure">
                <span className="material-symbols-outlined ov-wx-figure-glyph" aria-hidden="true">
                  {figure.glyph}
                </span>
                <span className="ov-wx-figure-value">{figure.value}</span>
                <span className="ov-wx-figure-label">{figure.label}</span>
              </div>
            ))}
          </div>
        )}
        {hours.length > 0 && (
          <div className="ov-wx-strip ov-wx-hours" aria-label="Hours">
            {hours.map((hour, i) => (
              <div key={i} className="ov-wx-hour">
                <span className="ov-wx-strip-label">{hourLabel(hour.time)}</span>
                <Glyph code={hour.weather_code} />
                <span className="ov-wx-strip-high">{temperatureText(hour.temperature_c, unit)}</span>
              </div>
            ))}
          </div>
        )}
        {days.length > 0 && (
          <div className="ov-wx-strip ov-wx-days" aria-label="Days">
            {days.map(({ day, label }, i) => (
              <div key={i} className="ov-wx-day">
                <span className="ov-wx-strip-label">{label}</span>
                <Glyph code={day.weather_code} />
                <span className="ov-wx-strip-high">
                  {temperatureText(day.temperature_max_c, unit)}
                </span>
                <span className="ov-wx-strip-low">
                  {temperatureText(day.temperature_min_c, unit)}
                </span>
              </div>
            ))}
          </div>
        )}
        <div className="ov-wx-footer">
          <span>{stamp}</span>
          <Attribution card={card} />
        </div>
      </div>
    </div>
  );
}
