// The price of a share, fund or coin with its change and a chart of the range the answer is about.
// The chart is drawn here as SVG; only the logo is loaded from the address the card carries.
import { useId, useMemo, useState, type CSSProperties } from "react";

import {
  CHANGE_COLORS,
  PLOT_BOTTOM,
  PLOT_LEFT,
  PLOT_RIGHT,
  VIEW_HEIGHT,
  VIEW_WIDTH,
  assetClassLabel,
  asOfText,
  cardTitle,
  changeLabel,
  changeText,
  changeTone,
  chartGeometry,
  chartLabel,
  initials,
  isIntraday,
  priceText,
  providerLabel,
  showsSymbol,
  timeLabel,
  usableLogo,
  type ChartGeometry,
  type FinanceData,
} from "./finance";
import "./cards.css";

const pct = (value: number, whole: number) => `${(value / whole) * 100}%`;

function LogoTile({ card, title }: { card: FinanceData; title: string }) {
  const logo = usableLogo(card.logo_url);
  const [failed, setFailed] = useState(false);
  return (
    <div className="ov-fin-logo" aria-hidden="true">
      {logo !== null && !failed ? (
        <img
          src={logo}
          alt=""
          loading="lazy"
          decoding="async"
          referrerPolicy="no-referrer"
          onError={() => setFailed(true)}
        />
      ) : (
        <span className="ov-fin-initials">{initials(card.symbol, title)}</span>
      )}
    </div>
  );
}

function PriceChart({
  card,
  chart,
  color,
  label,
}: {
  card: FinanceData;
  chart: ChartGeometry;
  color: string;
  label: string;
}) {
  const gradient = useId();
  const intraday = isIntraday(card.range_label);
  const timeText = (index: number) => timeLabel(card.series[index].t, intraday);
  if (chart.kind === "empty") {
    return (
      <div className="ov-fin-chart ov-fin-chart--empty" role="img" aria-label={label}>
        No series data
      </div>
    );
  }
  const reference = (
    <line
      className="ov-fin-reference"
      x1={PLOT_LEFT}
      x2={PLOT_RIGHT}
      y1={chart.referenceY}
      y2={chart.referenceY}
      vectorEffect="non-scaling-stroke"
    />
  );
  if (chart.kind === "single") {
    return (
      <div className="ov-fin-chart" role="img" aria-label={label}>
        <div className="ov-fin-plot">
          <svg viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
            {reference}
          </svg>
          <span
            className="ov-fin-dot ov-fin-dot--single"
            style={{
              left: pct(chart.point.x, VIEW_WIDTH),
              top: pct(chart.point.y, VIEW_HEIGHT),
              background: color,
            }}
          />
          <span className="ov-fin-time ov-fin-time--single">{timeText(0)}</span>
        </div>
      </div>
    );
  }
  const end = chart.points[chart.points.length - 1];
  const gutter = chart.labelChars ? `calc(${chart.labelChars}ch + 14px)` : "0px";
  return (
    <div
      className="ov-fin-chart"
      role="img"
      aria-label={label}
      style={{ "--ov-fin-gutter": gutter } as CSSProperties}
    >
      <div className="ov-fin-plot">
        <svg viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0" stopColor={color} stopOpacity={0.22} />
              <stop offset="0.7" stopColor={color} stopOpacity={0.06} />
              <stop offset="1" stopColor={color} stopOpacity={0} />
            </linearGradient>
          </defs>
          {reference}
          <path d={chart.area} fill={`url(#${gradient})`} />
          <path
            className="ov-fin-line"
            d={chart.line}
            stroke={color}
            vectorEffect="non-scaling-stroke"
          />
        </svg>
        <span
          className="ov-fin-dot"
          style={{ left: pct(end.x, VIEW_WIDTH), top: pct(end.y, VIEW_HEIGHT), background: color }}
        />
        {chart.timeLabels.map((spot) => (
          <span
            key={spot.index}
            className="ov-fin-time"
            data-align={spot.align}
            style={{ left: pct(spot.x, VIEW_WIDTH), top: pct(PLOT_BOTTOM, VIEW_HEIGHT) }}
          >
            {timeText(spot.index)}
          </span>
        ))}
      </div>
      {chart.priceLabels.map((price, i) => (
        <span
          key={i}
          className="ov-fin-price-label"
          style={{ top: pct(price.y, VIEW_HEIGHT), opacity: price.opacity }}
        >
          {price.text}
        </span>
      ))}
    </div>
  );
}

export function FinanceChartCard({ card }: { card: FinanceData }) {
  const title = cardTitle(card.symbol, card.display_name);
  const tone = changeTone(card.pct_change);
  const color = CHANGE_COLORS[tone];
  const marketStatus = card.market_status?.trim() ?? "";
  const sessionHint = card.session_hint?.trim() ?? "";
  const chips = [
    assetClassLabel(card.asset_class).toUpperCase(),
    providerLabel(card.provider),
    card.range_label,
    marketStatus,
  ].filter((chip) => chip !== "");
  // A long series is the costly part of the card; its geometry is worked out once.
  const chart = useMemo(() => chartGeometry(card.series, card.currency), [card.series, card.currency]);
  return (
    <div className="ov-card ov-fin-card card-surface-radius" data-tone={tone}>
      <div className="ov-fin-head">
        <div className="ov-fin-identity">
          <LogoTile card={card} title={title} />
          <div className="ov-fin-names">
            <div className="ov-fin-title">{title}</div>
            {showsSymbol(card.symbol, title) && (
              <div className="ov-fin-symbol">{card.symbol.trim()}</div>
            )}
          </div>
        </div>
        <div className="ov-fin-price-block">
          <div className="ov-fin-price">{priceText(card.last_price, card.currency)}</div>
          <div className="ov-fin-chips">
            {chips.map((chip, i) => (
              <span key={i} className="ov-fin-chip">
                {chip}
              </span>
            ))}
          </div>
        </div>
        <span className="ov-fin-change" aria-label={changeLabel(card.pct_change)}>
          {changeText(card.pct_change, card.range_label)}
        </span>
      </div>
      <PriceChart
        card={card}
        chart={chart}
        color={color}
        label={chartLabel(title, card.range_label, card.pct_change)}
      />
      {sessionHint !== "" && <div className="ov-fin-hint">{sessionHint}</div>}
      {card.as_of_unix !== null && (
        <div className="ov-fin-as-of">As of {asOfText(card.as_of_unix)}</div>
      )}
    </div>
  );
}
