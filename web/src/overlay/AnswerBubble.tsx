import type { KeyboardEvent, Ref } from "react";

import * as d from "./derived";
import type { OverlayState } from "./overlayModel";

// The frame of the command-mode answer: it takes the pointer and focus, and its glass is what the
// core may back with a native blur. What fills it comes with command mode.
export function AnswerBubble({
  ref,
  state,
  layout,
  onClose,
}: {
  ref?: Ref<HTMLDivElement>;
  state: OverlayState;
  layout: "notch" | "bottom";
  onClose: () => void;
}) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    onClose();
  };
  const last = state.turns[state.turns.length - 1];
  const n = d.answerCount(state);
  return (
    <div ref={ref} className="ov-answer" data-layout={layout} tabIndex={-1} onKeyDown={onKeyDown}>
      <div className="ov-answer-glass" data-answer-glass="">
        <div className="ov-answer-header">
          <span>{n > 1 ? `${n} questions` : "Assistant"}</span>
          <button
            type="button"
            className="ov-icon-button"
            aria-label="Close answer"
            title="Close (Esc)"
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="ov-answer-reading">
          {state.pastedResult && state.turns.length === 0 ? (
            <p role="status">Written into {state.pastedResult.app || "your app"}</p>
          ) : state.pendingQuestion !== null ? (
            <p aria-live="polite">{state.pendingQuestion}</p>
          ) : (
            last && <p>{last.assistant.text}</p>
          )}
        </div>
      </div>
    </div>
  );
}
