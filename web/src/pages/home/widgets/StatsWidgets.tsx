// The statistics widgets of Home: time saved, hours, the mix, top apps, today, devices, the
// year and the speaking pace.
import { type CSSProperties, useMemo, useState } from "react";

import type { HomeWidgetData } from "../HomePage";
import { timeSaved } from "../homeMetrics";
import { AppIcon } from "./appIcon";
import { HOME_COLORS, groupWords, hourLabel, shortDate } from "./format";
import {
  type MixTile,
  PACE_TICKS,
  beadSizes,
  deviceShares,
  hoursSummary,
  litTicks,
  meetingDates,
  mixTiles,
  podium,
  ringArc,
  savedChange,
  shareText,
  todaySummary,
  yearCells,
} from "./rules";
import { Dot, WidgetEmpty, WidgetHead } from "./WidgetHead";
import { localDateOf } from "../homeMetrics";

type Props = { data: HomeWidgetData };

const delay = (ms: number): CSSProperties => ({ animationDelay: `${ms}ms` });

export function TimeSavedWidget({ data }: Props) {
  const { metrics, ready, meetings } = data;
  const [marked, setMarked] = useState<number | null>(null);
  const days = metrics.days;
  const sizes = beadSizes(days, ready);
  const meetingDays = useMemo(() => meetingDates(meetings), [meetings]);
  const minutes = metrics.minutesSaved;
  const change = savedChange(minutes, metrics.previousMinutesSaved);
  const anyMeeting = days.some((day) => meetingDays.has(day.localDate));
  const markedDay = marked === null ? null : days[marked];

  let readout = null;
  if (markedDay && marked !== null) {
    const meeting = meetingDays.has(markedDay.localDate);
    readout = (
      <div className="widget-beads__readout" aria-live="polite">
        <b>{marked === days.length - 1 ? "Today" : shortDate(markedDay.date)}</b>
        {markedDay.words > 0 ? ` · ${groupWords(markedDay.words)} words` : " · No dictation"}
        {markedDay.words > 0 &&
          markedDay.durationMs > 0 &&
          ` · ${Math.round(timeSaved(markedDay.words, markedDay.durationMs))} min saved`}
        {meeting && " · Meeting"}
      </div>
    );
  }

  return (
    <>
      <WidgetHead title="Time saved this month" />
      <div className="widget-saved">
        <div
          className="widget-saved__figure"
          title="Last 30 days: typing at 40 WPM minus recorded speaking time"
        >
          {minutes === null ? (
            "—"
          ) : (
            <>
              {Math.floor(minutes / 60)}
              <small>h</small> {minutes % 60}
              <small>m</small>
            </>
          )}
        </div>
        <div className="widget-saved__side">
          {change && (
            <div style={{ color: change.up ? HOME_COLORS.mint : HOME_COLORS.coral }}>
              {change.text}
            </div>
          )}
          {metrics.wpm > 0 && (
            <div className="widget-faint">
              {metrics.wpm} wpm · {metrics.multiplier.toFixed(1)}× typing
            </div>
          )}
        </div>
      </div>
      <div
        className="widget-beads"
        role="group"
        aria-label="Words per day for the last 30 days"
        onMouseLeave={() => setMarked(null)}
      >
        {days.map((day, index) => {
          const meeting = meetingDays.has(day.localDate);
          return (
            <div
              key={day.localDate}
              className={`widget-beads__slot${marked === index ? " widget-beads__slot--marked" : ""}`}
              role={ready ? "img" : undefined}
              tabIndex={ready ? 0 : undefined}
              aria-label={
                ready
                  ? `${shortDate(day.date)}: ${groupWords(day.words)} words${meeting ? ", meeting day" : ""}`
                  : undefined
              }
              onMouseEnter={() => setMarked(index)}
              onFocus={() => setMarked(index)}
              onBlur={() => setMarked(null)}
            >
              <span
                className={`widget-bead${day.words > 0 && ready ? " widget-bead--words" : ""}${meeting ? " widget-bead--meeting" : ""}`}
                style={{ width: sizes[index], height: sizes[index], ...delay(16 * index) }}
              />
            </div>
          );
        })}
      </div>
      {readout ?? (
        <div className="widget-axis">
          <span>{days[0] ? shortDate(days[0].date) : ""}</span>
          <span className="widget-legend">
            <span>
              <Dot color={HOME_COLORS.lilac} />
              Words dictated
            </span>
            {anyMeeting && (
              <span>
                <span className="widget-ring-dot" aria-hidden="true" />
                Meeting day
              </span>
            )}
          </span>
          <span style={{ color: HOME_COLORS.accent }}>Today</span>
        </div>
      )}
    </>
  );
}

const SPOKE_COLOR = { peak: HOME_COLORS.apricot, sky: HOME_COLORS.sky, faint: "var(--home-faint)" };

export function HoursWidget({ data }: Props) {
  const { hourly } = data.metrics;
  const summary = hoursSummary(hourly);
  const size = summary.peak === null ? 92 : 128;
  return (
    <>
      <WidgetHead title="When you speak" />
      <div className="widget-hours">
        <svg
          className="widget-dial"
          width={size}
          height={size}
          viewBox="-64 -64 128 128"
          role="img"
          aria-label={
            summary.peak === null
              ? "Not enough data yet"
              : `Busiest hour ${hourLabel(summary.peak)}`
          }
        >
          {summary.spokes.map((spoke) => {
            const angle = ((spoke.hour / 24) * 360 - 90) * (Math.PI / 180);
            const cos = Math.cos(angle);
            const sin = Math.sin(angle);
            return (
              <line
                key={spoke.hour}
                className="widget-dial__spoke"
                x1={20 * cos}
                y1={20 * sin}
                x2={(20 + spoke.length) * cos}
                y2={(20 + spoke.length) * sin}
                stroke={SPOKE_COLOR[spoke.tone]}
                strokeOpacity={spoke.tone === "faint" ? 0.4 : 1}
                strokeWidth={3}
                strokeLinecap="round"
                style={delay(20 * spoke.hour)}
              />
            );
          })}
          <circle r={15} fill="rgba(255,255,255,0.08)" />
          <text textAnchor="middle" dy="0.35em" fontSize={9} fill="var(--home-faint)">
            24h
          </text>
        </svg>
        <div className="widget-hours__text">
          {summary.peak === null ? (
            <WidgetEmpty
              text={
                hourly
                  ? "Dictate a little to find your rhythm."
                  : "Your busiest hours show up here."
              }
            />
          ) : (
            <>
              <div className="widget-faint">Peak</div>
              <div className="widget-hours__peak">{hourLabel(summary.peak)}</div>
              <div className="widget-muted">
                {summary.period} carry {summary.share}% of your words
              </div>
            </>
          )}
        </div>
      </div>
    </>
  );
}

// The first tile beside a box holding the rest, that box laid out the other way; sizes follow
// the words within each box.
function MixBox({ tiles, across }: { tiles: readonly MixTile[]; across: boolean }) {
  const [tile, ...rest] = tiles;
  return (
    <div className={`widget-mix__box widget-mix__box--${across ? "row" : "column"}`}>
      <div
        className="widget-mix__tile"
        style={{ background: tile.color, flexGrow: tile.words }}
        title={`${tile.label}: ${groupWords(tile.words)} words`}
      >
        {tile.percent && <span className="widget-mix__percent">{tile.percent}</span>}
        {tile.showLabel && <span className="widget-mix__label">{tile.label}</span>}
      </div>
      {rest.length > 0 && (
        <div
          className="widget-mix__rest"
          style={{ flexGrow: rest.reduce((sum, other) => sum + other.words, 0) }}
        >
          <MixBox tiles={rest} across={!across} />
        </div>
      )}
    </div>
  );
}

export function CategoriesWidget({ data }: Props) {
  const { metrics, ready } = data;
  const tiles = useMemo(() => mixTiles(metrics.categories), [metrics.categories]);
  return (
    <>
      <WidgetHead title="What you dictate">
        {ready ? `${groupWords(metrics.desktopWords)} words on desktop` : "—"}
      </WidgetHead>
      {tiles.length > 0 ? (
        <div className="widget-mix">
          <MixBox tiles={tiles} across />
        </div>
      ) : (
        <WidgetEmpty text={ready ? "Dictate into a few apps to see your mix." : ""} />
      )}
    </>
  );
}

export function TopAppsWidget({ data }: Props) {
  const { topApps } = data.metrics;
  return (
    <>
      <WidgetHead title="Top apps">30 days</WidgetHead>
      {topApps.length === 0 ? (
        <WidgetEmpty text={data.ready ? "No desktop dictation yet." : ""} />
      ) : (
        <>
          <div className="widget-podium">
            {podium(topApps).map(({ app, rank }) => (
              <div
                key={app.name}
                className={`widget-podium__place${rank === 0 ? " widget-podium__place--first" : ""}`}
                title={`${groupWords(app.words)} words`}
              >
                <AppIcon name={app.name} size={rank === 0 ? 64 : 48} />
                <b className="widget-ellipsis">{app.name}</b>
                <span className="widget-faint">{app.percent}%</span>
              </div>
            ))}
          </div>
          {topApps.length > 3 && (
            <ul className="widget-apps">
              {topApps.slice(3, 8).map((app) => (
                <li key={app.name} className="widget-apps__row">
                  <AppIcon name={app.name} size={28} />
                  <span className="widget-ellipsis">{app.name}</span>
                  <span className="widget-faint">{groupWords(app.words)}</span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </>
  );
}

function FlameGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">
      <path
        d="M12 2c1 4 5 6 5 11a5 5 0 0 1-10 0c0-2.5 1.5-4 2.5-5 0 2 1 3 2 3 0-3-1-6 .5-9z"
        fill="currentColor"
      />
    </svg>
  );
}

const RING_RADII = [44, 32, 20];

function Ring({
  radius,
  color,
  value,
  index,
}: {
  radius: number;
  color: string;
  value: number;
  index: number;
}) {
  const length = 2 * Math.PI * radius;
  const arc = ringArc(value);
  return (
    <g>
      <circle r={radius} fill="none" stroke={color} strokeOpacity={0.18} strokeWidth={9} />
      {arc > 0 && (
        <circle
          className="widget-ring__arc"
          r={radius}
          fill="none"
          stroke={color}
          strokeWidth={9}
          strokeLinecap="round"
          strokeDasharray={`${arc * length} ${length}`}
          transform="rotate(-90)"
          data-arc={arc.toFixed(2)}
          style={{ ...delay(120 * index), ["--ring-length" as string]: length }}
        />
      )}
    </g>
  );
}

export function TodayWidget({ data }: Props) {
  const { metrics, ready, meetings, now } = data;
  const today = useMemo(
    () => todaySummary(metrics.days, meetings, now),
    [metrics.days, meetings, now],
  );
  const { current, longest } = metrics.streaks;
  return (
    <>
      <WidgetHead title="Today">
        {ready && current > 0 ? (
          <span className="widget-streak" title={`Best: ${longest} days`}>
            <FlameGlyph />
            {current}-day streak
          </span>
        ) : null}
      </WidgetHead>
      <div className="widget-today">
        <svg width={112} height={112} viewBox="-50 -50 100 100" aria-hidden="true">
          <Ring
            radius={RING_RADII[0]}
            color={HOME_COLORS.lilac}
            value={today.rings.words}
            index={0}
          />
          <Ring
            radius={RING_RADII[1]}
            color={HOME_COLORS.mint}
            value={today.rings.saved}
            index={1}
          />
          {today.rings.meetings !== null && (
            <Ring
              radius={RING_RADII[2]}
              color={HOME_COLORS.apricot}
              value={today.rings.meetings}
              index={2}
            />
          )}
        </svg>
        <div className="widget-today__figures">
          <div>
            <b>{ready ? groupWords(today.words) : "—"}</b>
            {today.averageWords !== null && <small> / {groupWords(today.averageWords)}</small>}
            <div style={{ color: HOME_COLORS.lilac }}>words</div>
          </div>
          <div>
            <b>{ready ? today.saved : "—"}</b>
            {today.averageSaved !== null && <small> / {today.averageSaved}</small>}
            <small> min</small>
            <div style={{ color: HOME_COLORS.mint }}>saved</div>
          </div>
          {today.meetingMinutes !== null && (
            <div>
              <b>{today.meetingMinutes}</b>
              <small> min</small>
              <div style={{ color: HOME_COLORS.apricot }}>in meetings</div>
            </div>
          )}
        </div>
      </div>
    </>
  );
}

export function DevicesWidget({ data }: Props) {
  const { metrics, ready } = data;
  const shares = deviceShares(metrics.desktopWords, metrics.mobileWords);
  const shown = ready && shares.total > 0;
  return (
    <>
      <WidgetHead title="Where you speak" />
      <div className="widget-devices">
        <figure>
          <svg width={104} height={70} viewBox="0 0 104 70" aria-hidden="true">
            <rect
              x={10}
              y={4}
              width={84}
              height={52}
              rx={5}
              fill="none"
              stroke="var(--home-muted)"
              strokeWidth={2}
            />
            <rect
              className="widget-fill"
              x={14}
              y={8 + 44 * (1 - shares.desktop)}
              width={76}
              height={44 * shares.desktop}
              rx={2}
              fill={HOME_COLORS.sky}
            />
            <path d="M2 62h100l-6 6H8z" fill="var(--home-muted)" />
          </svg>
          <figcaption>
            {shareText(shares.desktop, shown)} PC · {ready ? groupWords(metrics.desktopWords) : "—"}
          </figcaption>
        </figure>
        <figure>
          <svg width={40} height={70} viewBox="0 0 40 70" aria-hidden="true">
            <rect
              x={2}
              y={2}
              width={36}
              height={66}
              rx={7}
              fill="none"
              stroke="var(--home-muted)"
              strokeWidth={2}
            />
            <rect
              className="widget-fill"
              x={6}
              y={8 + 54 * (1 - shares.mobile)}
              width={28}
              height={54 * shares.mobile}
              rx={2}
              fill={HOME_COLORS.coral}
            />
          </svg>
          <figcaption>
            {shareText(shares.mobile, shown)} Phone ·{" "}
            {ready ? groupWords(metrics.mobileWords) : "—"}
          </figcaption>
        </figure>
      </div>
    </>
  );
}

const LEVEL_COLORS = [
  "rgba(255,255,255,0.07)",
  "rgba(181,156,255,0.30)",
  "rgba(181,156,255,0.55)",
  "rgba(181,156,255,0.80)",
  "rgba(181,156,255,1)",
];

export function YearWidget({ data }: Props) {
  const { history, now, ready, metrics } = data;
  const today = localDateOf(now);
  // Keyed by the date, so the many cells are only worked out again when the day or data change.
  const { cells, activeDays } = useMemo(
    () => yearCells(history, new Date(`${today}T12:00:00`), ready),
    [history, today, ready],
  );
  return (
    <>
      <WidgetHead title="Your year">
        {ready ? `${activeDays} active days · best streak ${metrics.streaks.longest}` : "—"}
      </WidgetHead>
      <div
        className="widget-year"
        role="img"
        aria-label={`${activeDays} days with dictation in the last year`}
      >
        {cells.map((cell) => (
          <span
            key={cell.date.getTime()}
            className="widget-year__cell"
            style={{ background: LEVEL_COLORS[cell.level] }}
            title={`${shortDate(cell.date)}: ${groupWords(cell.words)} words`}
          />
        ))}
      </div>
      <div className="widget-axis">
        <span>{cells[0] ? shortDate(cells[0].date) : ""}</span>
        <span>Today</span>
      </div>
    </>
  );
}

export function PaceWidget({ data }: Props) {
  const { wpm, multiplier } = data.metrics;
  const lit = litTicks(wpm);
  return (
    <>
      <WidgetHead title="Speaking pace" />
      <div className="widget-pace">
        <svg width={112} height={112} viewBox="-50 -50 100 100" aria-hidden="true">
          {Array.from({ length: PACE_TICKS }, (_, index) => {
            const angle = (-225 + (270 * index) / (PACE_TICKS - 1)) * (Math.PI / 180);
            const on = index < lit;
            return (
              <line
                key={index}
                className={on ? "widget-pace__tick widget-pace__tick--lit" : "widget-pace__tick"}
                x1={36 * Math.cos(angle)}
                y1={36 * Math.sin(angle)}
                x2={46 * Math.cos(angle)}
                y2={46 * Math.sin(angle)}
                stroke={on ? HOME_COLORS.mint : "rgba(255,255,255,0.16)"}
                strokeWidth={3}
                strokeLinecap="round"
                style={on ? delay(18 * index) : undefined}
              />
            );
          })}
        </svg>
        <div className="widget-pace__centre">
          <div className="widget-pace__figure">{wpm > 0 ? wpm : "—"}</div>
          <div className="widget-faint">wpm</div>
        </div>
      </div>
      <div className="widget-pace__caption">
        {wpm > 0 ? (
          <>
            <b style={{ color: HOME_COLORS.mint }}>{multiplier.toFixed(1)}×</b> faster than typing
          </>
        ) : data.ready ? (
          "No recorded speaking time yet"
        ) : (
          ""
        )}
      </div>
    </>
  );
}
