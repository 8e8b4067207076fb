import { useEffect, useRef, useState, type Ref } from "react";

import * as d from "./derived";
import type { OverlayModel, OverlayState } from "./overlayModel";
import { LevelMeter } from "./LevelMeter";
import { LiveWordsDrop, NoticeDrop, RecoveryDrop } from "./Notices";
import { AnswerBubble } from "./AnswerBubble";
import { Chevron, PastedCheck, ProductMark, TranslateGlyph } from "./glyphs";
import { SHOW_ANSWER } from "./texts";
import { UpdateOfferDrop } from "../updates/UpdateViews";

const HOLD_MS = 180;

// A closing body keeps the tab at its wider width for a moment, so the text does not reflow
// while the body shrinks away.
function useHeldWidth(width: number, hasBody: boolean): number {
  const [held, setHeld] = useState<number | null>(null);
  const lastWithBody = useRef(0);
  const previousHasBody = useRef(hasBody);
  useEffect(() => {
    if (hasBody) lastWithBody.current = width;
    const closing = previousHasBody.current && !hasBody;
    previousHasBody.current = hasBody;
    if (!closing) return;
    setHeld(lastWithBody.current);
    const timer = setTimeout(() => setHeld(null), HOLD_MS);
    return () => clearTimeout(timer);
  }, [width, hasBody]);
  return held === null || hasBody ? width : Math.max(width, held);
}

export function NotchBar({
  state,
  model,
  reducedMotion,
  rowRef,
  answerRef,
  dropRef,
  onPanic,
  onCopyRecovery,
}: {
  state: OverlayState;
  model: OverlayModel;
  reducedMotion: boolean;
  rowRef: Ref<HTMLDivElement>;
  answerRef: Ref<HTMLDivElement>;
  dropRef: Ref<HTMLDivElement>;
  onPanic: () => void;
  onCopyRecovery: () => void;
}) {
  const presence = d.notchPresence(state);
  const body = d.notchBody(state);
  const width = useHeldWidth(d.tabWidth(state), body !== null);
  const label = presence === "busy" ? d.notchLabel(state) : null;
  const status = presence === "busy" ? d.notchStatus(state) : null;
  const collapsedAnswer = d.answerCollapsed(state);
  const rowIsButton = presence === "busy" && collapsedAnswer;
  const translating = state.recordingKind === "translate" && status === "listening";

  const right =
    presence === "resting" ? (
      <span className="ov-resting-dots" aria-hidden="true">
        <i />
        <i />
        <i />
      </span>
    ) : collapsedAnswer && status === null ? (
      <Chevron />
    ) : (
      <>
        {translating && <TranslateGlyph />}
        {status === "listening" && <LevelMeter model={model} reducedMotion={reducedMotion} />}
        {status === "working" && (
          <span className="ov-working" role="img" aria-label="Cleaning up">
            {Array.from({ length: 7 }, (_, i) => (
              <i key={i} style={{ animationDelay: `${i * 90}ms` }} />
            ))}
          </span>
        )}
        {status === "pasted" && (
          <span className="ov-pasted">
            <PastedCheck />
            <b>Pasted</b>
          </span>
        )}
        {status === "no-audio" && <span className="ov-no-audio">No audio</span>}
      </>
    );

  const row = (
    <>
      <span className="ov-wing ov-wing--left">
        <ProductMark opacity={presence === "resting" ? 0.55 : 1} />
        {label && (
          <span className="ov-label">
            {label.quiet && <span className="ov-label-quiet">{label.quiet} </span>}
            {label.text}
          </span>
        )}
      </span>
      <span className="ov-wing ov-wing--right" data-status={status ?? ""}>
        {right}
      </span>
    </>
  );

  return (
    <div className="ov-notch-anchor">
      <div
        className="ov-tab"
        data-presence={presence}
        data-body={body ?? ""}
        data-reduced-motion={reducedMotion ? "true" : undefined}
        style={{ width, borderRadius: body ? "0 0 18px 18px" : "0 0 12px 12px" }}
      >
        {rowIsButton ? (
          <button
            ref={rowRef as Ref<HTMLButtonElement>}
            type="button"
            className="ov-row ov-row--button"
            style={{ height: d.notchRowHeight(state) }}
            aria-label={SHOW_ANSWER}
            title={SHOW_ANSWER}
            onClick={() => model.expandAnswer()}
          >
            {row}
          </button>
        ) : (
          <div ref={rowRef} className="ov-row" style={{ height: d.notchRowHeight(state) }}>
            {row}
          </div>
        )}
        {presence === "busy" && body && (
          <div className="ov-body" data-body={body}>
            {body === "answer" && (
              <AnswerBubble
                ref={answerRef}
                state={state}
                model={model}
                layout="notch"
                onClose={onPanic}
              />
            )}
            {body === "recovery" && state.recoveryNotice && (
              <RecoveryDrop
                ref={dropRef}
                notice={state.recoveryNotice}
                copied={state.recoveryCopied}
                onCopy={onCopyRecovery}
                layout="notch"
              />
            )}
            {body === "offer" && state.updateOffer && (
              <UpdateOfferDrop ref={dropRef} offer={state.updateOffer} />
            )}
            {body === "alert" && <NoticeDrop state={state} layout="notch" />}
            {body === "live-words" && <LiveWordsDrop chunks={state.chunks} />}
          </div>
        )}
      </div>
    </div>
  );
}
