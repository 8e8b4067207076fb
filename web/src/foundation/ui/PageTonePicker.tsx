// The document background of a page (meetings, notes): four round swatches. The page puts a tone
// other than "normal" on its document column as `data-page-tone`; workspace.css then colours the
// column's `.ws-sheet` and switches its text, tables, citations and tag chips for the light tones.
import { type KeyboardEvent as ReactKeyboardEvent, useCallback, useRef, useState } from "react";

import { type PageTone, readPageTone, writePageTone } from "../settings/localStorage";
import "./workspace.css";

export const PAGE_TONES: readonly { tone: PageTone; label: string }[] = [
  { tone: "normal", label: "Normal" },
  { tone: "black", label: "Black" },
  { tone: "white", label: "White" },
  { tone: "paper", label: "Paper" },
];

export const isLightTone = (tone: PageTone) => tone === "white" || tone === "paper";

// The attribute for the page's document column.
export const pageToneAttribute = (tone: PageTone) => ({
  "data-page-tone": tone === "normal" ? undefined : tone,
});

// The page's stored tone; a choice is kept in local storage (a failed write is ignored).
export function usePageTone(page: "notes" | "meetings"): [PageTone, (tone: PageTone) => void] {
  const [tone, setTone] = useState<PageTone>(() => readPageTone(page));
  const choose = useCallback(
    (next: PageTone) => {
      setTone(next);
      writePageTone(page, next);
    },
    [page],
  );
  return [tone, choose];
}

const NEXT_KEYS: Record<string, number> = {
  ArrowRight: 1,
  ArrowDown: 1,
  ArrowLeft: -1,
  ArrowUp: -1,
};

export function PageTonePicker({
  tone,
  onChange,
}: {
  tone: PageTone;
  onChange: (tone: PageTone) => void;
}) {
  const group = useRef<HTMLDivElement>(null);
  const current = Math.max(
    0,
    PAGE_TONES.findIndex((entry) => entry.tone === tone),
  );

  // A radio group: arrows move the choice and the focus with it, Tab leaves the group.
  const onKeyDown = (event: ReactKeyboardEvent) => {
    const step = NEXT_KEYS[event.key];
    if (!step) return;
    event.preventDefault();
    const next = (current + step + PAGE_TONES.length) % PAGE_TONES.length;
    onChange(PAGE_TONES[next].tone);
    group.current?.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
  };

  return (
    <div
      ref={group}
      className="ws-tones"
      role="radiogroup"
      aria-label="Page background"
      onKeyDown={onKeyDown}
    >
      {PAGE_TONES.map((entry, index) => (
        <button
          key={entry.tone}
          type="button"
          role="radio"
          aria-checked={index === current}
          aria-label={entry.label}
          title={`${entry.label} page`}
          tabIndex={index === current ? 0 : -1}
          className={`ws-tones__swatch is-${entry.tone}`}
          onClick={() => onChange(entry.tone)}
        />
      ))}
    </div>
  );
}
