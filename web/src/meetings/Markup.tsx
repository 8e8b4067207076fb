// The rich and answer forms of the meeting markup, and the citation buttons. Everything is built
// as React elements from the parsed pieces: no text is ever read as HTML.
import { type CSSProperties, type ReactNode, useId, useState } from "react";
import { createPortal } from "react-dom";

import type { Speaker, Turn } from "../foundation/core/meetingModel";
import {
  type CitationTooltipPlace,
  type MarkupPiece,
  answerBlocks,
  parseMarkup,
  placeCitationTooltip,
} from "./markup";
import { formatClock, speakerName } from "./meetingText";
import "./markup.css";

// What a page hands to the markup: the meeting's speakers and turns, a speaker's colour, and
// what a citation does when pressed (play from the turn, or show it in the transcript).
export interface MarkupContext {
  speakers: readonly Speaker[];
  turns: readonly Turn[];
  speakerColor: (speakerId: string) => string;
  cite: (ref: number, turn: Turn) => void;
}

interface OpenTooltip {
  ref: number;
  place: CitationTooltipPlace;
}

export function CitationGroup({
  refs,
  context,
}: {
  refs: readonly number[];
  context: MarkupContext;
}) {
  const [open, setOpen] = useState<OpenTooltip | null>(null);
  const tooltipId = useId();
  const cited = refs
    .map((ref) => ({
      ref,
      turn: Number.isInteger(ref) && ref >= 0 ? context.turns[ref] : undefined,
    }))
    .filter((entry): entry is { ref: number; turn: Turn } => Boolean(entry.turn?.text?.trim()));
  if (cited.length === 0) return null;

  const show = (ref: number, button: HTMLElement) =>
    setOpen({
      ref,
      place: placeCitationTooltip(button.getBoundingClientRect(), window.innerWidth),
    });
  const hide = () => setOpen(null);
  const shown = open && cited.find((entry) => entry.ref === open.ref);

  return (
    <span className="mk-cites">
      {cited.map(({ ref, turn }, index) => {
        const clock = formatClock(turn.start);
        const who = speakerName(context.speakers, turn.speakerId);
        return (
          <button
            // The same turn may be cited twice in one group.
            key={`${ref}-${index}`}
            type="button"
            className="mk-cite"
            aria-label={`${who} at ${clock}`}
            aria-describedby={open?.ref === ref ? tooltipId : undefined}
            onClick={() => context.cite(ref, turn)}
            onPointerEnter={(event) => show(ref, event.currentTarget)}
            onPointerLeave={hide}
            onFocus={(event) => show(ref, event.currentTarget)}
            onBlur={hide}
          >
            {clock}
          </button>
        );
      })}
      {shown &&
        createPortal(
          <div
            id={tooltipId}
            role="tooltip"
            className="mk-cite-tip"
            data-side={open.place.side}
            style={{ left: open.place.left, top: open.place.top }}
          >
            <div className="mk-cite-tip__head">
              <span className="mk-cite-tip__who">
                {speakerName(context.speakers, shown.turn.speakerId)}
              </span>
              <span className="mk-cite-tip__clock">{formatClock(shown.turn.start)}</span>
            </div>
            <div className="mk-cite-tip__text">{shown.turn.text}</div>
          </div>,
          document.body,
        )}
    </span>
  );
}

function renderPieces(pieces: MarkupPiece[], context: MarkupContext): ReactNode[] {
  return pieces.map((piece, index) => {
    switch (piece.kind) {
      case "text":
        return piece.text;
      case "bold":
        return <strong key={index}>{piece.text}</strong>;
      case "speaker":
        return (
          <span
            key={index}
            className="mk-speaker"
            style={{ "--mk-speaker": context.speakerColor(piece.id) } as CSSProperties}
          >
            {speakerName(context.speakers, piece.id)}
          </span>
        );
      case "cite":
        return <CitationGroup key={index} refs={piece.refs} context={context} />;
    }
  });
}

// One marked-up text as it shows on screen, inline.
export function RichText({ text, context }: { text: string; context: MarkupContext }) {
  return <>{renderPieces(parseMarkup(text), context)}</>;
}

// A multi-line answer: "-", "*" or "•" lines as bulleted lists, other lines as paragraphs.
export function AnswerText({ text, context }: { text: string; context: MarkupContext }) {
  return (
    <div className="mk-answer">
      {answerBlocks(text).map((block, index) =>
        block.kind === "list" ? (
          <ul key={index}>
            {block.items.map((item, at) => (
              <li key={at}>
                <RichText text={item} context={context} />
              </li>
            ))}
          </ul>
        ) : (
          <p key={index}>
            <RichText text={block.text} context={context} />
          </p>
        ),
      )}
    </div>
  );
}
