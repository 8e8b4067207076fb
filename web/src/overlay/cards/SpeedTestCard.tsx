// The speed-test card: it measures the connection itself, shows two live dials and the latency,
// where the user is and through whom, and hands its summary to the answer bubble.
import { type ReactNode, useEffect, useEffectEvent, useId, useState } from "react";

import { speedTestVpnActive } from "../../foundation/core/shell";
import { getPlatformInfo, isWindowsLike } from "../../foundation/platform";
import {
  type ConnectionInfo,
  EMPTY_READING,
  type Reading,
  type SpeedTestNet,
  type SpeedTestPhase,
  type TransferKind,
  browserNet,
  fetchConnectionInfo,
  flagOf,
  formatMs,
  formatRate,
  runSpeedTest,
  summaryOf,
  verdictOf,
} from "./speedTest";
import {
  DIAL_ARC,
  type DialState,
  GRADIENT_STOPS,
  chevrons,
  dashOffset,
  dialScale,
  dialState,
  tipAngle,
  tipColour,
} from "./speedTestDial";
import "./speedTest.css";

interface CardState {
  phase: SpeedTestPhase;
  reading: Reading;
  vpn: boolean;
  info: ConnectionInfo | null;
}

// The last finished run of every card shown since the page loaded, by card id: a card drawn
// again (the bubble reopened, the list re-rendered) shows it instead of measuring again.
const resultCache = new Map<string, { reading: Reading; vpn: boolean; info: ConnectionInfo | null }>();

const FRESH: CardState = { phase: "ping", reading: EMPTY_READING, vpn: false, info: null };

export const ERROR_TEXT =
  "Couldn't reach the speed test server. Check your connection and try again.";
export const VPN_TEXT = "Measured through your VPN. Your normal connection may be faster.";

export function SpeedTestCard({
  cardId,
  onResult,
  onAddress,
  net = browserNet,
  vpnActive = speedTestVpnActive,
}: {
  cardId: string;
  onResult: (summary: string) => void;
  onAddress: (ip: string | null) => void;
  net?: SpeedTestNet;
  vpnActive?: () => Promise<boolean>;
}) {
  const [state, setState] = useState<CardState>(() => {
    const cached = resultCache.get(cardId);
    return cached ? { phase: "done", ...cached } : FRESH;
  });
  // 0 while a cached result is shown; every new run counts up.
  const [run, setRun] = useState(() => (resultCache.has(cardId) ? 0 : 1));
  const reportResult = useEffectEvent(onResult);
  const reportAddress = useEffectEvent(onAddress);

  useEffect(() => {
    if (run === 0) return;
    const controller = new AbortController();
    const { signal } = controller;
    const update = (change: (s: CardState) => CardState) => {
      if (!signal.aborted) setState(change);
    };
    resultCache.delete(cardId);
    let vpn = false;
    let info: ConnectionInfo | null = null;
    vpnActive().then(
      (active) => {
        vpn = active === true;
        update((s) => ({ ...s, vpn }));
      },
      () => {},
    );
    void fetchConnectionInfo(net, signal).then((found) => {
      info = found;
      update((s) => ({ ...s, info }));
    });
    runSpeedTest(net, signal, {
      phase: (phase) => update((s) => ({ ...s, phase })),
      reading: (part) => update((s) => ({ ...s, reading: { ...s.reading, ...part } })),
    }).then(
      (reading) => {
        if (signal.aborted) return;
        resultCache.set(cardId, { reading, vpn, info });
        setState((s) => ({ ...s, phase: "done", reading }));
        reportResult(summaryOf(reading, info, vpn));
      },
      () => update((s) => ({ ...s, phase: "error" })),
    );
    return () => controller.abort();
  }, [run, cardId, net, vpnActive]);

  const ip = state.info?.ip ?? null;
  useEffect(() => reportAddress(ip), [ip]);

  const runAgain = () => {
    setState(FRESH);
    setRun((n) => n + 1);
  };
  const { phase, reading, info } = state;
  return (
    <div className="st-card" role="group" aria-label="Internet Speed Test">
      <div className="st-top">
        <SpeedDial kind="download" rate={reading.down} state={dialState("download", phase)} />
        <SpeedDial kind="upload" rate={reading.up} state={dialState("upload", phase)} />
        <dl className="st-facts">
          <Fact label="Ping">
            <Milliseconds value={reading.ping} />
          </Fact>
          <Fact label="Jitter">
            <Milliseconds value={reading.jitter} />
          </Fact>
          {info?.place && <Fact label="From" text={info.place} flag={flagOf(info.country)} />}
          {info?.isp && <Fact label="ISP" text={info.isp} />}
          {info?.server && (
            <Fact label="Server" text={info.server} flag={flagOf(info.serverCountry)} />
          )}
        </dl>
      </div>
      {phase === "done" && reading.down !== null && (
        <div className="st-outcome" role="status" aria-live="polite">
          <p className="st-verdict">
            <b>{verdictOf(reading.down).word}</b> {verdictOf(reading.down).sentence}
          </p>
          <RunAgain onClick={runAgain} />
        </div>
      )}
      {phase === "error" && (
        <div className="st-outcome" role="alert">
          <p className="st-verdict">{ERROR_TEXT}</p>
          <RunAgain onClick={runAgain} />
        </div>
      )}
      {state.vpn && (
        <div className="st-vpn">
          <span className="material-symbols-outlined" aria-hidden="true">
            lock
          </span>
          {VPN_TEXT}
        </div>
      )}
    </div>
  );
}

function RunAgain({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="ov-button" onClick={onClick}>
      Run again
    </button>
  );
}

function Milliseconds({ value }: { value: number | null }) {
  if (value === null) return <>—</>;
  return (
    <>
      {formatMs(value)}
      <small className="st-ms"> ms</small>
    </>
  );
}

function Fact({
  label,
  text,
  flag = null,
  children,
}: {
  label: string;
  text?: string;
  flag?: string | null;
  children?: ReactNode;
}) {
  return (
    <div className="st-fact">
      <dt>{label}</dt>
      <dd title={text}>
        {flag && <span className="st-flag">{flag} </span>}
        {text ?? children}
      </dd>
    </div>
  );
}

function SpeedDial({
  kind,
  rate,
  state,
}: {
  kind: TransferKind;
  rate: number | null;
  state: DialState;
}) {
  const gradient = `st-gradient-${useId().replace(/[^a-zA-Z0-9]/g, "")}`;
  const s = dialScale(rate);
  const live = state === "live";
  const colour = live ? tipColour(s) : "rgba(255,255,255,0.2)";
  return (
    <div className="st-dial" data-kind={kind} data-state={state}>
      <svg viewBox="0 0 150 140" width="150" height="140" aria-hidden="true">
        <defs>
          <linearGradient id={gradient} gradientUnits="userSpaceOnUse" x1="15" x2="135" y1="0" y2="0">
            {GRADIENT_STOPS.map((stop) => (
              <stop key={stop.offset} offset={stop.offset} stopColor={`rgb(${stop.rgb.join(",")})`} />
            ))}
          </linearGradient>
        </defs>
        <path className="st-track" d={DIAL_ARC} />
        <path
          className="st-arc"
          d={DIAL_ARC}
          pathLength={100}
          strokeDasharray="100 100"
          strokeDashoffset={dashOffset(s)}
          stroke={`url(#${gradient})`}
          visibility={s === 0 ? "hidden" : "visible"}
        />
        {live && s > 0 && (
          <circle
            className="st-tip"
            cx="135"
            cy="72"
            r="6.5"
            style={{ transform: `rotate(${tipAngle(s)}deg)` }}
          />
        )}
        {chevrons(kind, state, s).map((chevron) => (
          <polyline
            key={chevron.points}
            className="st-chevron"
            points={chevron.points}
            stroke={colour}
            style={{
              animationDuration: `${chevron.cycleMs}ms`,
              animationDelay: `${chevron.delayMs}ms`,
            }}
          />
        ))}
      </svg>
      <div className="st-reading">
        <span className="st-rate">{rate === null ? "—" : formatRate(rate)}</span>
        <span className="st-unit">{kind === "download" ? "Mbps down" : "Mbps up"}</span>
      </div>
    </div>
  );
}

// The client's address beside the answer's buttons; a click copies it.
export function SpeedTestIpChip({ ip }: { ip: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1_500);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard) return console.error("Clipboard write failed", new Error("no clipboard"));
    clipboard.writeText(ip).then(
      () => setCopied(true),
      (error) => console.error("Clipboard write failed", error),
    );
  };
  const showLabel = !isWindowsLike(getPlatformInfo().platform);
  return (
    <button
      type="button"
      className="st-ip"
      title="Copy IP address"
      data-copied={copied ? "true" : undefined}
      onClick={copy}
    >
      {copied ? (
        "Copied"
      ) : (
        <>
          {showLabel && <span className="st-ip-label">Your IP </span>}
          <span className="st-ip-address">{ip}</span>
          <span className="material-symbols-outlined st-ip-icon" aria-hidden="true">
            content_copy
          </span>
        </>
      )}
    </button>
  );
}
