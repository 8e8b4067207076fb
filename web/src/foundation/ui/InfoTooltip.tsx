import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { type TooltipPlacement, TOOLTIP_WIDTH, placeTooltip } from "./tooltipPlacement";

export const TOOLTIP_CLOSE_DELAY_MS = 80;

export function InfoTooltip({ text }: { text: string }) {
  const trigger = useRef<HTMLButtonElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const closing = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<TooltipPlacement | null>(null);

  const cancelClose = () => {
    clearTimeout(closing.current);
    closing.current = undefined;
  };
  const show = () => {
    cancelClose();
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    setPlacement(null);
  };
  const closeSoon = () => {
    cancelClose();
    closing.current = setTimeout(close, TOOLTIP_CLOSE_DELAY_MS);
  };
  useEffect(() => cancelClose, []);

  const place = useCallback(() => {
    if (!trigger.current || !body.current) return;
    const box = trigger.current.getBoundingClientRect();
    setPlacement(
      placeTooltip(box, body.current.offsetHeight, window.innerWidth, window.innerHeight),
    );
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className="info-tooltip__trigger"
        aria-label={text}
        onPointerEnter={show}
        onPointerLeave={closeSoon}
        onFocus={show}
        onBlur={closeSoon}
        onClick={() => (open ? close() : show())}
      >
        <svg
          viewBox="0 0 24 24"
          width={16}
          height={16}
          fill="none"
          stroke="currentColor"
          strokeWidth={1.7}
          strokeLinecap="round"
          aria-hidden="true"
        >
          <circle cx="12" cy="12" r="8.5" />
          <path d="M12 11v5.5M12 7.6v.1" />
        </svg>
      </button>
      {open &&
        createPortal(
          <div
            ref={body}
            role="tooltip"
            className="info-tooltip"
            data-side={placement?.side}
            style={{
              position: "fixed",
              width: TOOLTIP_WIDTH,
              top: placement?.top ?? 0,
              left: placement?.left ?? 0,
              visibility: placement ? "visible" : "hidden",
            }}
            onPointerEnter={show}
            onPointerLeave={closeSoon}
          >
            <div className="info-tooltip__caret" style={{ left: (placement?.caret ?? 0) - 7 }} />
            <div className="info-tooltip__body">{text}</div>
          </div>,
          document.body,
        )}
    </>
  );
}
