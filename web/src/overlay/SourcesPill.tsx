// The sources under an answer: a pill with the sites' avatars that opens a menu of the sources,
// each opened in the system browser.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";

import {
  type SourceRow,
  popoverPlacement,
  siteColor,
  siteName,
  sourceCountText,
  sourcesOf,
} from "./answerParts";
import { openInBrowser } from "./AnswerMarkdown";
import type { AnswerTurn } from "./overlayModel";

export function SiteAvatar({
  host,
  size,
  radius,
}: {
  host: string;
  size: number;
  radius?: number;
}) {
  const name = siteName(host);
  return (
    <span
      className="ov-site-avatar"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: radius ?? size / 2,
        background: siteColor(name),
      }}
    >
      {name.charAt(0).toUpperCase()}
    </span>
  );
}

function OutwardArrow() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" className="ov-source-arrow">
      <path d="M8 16L16 8M10 8h6v6" fill="none" stroke="currentColor" strokeWidth="2" />
    </svg>
  );
}

// Marks the open popover for the window's hit region.
export const SOURCES_POPOVER_ATTRIBUTE = "data-sources-popover";

export function SourcesPill({ turn }: { turn: AnswerTurn }) {
  const sources = sourcesOf(turn);
  const pillRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties | null>(null);
  const open = place !== null;

  useEffect(() => {
    if (!open) return;
    const close = () => setPlace(null);
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (pillRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      close();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", close, true);
    };
  }, [open]);

  if (sources.length === 0) return null;

  const toggle = () => {
    if (open || !pillRef.current) {
      setPlace(null);
      return;
    }
    const r = pillRef.current.getBoundingClientRect();
    setPlace(popoverPlacement(r, sources.length, window.innerHeight));
  };
  const choose = (source: SourceRow) => {
    setPlace(null);
    if (/^(https?|mailto):/i.test(source.url)) openInBrowser(source.url);
  };

  return (
    <div className="ov-sources">
      <button
        ref={pillRef}
        type="button"
        className="ov-sources-pill"
        data-open={open ? "true" : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        <span className="ov-sources-avatars">
          {sources.slice(0, 3).map((source) => (
            <SiteAvatar key={source.url} host={source.host} size={22} />
          ))}
        </span>
        {sourceCountText(sources.length)}
      </button>
      {place &&
        createPortal(
          <div
            ref={popoverRef}
            className="ov-sources-popover"
            role="menu"
            style={place}
            {...{ [SOURCES_POPOVER_ATTRIBUTE]: "" }}
          >
            {sources.map((source) => (
              <button
                key={source.url}
                type="button"
                role="menuitem"
                className="ov-source-row"
                onClick={() => choose(source)}
              >
                <SiteAvatar host={source.host} size={28} radius={7} />
                <span className="ov-source-text">
                  <span className="ov-source-title">{source.title}</span>
                  {source.detail && <span className="ov-source-detail">{source.detail}</span>}
                </span>
                <OutwardArrow />
              </button>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}
