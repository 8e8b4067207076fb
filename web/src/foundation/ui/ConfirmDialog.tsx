// A modal question above the whole window: the page's actions after "Cancel". It takes the focus
// when it opens, keeps Tab inside, and gives the focus back to whatever had it when it closes.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
} from "react";
import { createPortal } from "react-dom";

import "./workspace.css";

export type ConfirmTone = "primary" | "secondary" | "danger";

export interface ConfirmAction {
  label: string;
  tone: ConfirmTone;
  action: () => void;
}

export interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  actions: readonly ConfirmAction[];
  onCancel: () => void;
}

const FOCUSABLE =
  "button:not(:disabled), [href], input:not(:disabled), [tabindex]:not([tabindex='-1'])";

export function ConfirmDialog({ title, body, actions, onCancel }: ConfirmDialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const bodyId = useId();

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  // Escape cancels wherever the focus went, and the page behind does not see it.
  const cancel = useRef(onCancel);
  useEffect(() => {
    cancel.current = onCancel;
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      cancel.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const keepFocusInside = (event: ReactKeyboardEvent) => {
    if (event.key !== "Tab" || !panel.current) return;
    const stops = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (event.shiftKey && (at === first || at === panel.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && at === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      className="ws-confirm"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div
        ref={panel}
        className="ws-confirm__panel"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        tabIndex={-1}
        onKeyDown={keepFocusInside}
      >
        <h2 id={titleId} className="ws-confirm__title">
          {title}
        </h2>
        <div id={bodyId} className="ws-confirm__body">
          {body}
        </div>
        <div className="ws-confirm__buttons">
          <button type="button" className="ws-confirm__btn is-cancel" onClick={onCancel}>
            Cancel
          </button>
          {actions.map(({ label, tone, action }) => (
            <button
              key={label}
              type="button"
              className={`ws-confirm__btn is-${tone}`}
              onClick={action}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}
