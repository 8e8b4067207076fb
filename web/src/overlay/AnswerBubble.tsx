// The command-mode answer: the questions and answers of one conversation, the wait for the next
// answer, or the short note that a result was written into an application. The frame takes the
// pointer and the focus, and its glass is what the core may back with a native blur.
import {
  type KeyboardEvent,
  type ReactNode,
  type Ref,
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";

import { getPlatformInfo } from "../foundation/platform";
import * as d from "./derived";
import { AnswerCardList } from "./AnswerCards";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { SpeedTestIpChip } from "./cards/SpeedTestCard";
import { firstAnswerLine, hotkeyLabels, questionHeadingSize } from "./answerParts";
import { SourcesPill } from "./SourcesPill";
import { ProductMark } from "./glyphs";
import type { AnswerTurn, OverlayModel, OverlayState } from "./overlayModel";
import "./answer.css";

type Layout = "notch" | "bottom";

function writeClipboard(text: string, done: () => void) {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard) {
    console.error("Clipboard write failed", new Error("no clipboard"));
    return;
  }
  clipboard.writeText(text).then(done, (error) => console.error("Clipboard write failed", error));
}

function Glyph({ d: path, size = 16 }: { d: string; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={path} />
    </svg>
  );
}

const CHEVRON_DOWN = "m6 9 6 6 6-6";
const CHEVRON_UP = "m6 15 6-6 6 6";
const CROSS = "M6 6l12 12M18 6 6 18";
const CHECK = "M5 12.5 10 17l9-10";
const MICROPHONE =
  "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3ZM6 11a6 6 0 0 0 12 0M12 17v4";

function IconButton({
  label,
  title,
  path,
  onClick,
  className,
}: {
  label: string;
  title: string;
  path: string;
  onClick: () => void;
  className?: string;
}) {
  return (
    <button
      type="button"
      className={`ov-icon-button${className ? ` ${className}` : ""}`}
      aria-label={label}
      title={title}
      onClick={onClick}
    >
      <Glyph d={path} />
    </button>
  );
}

function KeyCap({ children }: { children: ReactNode }) {
  return <kbd className="ov-keycap">{children}</kbd>;
}

export function HotkeyKeys({ hotkey }: { hotkey: string }) {
  return (
    <span className="ov-hotkey-keys">
      {hotkeyLabels(hotkey, getPlatformInfo().platform).map((label, i) => (
        <kbd key={i} className="ov-hotkey-key">
          {label}
        </kbd>
      ))}
    </span>
  );
}

function FollowUpHint({ hotkey, compact }: { hotkey: string; compact: boolean }) {
  return (
    <span
      className="ov-follow-up-hint"
      data-compact={compact ? "true" : undefined}
      title="Hold your Assistant hotkey to ask a follow-up"
    >
      <span className="ov-follow-up-mic">
        <Glyph d={MICROPHONE} size={15} />
      </span>
      {!compact && <span>Ask more</span>}
      <HotkeyKeys hotkey={hotkey} />
    </span>
  );
}

export function QuestionHeading({
  text,
  layout,
  muted = false,
  afterTurn = false,
}: {
  text: string;
  layout: Layout;
  muted?: boolean;
  afterTurn?: boolean;
}) {
  const size = muted ? { fontSize: 22, lineHeight: 29 } : questionHeadingSize(text, layout);
  return (
    <h2
      className="ov-question"
      data-muted={muted ? "true" : undefined}
      data-after-turn={afterTurn ? "true" : undefined}
      title={text}
      style={{ fontSize: size.fontSize, lineHeight: `${size.lineHeight}px` }}
    >
      {text}
    </h2>
  );
}

// The old word rises out while the new one rises in.
function ThinkingWord({ word }: { word: string | null }) {
  const [shown, setShown] = useState({ word, leaving: null as string | null });
  if (shown.word !== word) setShown({ word, leaving: shown.word });
  useEffect(() => {
    if (shown.leaving === null) return;
    const timer = setTimeout(() => setShown((s) => ({ ...s, leaving: null })), 220);
    return () => clearTimeout(timer);
  }, [shown.leaving]);
  return (
    <span className="ov-thinking-word">
      {shown.leaving && (
        <span key={`out-${shown.leaving}`} className="ov-word-out" aria-hidden="true">
          {shown.leaving}…
        </span>
      )}
      {word && (
        <span key={`in-${word}`} className="ov-word-in ov-shine ov-shine--late">
          {word}…
        </span>
      )}
    </span>
  );
}

function PendingSection({
  question,
  word,
  layout,
  afterTurn,
}: {
  question: string;
  word: string | null;
  layout: Layout;
  afterTurn: boolean;
}) {
  return (
    <section className="ov-turn ov-turn--pending" aria-live="polite" data-turn-section="">
      {question && <QuestionHeading text={question} layout={layout} afterTurn={afterTurn} />}
      <div className="ov-turn-content">
        <div className="ov-thinking">
          <span className="ov-shine-mark">
            <ProductMark height={16} />
          </span>
          <ThinkingWord word={word} />
        </div>
        <div className="ov-skeleton" aria-hidden="true">
          <i style={{ width: "92%" }} />
          <i style={{ width: "76%", animationDelay: "0.15s" }} />
          <i style={{ width: "54%", animationDelay: "0.3s" }} />
        </div>
      </div>
    </section>
  );
}

// A finished turn draws again only when it changes itself (a speed-test summary), not on every tick
// of the thinking word or copy mark of the bubble around it.
const TurnSection = memo(function TurnSection({
  turn,
  index,
  measurementSystem,
  model,
  layout,
}: {
  turn: AnswerTurn;
  index: number;
  measurementSystem: OverlayState["measurementSystem"];
  model: OverlayModel;
  layout: Layout;
}) {
  const speedTest = d.isSpeedTestTurn(turn);
  return (
    <section className="ov-turn" data-turn-section="" data-turn-id={turn.turnId}>
      {!speedTest && turn.userText !== "" && (
        <QuestionHeading text={turn.userText} layout={layout} afterTurn={index > 0} />
      )}
      <div className="ov-turn-content">
        <AnswerCardList
          cards={turn.assistant.cards}
          measurementSystem={measurementSystem}
          turnId={turn.turnId}
          onSpeedTestResult={(id, summary) => model.speedTestResult(id, summary)}
          onSpeedTestAddress={(id, ip) => model.speedTestAddress(id, ip)}
        />
        {!speedTest && <AnswerMarkdown text={turn.assistant.text} />}
        <SourcesPill turn={turn} />
      </div>
    </section>
  );
});

// The newest question starts at the top of the reading area: its section is made at least as
// tall as the area and scrolled to.
function pageToNewest(area: HTMLDivElement | null) {
  if (!area) return;
  const sections = [...area.querySelectorAll<HTMLElement>("[data-turn-section]")];
  // Only sections that carry a minimum height are written to, so a first turn dirties nothing.
  for (const section of sections) if (section.style.minHeight) section.style.minHeight = "";
  const last = sections[sections.length - 1];
  if (!last) return;
  // Everything is read in one layout before anything is written, and nothing is written that is
  // already so: a first answer taller than the area, already at the top, costs no second layout.
  const visible = area.clientHeight;
  if (area.scrollHeight <= visible) return;
  const offset = last.getBoundingClientRect().top - area.getBoundingClientRect().top;
  const scrollTop = area.scrollTop;
  // The layout height, which an opening animation's transform does not scale.
  if (last.offsetHeight <= visible) last.style.minHeight = `${visible}px`;
  if (offset !== 0) area.scrollTop = scrollTop + offset;
}

function PastedView({
  state,
  model,
  layout,
}: {
  state: OverlayState;
  model: OverlayModel;
  layout: Layout;
}) {
  const pasted = state.pastedResult!;
  return (
    <>
      {pasted.question && <QuestionHeading text={pasted.question} layout={layout} muted />}
      <div className="ov-pasted-status" role="status">
        <span className="ov-pasted-check">
          <Glyph d={CHECK} size={14} />
        </span>
        <span className="ov-pasted-texts">
          <span className="ov-pasted-where">Written into {pasted.app || "your app"}</span>
          <span className="ov-pasted-text">{pasted.text}</span>
        </span>
        <button
          type="button"
          className="ov-button"
          onClick={() => writeClipboard(pasted.text, () => model.pastedCopyFinished())}
        >
          {state.pastedCopied ? "Copied" : "Copy"}
        </button>
        <span className="ov-pasted-bar" aria-hidden="true" />
      </div>
    </>
  );
}

function Dock({
  state,
  model,
  layout,
  onClose,
}: {
  state: OverlayState;
  model: OverlayModel;
  layout: Layout;
  onClose: () => void;
}) {
  const last = state.turns[state.turns.length - 1];
  if (state.pendingQuestion !== null) {
    return (
      <div className="ov-dock">
        <button type="button" className="ov-button" onClick={onClose}>
          Cancel <KeyCap>esc</KeyCap>
        </button>
      </div>
    );
  }
  const ip = last && state.speedTestIp?.turnId === last.turnId ? state.speedTestIp.ip : null;
  return (
    <div className="ov-dock">
      {layout === "notch" && last && (
        <IconButton
          className="ov-dock-collapse"
          label="Collapse answer"
          title="Collapse answer"
          path={CHEVRON_UP}
          onClick={() => model.collapseAnswer()}
        />
      )}
      {ip && <SpeedTestIpChip ip={ip} />}
      {last && (
        <button
          type="button"
          className="ov-button"
          data-copied={state.answerCopied ? "true" : undefined}
          onClick={() => writeClipboard(last.assistant.text, () => model.answerCopyFinished())}
        >
          {state.answerCopied ? "Copied" : "Copy"}
        </button>
      )}
      <button type="button" className="ov-button" onClick={onClose}>
        Done <KeyCap>esc</KeyCap>
      </button>
      {state.allowFollowUp && <FollowUpHint hotkey={state.commandHotkey} compact={false} />}
    </div>
  );
}

function CollapsedView({
  state,
  model,
  onClose,
}: {
  state: OverlayState;
  model: OverlayModel;
  onClose: () => void;
}) {
  const last = state.turns[state.turns.length - 1];
  const n = d.answerCount(state);
  return (
    <div className="ov-collapsed">
      <div className="ov-collapsed-texts">
        <div className="ov-collapsed-question">
          {last.userText || "Assistant"}
          {n > 1 && ` · ${n} questions`}
        </div>
        <div className="ov-collapsed-answer">{firstAnswerLine(last.assistant.text)}</div>
      </div>
      <IconButton
        label="Expand answer"
        title="Expand answer"
        path={CHEVRON_DOWN}
        onClick={() => model.expandAnswer()}
      />
      {state.allowFollowUp && <FollowUpHint hotkey={state.commandHotkey} compact />}
      <IconButton label="Close answer" title="Close (Esc)" path={CROSS} onClick={onClose} />
    </div>
  );
}

export function AnswerBubble({
  ref,
  state,
  model,
  layout,
  onClose,
}: {
  ref?: Ref<HTMLDivElement>;
  state: OverlayState;
  model: OverlayModel;
  layout: Layout;
  onClose: () => void;
}) {
  const reading = useRef<HTMLDivElement>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    onClose();
  };
  const last = state.turns[state.turns.length - 1];
  const pending = state.pendingQuestion !== null;
  const n = d.answerCount(state);
  const pastedView = state.pastedResult !== null && state.turns.length === 0;
  const collapsed = d.answerCollapsed(state);
  const lastId = last?.turnId;
  useLayoutEffect(() => pageToNewest(reading.current), [lastId, collapsed, pending, pastedView]);

  let body: ReactNode;
  if (collapsed) {
    body = <CollapsedView state={state} model={model} onClose={onClose} />;
  } else if (pastedView) {
    body = <PastedView state={state} model={model} layout={layout} />;
  } else {
    body = (
      <>
        {layout === "bottom" && (
          <div className="ov-answer-header">
            <span className="ov-answer-brand">
              <span className="ov-answer-logo" role="img" aria-label="Sondrel">
                <ProductMark height={22} />
              </span>
              <span className="ov-answer-divider" aria-hidden="true" />
              <span>{n > 1 ? `${n} questions` : "Assistant"}</span>
            </span>
            <span className="ov-answer-header-buttons">
              {state.turns.length > 0 && !pending && (
                <IconButton
                  label="Collapse answer"
                  title="Collapse answer"
                  path={CHEVRON_UP}
                  onClick={() => model.collapseAnswer()}
                />
              )}
              <IconButton label="Close answer" title="Close (Esc)" path={CROSS} onClick={onClose} />
            </span>
          </div>
        )}
        <div ref={reading} className="ov-answer-reading" data-layout={layout}>
          {state.turns.map((turn, index) => (
            <TurnSection
              key={turn.turnId}
              turn={turn}
              index={index}
              measurementSystem={state.measurementSystem}
              model={model}
              layout={layout}
            />
          ))}
          {pending && (
            <PendingSection
              question={state.pendingQuestion ?? ""}
              word={state.thinkingWord}
              layout={layout}
              afterTurn={state.turns.length > 0}
            />
          )}
        </div>
        <Dock state={state} model={model} layout={layout} onClose={onClose} />
      </>
    );
  }

  return (
    <div
      ref={ref}
      className="ov-answer"
      data-layout={layout}
      data-view={collapsed ? "collapsed" : pastedView ? "pasted" : "reading"}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <div className="ov-answer-glass" data-answer-glass="">
        {body}
      </div>
    </div>
  );
}
