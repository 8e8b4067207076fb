// One recent dictation in the tray: copied on a click, and the place where the user fixes a
// word Sondrel wrote wrongly. The main window keeps the dictionary; the row only asks it and
// waits at most three seconds for the answer.
import { type KeyboardEvent, useEffect, useRef, useState } from "react";

import { coreBridge, on } from "../../foundation/core/connection";
import { type WordRange, extendWordRange, wordsInRange } from "../../foundation/textUtils";

export const REMEMBER_TIMEOUT_MS = 3000;
export const OUTCOME_SHOWN_MS = 3000;
export const FIX_PROMPT_TEXT = "Tap the word Sondrel got wrong";
export const REMEMBER_FAILED_TEXT = "Couldn't save. Try again.";

export interface RecentDictationRowProps {
  text: string;
  meta?: string;
  onCopy: () => void;
}

interface Answer {
  requestId?: unknown;
  ok?: unknown;
  listening?: unknown;
}

export function outcomeText(word: string, answer: Answer | null): string {
  if (answer?.ok === true && answer.listening === true) return `Sondrel will listen for “${word}”`;
  if (answer?.ok === true) return `Sondrel will fix “${word}” during cleanup`;
  return REMEMBER_FAILED_TEXT;
}

export function RecentDictationRow({ text, meta, onCopy }: RecentDictationRowProps) {
  const [fixing, setFixing] = useState(false);
  const [range, setRange] = useState<WordRange | null>(null);
  const [spelling, setSpelling] = useState("");
  const [pending, setPending] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const cleanups = useRef<(() => void)[]>([]);
  const words = text.trim().split(/\s+/).filter(Boolean);

  useEffect(
    () => () => {
      for (const run of cleanups.current) run();
    },
    [],
  );

  useEffect(() => {
    if (range && input.current) {
      input.current.focus();
      input.current.select();
    }
  }, [range]);

  const leaveFix = () => {
    setFixing(false);
    setRange(null);
    setSpelling("");
  };

  const tap = (i: number) => {
    const next = extendWordRange(range, i);
    setRange(next);
    setSpelling(wordsInRange(text, next));
  };

  const showOutcome = (message: string) => {
    setOutcome(message);
    const timer = setTimeout(() => setOutcome(null), OUTCOME_SHOWN_MS);
    cleanups.current.push(() => clearTimeout(timer));
  };

  const remember = async () => {
    const word = spelling.trim();
    if (!word || !range || pending) return;
    const requestId = crypto.randomUUID();
    const spokenAs = words.slice(range.start, range.end + 1).join(" ");
    setPending(true);
    let done = false;
    let unlisten: (() => void) | undefined;
    const finish = (answer: Answer | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      unlisten?.();
      setPending(false);
      leaveFix();
      showOutcome(outcomeText(word, answer));
    };
    const timer = setTimeout(() => finish(null), REMEMBER_TIMEOUT_MS);
    cleanups.current.push(() => {
      done = true;
      clearTimeout(timer);
      unlisten?.();
    });
    try {
      unlisten = await on<Answer>("dictionary-remembered", (answer) => {
        if (answer && answer.requestId === requestId) finish(answer);
      });
      if (done) {
        unlisten();
        return;
      }
      await coreBridge().emit("dictionary-remember", { requestId, word, spokenAs });
    } catch {
      finish(null);
    }
  };

  const rowKeys = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onCopy();
    }
  };

  if (fixing) {
    return (
      <div
        className="recent-row recent-row--fixing"
        onKeyDown={(event) => {
          if (event.key === "Escape" && !pending) {
            event.preventDefault();
            leaveFix();
          }
        }}
      >
        <div className="recent-row__meta">{FIX_PROMPT_TEXT}</div>
        <div className="recent-row__words">
          {words.map((word, i) => (
            <button
              key={i}
              type="button"
              className="recent-row__word"
              aria-pressed={range !== null && i >= range.start && i <= range.end}
              onClick={() => tap(i)}
            >
              {word}
            </button>
          ))}
        </div>
        {range && (
          <form
            className="recent-row__fix"
            onSubmit={(event) => {
              event.preventDefault();
              void remember();
            }}
          >
            <label className="recent-row__label">
              Correct spelling
              <input
                ref={input}
                value={spelling}
                disabled={pending}
                onChange={(event) => setSpelling(event.target.value)}
              />
            </label>
            <button type="submit" disabled={!spelling.trim() || pending}>
              Remember
            </button>
          </form>
        )}
        <button type="button" disabled={pending} onClick={leaveFix}>
          Cancel
        </button>
      </div>
    );
  }

  return (
    <div className="recent-row" role="button" tabIndex={0} onClick={onCopy} onKeyDown={rowKeys}>
      {meta && <div className="recent-row__meta">{meta}</div>}
      <div className="recent-row__text">{text}</div>
      {outcome && (
        <div className="recent-row__outcome" role="status">
          {outcome}
        </div>
      )}
      <div className="recent-row__actions">
        <button
          type="button"
          onClick={(event) => {
            event.stopPropagation();
            onCopy();
          }}
        >
          Copy
        </button>
        <button
          type="button"
          onClick={(event) => {
            event.stopPropagation();
            setOutcome(null);
            setFixing(true);
          }}
        >
          Fix spelling
        </button>
      </div>
    </div>
  );
}
