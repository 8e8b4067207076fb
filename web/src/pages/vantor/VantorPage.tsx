// The Vantor page: what the offline mode does, which of the four packs to use (with what each
// would type), getting it, its setup, keeping it loaded, and removing downloads.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  useEffect,
  useRef,
  useState,
} from "react";
import { createPortal } from "react-dom";

import { squishFromEvent } from "../../foundation/motion";
import { LeadHeading, VoiceQuote } from "../../foundation/ui/decorations";
import { Icon } from "../../foundation/ui/Icon";
import { PageHeader } from "../../foundation/ui/PageTitle";
import { Switch } from "../../foundation/ui/Switch";
import type { Vantor } from "./useVantorController";
import { VantorSetupPanel } from "./VantorSetupPanel";
import {
  type OfflineStatus,
  type VantorPack,
  VANTOR_SPOKEN,
  demoText,
  findVantorPack,
  formatVantorBytes,
  isInProgress,
  isMeetingsOnly,
  isOn,
  packHasAbility,
  packStatusOf,
  vantorAbilities,
  vantorDemos,
  vantorPackCatalog,
  vantorPackIndex,
  vantorPhaseLabel,
} from "./vantorModel";
import {
  DRAG_THRESHOLD_PX,
  STRETCH_RETURN_MS,
  type VantorConfirmation,
  confirmation,
  fitIndicator,
  goControl,
  hasDownloads,
  knobStretch,
  packOnDisk,
  shownPack,
  sliderFraction,
  stopAfterKey,
  stopAt,
} from "./vantorPageModel";
import "./vantor.css";

const GOLD = "#F2C46D";
const LAST = vantorPackCatalog.length - 1;

export function pageBadge(status: OfflineStatus): string {
  if (isOn(status)) return "On";
  if (status.phase === "ready") return "Off";
  return vantorPhaseLabel(status.phase);
}

function Glyph({ d, size = 16 }: { d: string; size?: number }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}

const GLYPHS = {
  download: "M12 4v11M7.5 10.5 12 15l4.5-4.5M5 19.5h14",
  lock: "M7 11V8a5 5 0 0 1 10 0v3M6 11h12v9H6z",
  plane: "M10.5 20 12 15l-7-2.5V11l7 1.5V6a1.5 1.5 0 0 1 3 0v6.5l7-1.5v1.5l-7 2.5 1.5 5",
  dashedCircle: "M12 4a8 8 0 0 1 0 16a8 8 0 0 1 0-16",
  cloud: "M7 18a4 4 0 0 1-.5-8A5.5 5.5 0 0 1 17 9a4.5 4.5 0 0 1 0 9z",
  chip: "M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4",
  talk: "M4 5h16v10H9l-5 4z",
};

function LeadSteps() {
  const steps: [string, string, string][] = [
    ["Download it once", "While you’re online", GLYPHS.cloud],
    ["It lives on your computer", "Always ready", GLYPHS.chip],
    ["Talk anywhere", "No internet needed", GLYPHS.talk],
  ];
  return (
    <ol className="vantor-steps">
      {steps.map(([title, sub, glyph], index) => (
        <li key={title} className="vantor-steps__item">
          {index > 0 && <span className="vantor-steps__arrow" aria-hidden="true" />}
          <span className="vantor-steps__art" aria-hidden="true">
            <Glyph d={glyph} size={26} />
          </span>
          <span className="vantor-steps__text">
            <span className="vantor-steps__title">{title}</span>
            <span className="vantor-steps__sub">{sub}</span>
          </span>
        </li>
      ))}
    </ol>
  );
}

function MockNote({ pack }: { pack: VantorPack }) {
  return (
    <div className="vantor-note" aria-hidden="true">
      <div className="vantor-note__bar">
        <span className="vantor-note__lights">
          <span />
          <span />
          <span />
        </span>
        <span className="vantor-note__mode">
          <Glyph d={GLYPHS.plane} size={13} />
          Airplane mode
        </span>
      </div>
      <div className="vantor-note__page">
        <div className="vantor-note__stamp">Today at 9:40 AM</div>
        <div className="vantor-note__heading">Dublin trip</div>
        <ul className="vantor-note__items">
          <li>Seat 14A, gate B22</li>
          <li>Charger and adapter packed</li>
        </ul>
        <p className="vantor-note__typed" key={pack.id}>
          {vantorDemos[pack.id].typed.map((part, index) =>
            part.marked ? (
              <mark key={index} className="vantor-note__miss">
                {part.text}
              </mark>
            ) : (
              <span key={index}>{part.text}</span>
            ),
          )}
          <span className="vantor-note__caret" />
        </p>
      </div>
    </div>
  );
}

interface SliderProps {
  status: OfflineStatus;
  shown: VantorPack;
  onChoose: (id: string) => void;
}

// Four stops under one track; pointer presses pick the stop under them, drags follow the pointer
// and the keys move one stop at a time.
export function VantorSlider({ status, shown, onChoose }: SliderProps) {
  const locked = isInProgress(status.phase);
  const group = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const [stretch, setStretch] = useState(0);
  const pointer = useRef<{ downX: number; x: number; t: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const index = vantorPackIndex(shown.id);
  const position = drag ?? index / LAST;

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const choose = (next: number) => {
    const id = vantorPackCatalog[next].id;
    if (id !== shown.id) onChoose(id);
  };
  const mapX = (x: number, dragging: boolean) => {
    const box = group.current?.getBoundingClientRect();
    if (!box) return;
    const fraction = sliderFraction(x, box.left, box.width);
    if (dragging) setDrag(fraction);
    choose(stopAt(fraction));
  };
  const release = () => {
    setDrag(null);
    pointer.current = null;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setStretch(0);
  };

  const down = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || locked) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    pointer.current = { downX: event.clientX, x: event.clientX, t: event.timeStamp };
    mapX(event.clientX, false);
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    const sample = pointer.current;
    if (!sample) return;
    if (drag === null && Math.abs(event.clientX - sample.downX) < DRAG_THRESHOLD_PX) return;
    setStretch(knobStretch(event.clientX - sample.x, event.timeStamp - sample.t));
    pointer.current = { ...sample, x: event.clientX, t: event.timeStamp };
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setStretch(0), STRETCH_RETURN_MS);
    mapX(event.clientX, true);
  };
  const key = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (locked) return;
    const next = stopAfterKey(index, event.key);
    if (next === null) return;
    event.preventDefault();
    choose(next);
    group.current?.querySelectorAll<HTMLElement>("[role='radio']")[next]?.focus();
  };

  const dragging = drag !== null;
  const grow = dragging ? 1.15 : 1;
  const knobStyle = {
    left: `${12.5 + position * 75}%`,
    transform: `translate(-50%, -50%) scale(${grow * (1 + stretch)}, ${grow * (1 - 0.35 * stretch)})`,
  };
  return (
    <div
      ref={group}
      className={dragging ? "vantor-slider is-dragging" : "vantor-slider"}
      role="radiogroup"
      aria-labelledby="vantor-choose-title"
      data-position={position.toFixed(3)}
      data-stretch={stretch}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={release}
      onPointerCancel={release}
      onKeyDown={key}
    >
      <div className="vantor-slider__rail" aria-hidden="true">
        <span className="vantor-slider__track" />
        <span className="vantor-slider__fill" style={{ width: `${position * 75}%` }} />
        <span className="vantor-slider__knob" style={knobStyle} />
      </div>
      {vantorPackCatalog.map((pack, at) => {
        const ineligible = packStatusOf(status, pack.id)?.eligible === false;
        const checked = pack.id === shown.id;
        const classes = [
          "vantor-stop",
          "lg-squish",
          checked && "is-checked",
          at / LAST < position && "is-passed",
          ineligible && "is-locked",
        ];
        return (
          <button
            key={pack.id}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked ? 0 : -1}
            disabled={locked}
            className={classes.filter(Boolean).join(" ")}
            onClick={(event) => {
              if (event.detail === 0) choose(at);
            }}
          >
            <span className="vantor-stop__dot" aria-hidden="true" />
            <span className="vantor-stop__name">
              {ineligible && <Glyph d={GLYPHS.lock} size={12} />}
              {pack.name}
            </span>
            <span className="vantor-stop__meaning">
              {ineligible ? "Needs more power" : vantorDemos[pack.id].meaning}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function Stage({ pack }: { pack: VantorPack }) {
  const typed = demoText(vantorDemos[pack.id]);
  const canDo = `What ${pack.name} can do`;
  return (
    <section className="vantor-stage" aria-label={`What ${pack.name} would type`}>
      <MockNote pack={pack} />
      <div className="vantor-stage__say">
        <span className="vantor-sr">You say: </span>
        <VoiceQuote text={VANTOR_SPOKEN} hue="#cdb8ff" className="vantor-stage__bubble" />
      </div>
      <p className="vantor-stage__wrote">
        <span aria-hidden="true" className="vantor-stage__arrow">
          →
        </span>{" "}
        Mid-flight, <strong>{pack.name}</strong> wrote this on your computer.
      </p>
      <p className="vantor-sr">
        {pack.name} types: {typed}
      </p>
      <div className="vantor-abilities" aria-label={canDo} role="group">
        <h3 className="vantor-abilities__title">{canDo}</h3>
        <ul>
          {vantorAbilities.map((ability) => {
            const has = packHasAbility(pack.id, ability.from);
            return (
              <li key={ability.label} className={has ? "is-included" : undefined}>
                {has ? (
                  <Icon name="check" className="vantor-abilities__mark" />
                ) : (
                  <span className="vantor-abilities__mark is-dashed" aria-hidden="true" />
                )}
                {ability.label}
                {!has && ` · ${findVantorPack(ability.from)?.name ?? ""}`}
                <span className="vantor-sr">{has ? " (included)" : " (not included)"}</span>
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}

function GoControlView({ pack, vantor }: { pack: VantorPack; vantor: Vantor }) {
  const go = goControl(pack, vantor.status, vantor.busy);
  switch (go.kind) {
    case "checking":
      return (
        <div className="vantor-go">
          <button type="button" className="vantor-button vantor-button--accent" disabled>
            {go.label}
          </button>
        </div>
      );
    case "ineligible":
      return (
        <p className="vantor-go vantor-info" title={go.tooltip}>
          <Icon name="info" />
          {go.text}
        </p>
      );
    case "on":
      return (
        <p className="vantor-go vantor-go__on">
          <Icon name="check" />
          {go.text}
        </p>
      );
    case "start":
      return (
        <div className="vantor-go">
          <button
            type="button"
            className="vantor-button vantor-button--accent lg-squish"
            disabled={go.disabled}
            onClick={() => void vantor.run("offline_start", go.args)}
          >
            {!go.downloaded && <Glyph d={GLYPHS.download} />}
            {go.label}
          </button>
          <span className="vantor-go__hint">{go.hint}</span>
        </div>
      );
  }
}

function VantorDialog({
  open,
  vantor,
  onClose,
}: {
  open: VantorConfirmation;
  vantor: Vantor;
  onClose: () => void;
}) {
  const model = confirmation(open, vantor.status, formatVantorBytes);
  const cancel = useRef<HTMLButtonElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    cancel.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (opener?.isConnected) opener.focus();
    };
  }, []);
  const act = () => {
    onClose();
    const { command } = model;
    if (command.name === "offline_remove") void vantor.run("offline_remove");
    else void vantor.run("offline_remove_pack", command.args);
  };
  return createPortal(
    <div
      className="vantor-dialog__backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="vantor-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-dialog-title"
      >
        <h2 id="vantor-dialog-title" className="vantor-dialog__title">
          {model.title}
        </h2>
        <p className="vantor-dialog__text">{model.text}</p>
        {model.note && <p className="vantor-dialog__note">{model.note}</p>}
        <div className="vantor-dialog__buttons">
          <button ref={cancel} type="button" className="vantor-button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vantor-button vantor-button--danger" onClick={act}>
            {model.action}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

export function VantorPage({ vantor }: { vantor: Vantor }) {
  const { status, busy } = vantor;
  const page = useRef<HTMLElement>(null);
  const [choice, setChoice] = useState<string | null>(null);
  const [dialog, setDialog] = useState<VantorConfirmation | null>(null);
  const pack = shownPack(choice, status);
  const progressing = isInProgress(status.phase);
  const fit = fitIndicator(status);
  const onDisk = packOnDisk(pack, status, busy);
  let action: ReactNode;
  if (progressing || status.phase === "failed")
    action = (
      <VantorSetupPanel
        status={status}
        busy={busy}
        run={vantor.run}
        onRemove={() => setDialog({ kind: "remove-all" })}
      />
    );
  else action = <GoControlView pack={pack} vantor={vantor} />;

  return (
    <section
      ref={page}
      className="main-page vantor-page"
      data-page="offline"
      aria-label="Vantor"
      onPointerDown={(event) => page.current && squishFromEvent(event.nativeEvent, page.current)}
    >
      <PageHeader title="Vantor" icon={<Icon name="plug" />} hue={GOLD} badge={pageBadge(status)} />
      <section className="vantor-lead" aria-label="How Vantor works">
        <LeadHeading first="No Wi‑Fi?" second="Keep talking." hue={GOLD} />
        <p>
          Sondrel can <strong>put a small AI on your computer</strong>, so dictation keeps working
          on a plane, a train, or anywhere without internet. Download it once and your computer does
          the rest.
        </p>
        <LeadSteps />
      </section>
      <section className="vantor-choose" aria-labelledby="vantor-choose-title">
        <h2 id="vantor-choose-title" className="vantor-choose__title">
          How big should your AI be?
        </h2>
        <p>
          A bigger AI <strong>writes more like you meant it</strong>, but takes a moment longer. You
          can change it any time.
        </p>
        <p className={fit.fits ? "vantor-fit is-fit" : "vantor-fit"}>
          <Icon name={fit.fits ? "check" : "info"} className="vantor-fit__mark" />
          {fit.text}
        </p>
        <VantorSlider status={status} shown={pack} onChoose={setChoice} />
      </section>
      <Stage pack={pack} />
      <div className="vantor-action">{action}</div>
      {onDisk && (
        <div className="vantor-disk">
          {onDisk.onDisk && <span className="vantor-disk__here">Already on this computer</span>}
          {onDisk.remove && (
            <button
              type="button"
              className="vantor-button vantor-button--quiet lg-squish"
              disabled={onDisk.remove.disabled}
              title={onDisk.remove.tooltip}
              onClick={() =>
                onDisk.remove &&
                setDialog({ kind: "remove-one", packStatus: onDisk.remove.packStatus })
              }
            >
              Remove from this computer
            </button>
          )}
        </div>
      )}
      {isMeetingsOnly(status) && (
        <p className="vantor-info">
          <Icon name="info" />
          Running for a meeting right now. Dictation stays online until you turn Vantor on.
        </p>
      )}
      {hasDownloads(status) && (
        <div className="vantor-keep">
          <div className="vantor-keep__row">
            <span className="vantor-keep__text" id="vantor-keep-text">
              <strong>Start instantly</strong> Vantor switches on with no wait. Your computer keeps
              a little memory set aside for it.
            </span>
            <Switch
              look="toggle"
              checked={status.keepReady}
              disabled={busy || progressing}
              label="Start instantly"
              className="lg-squish"
              describedBy="vantor-keep-text"
              onChange={() =>
                void vantor.run("offline_set_keep_ready", { enabled: !status.keepReady })
              }
            />
          </div>
          <button
            type="button"
            className="vantor-button vantor-button--quiet lg-squish"
            disabled={busy || progressing}
            onClick={() => setDialog({ kind: "remove-all" })}
          >
            <Icon name="trash" />
            Remove all downloaded AI
          </button>
        </div>
      )}
      {dialog && <VantorDialog open={dialog} vantor={vantor} onClose={() => setDialog(null)} />}
    </section>
  );
}
