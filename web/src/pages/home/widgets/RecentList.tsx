// The recent dictations with their copy buttons, shared by `recent` and the Spotlight.
import { useState } from "react";

import type { RecentRecord } from "../../../foundation/core/finishing";
import { AppIcon } from "./appIcon";
import { homeTimeLabel } from "./format";

export const RECENT_SHOWN = 3;

function CopyGlyph({ copied }: { copied: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" aria-hidden="true">
      {copied ? (
        <path
          d="M5 12.5l4.5 4.5L19 7.5"
          stroke="currentColor"
          strokeWidth={2.2}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      ) : (
        <>
          <rect
            x="8"
            y="8"
            width="11"
            height="11"
            rx="2.5"
            stroke="currentColor"
            strokeWidth={1.8}
          />
          <path
            d="M15.5 5H7a2 2 0 0 0-2 2v8.5"
            stroke="currentColor"
            strokeWidth={1.8}
            strokeLinecap="round"
          />
        </>
      )}
    </svg>
  );
}

export function RecentList({ recent, now }: { recent: readonly RecentRecord[]; now: Date }) {
  const [copied, setCopied] = useState<string | null>(null);
  const copy = (item: RecentRecord) => {
    // Only a copy that landed is shown as copied; a refused clipboard leaves the button as it was.
    navigator.clipboard?.writeText(item.text).then(
      () => setCopied(item.id),
      () => {},
    );
  };
  return (
    <ul className="widget-recent">
      {recent.slice(0, RECENT_SHOWN).map((item) => {
        const done = copied === item.id;
        return (
          <li key={item.id} className="widget-recent__item">
            <AppIcon name={item.appName} size={22} />
            <span className="widget-recent__text">{item.text}</span>
            <span className="widget-recent__time">{homeTimeLabel(item.createdAtMs, now)}</span>
            <button
              type="button"
              className={`widget-recent__copy${done ? " widget-recent__copy--done" : ""}`}
              aria-label={done ? "Copied" : "Copy"}
              title={done ? "Copied" : "Copy"}
              onClick={(event) => {
                event.stopPropagation();
                copy(item);
              }}
            >
              <CopyGlyph copied={done} />
            </button>
          </li>
        );
      })}
    </ul>
  );
}
