// The weather card: current conditions for the user's approximate area, coloured by its sky.
import { coreBridge } from "../../../../foundation/core/connection";
import { fireAndForget } from "../../../../foundation/errors";
import type { HomeWeather } from "../../../../foundation/core/commandMode";
import type { MeasurementSystem } from "../../../../foundation/settings/normalize";
import type { HomeWidgetData } from "../../HomePage";
import { WEATHER_ATTRIBUTION_URL, WEATHER_PROVIDER, WEATHER_TOOLTIP } from "./provider";
import { useWeather } from "./useWeather";
import { WeatherDecoration, WeatherIcon } from "./WeatherIcon";
import {
  decorationOf,
  headlineOf,
  hourlyStrip,
  phaseOf,
  skyGradient,
  skyOf,
  stripHour,
  temperature,
} from "./weatherRules";

export function WeatherWidget({ data }: { data: HomeWidgetData }) {
  const { answer, failed, retry } = useWeather(data.session);
  if (!answer) return <WeatherStatus failed={failed} onRetry={retry} />;
  return <WeatherCard answer={answer} now={data.now} system={data.measurementSystem} />;
}

export function WeatherStatus({ failed, onRetry }: { failed: boolean; onRetry: () => void }) {
  return (
    <div className="weather-card weather-card--status">
      {failed ? (
        <button type="button" className="weather-card__retry" onClick={onRetry}>
          Weather unavailable · Retry
        </button>
      ) : (
        <span className="widget-empty">Loading weather…</span>
      )}
    </div>
  );
}

export function WeatherCard({
  answer,
  now: at,
  system,
}: {
  answer: HomeWeather;
  now: Date;
  system: MeasurementSystem;
}) {
  const now = at.getTime();
  const sky = skyOf(answer.code);
  const phase = phaseOf(answer, now);
  const headline = headlineOf(answer, now);
  const strip = hourlyStrip(answer, now);
  const degrees = (value: number) => temperature(value, system);
  const place = answer.location.split(",")[0];

  const column = (
    label: string,
    icon: React.ReactNode,
    value: string,
    chance: string | null,
    key: string,
  ) => (
    <div key={key} className="weather-strip__column">
      <span className="weather-strip__label">{label}</span>
      {icon}
      {strip.chanceLine && <span className="weather-strip__chance">{chance ?? ""}</span>}
      <span className="weather-strip__value">{value}</span>
    </div>
  );

  return (
    <a
      className="weather-card"
      href={WEATHER_ATTRIBUTION_URL}
      title={WEATHER_TOOLTIP}
      data-sky={sky}
      data-day={answer.isDay ? "day" : "night"}
      data-phase={phase ?? "none"}
      style={{ background: skyGradient(sky, answer.isDay, phase) }}
      onClick={(event) => {
        event.preventDefault();
        event.stopPropagation();
        fireAndForget(coreBridge().openUrl(WEATHER_ATTRIBUTION_URL));
      }}
    >
      <WeatherDecoration decoration={decorationOf(sky, answer.isDay, phase)} />
      <div className="weather-card__top">
        <div className="weather-card__now">
          <div className="weather-card__place">{place}</div>
          <div className="weather-card__temperature">{degrees(answer.temperature)}</div>
        </div>
        <WeatherIcon sky={sky} isDay={answer.isDay} phase={phase} size={48} />
      </div>
      <div className="weather-card__bottom">
        <div className="weather-card__line">
          {headline ? <b>{headline}</b> : answer.condition}
          {strip.columns.length > 0 && ` · H ${degrees(answer.high)} L ${degrees(answer.low)}`}
        </div>
        <div className="weather-strip">
          {column(
            "Now",
            <WeatherIcon sky={sky} isDay={answer.isDay} size={18} />,
            degrees(answer.temperature),
            null,
            "now",
          )}
          {strip.columns.length > 0
            ? strip.columns.map(({ entry, chance }) =>
                column(
                  stripHour(entry.time),
                  entry.code !== null ? (
                    <WeatherIcon sky={skyOf(entry.code)} isDay={entry.isDay ?? true} size={18} />
                  ) : (
                    <span className="weather-strip__blank" />
                  ),
                  degrees(entry.temperature),
                  chance,
                  String(entry.time),
                ),
              )
            : [
                column(
                  "High",
                  <span className="weather-strip__blank" />,
                  degrees(answer.high),
                  null,
                  "high",
                ),
                column(
                  "Low",
                  <span className="weather-strip__blank" />,
                  degrees(answer.low),
                  null,
                  "low",
                ),
              ]}
        </div>
        <div className="weather-card__credit">{WEATHER_PROVIDER}</div>
      </div>
    </a>
  );
}
