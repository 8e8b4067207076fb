// The small markup the meeting AI writes into summaries and answers: speaker tokens ("{s2}"),
// citations of transcript turns ("[3, 4]") and bold runs ("**…**"). One parser turns a text into
// pieces; the plain form here and the rich and answer forms of Markup.tsx read those pieces.
import type { Speaker } from "../foundation/core/meetingModel";
import { summaryMarkupPattern } from "../foundation/textUtils";
import { speakerName } from "./meetingText";

export type MarkupPiece =
  | { kind: "text"; text: string }
  | { kind: "speaker"; id: string }
  | { kind: "cite"; refs: number[] }
  | { kind: "bold"; text: string };

const LEADING_PUNCTUATION = /^[.,;:!?]+/;

function splitPieces(text: string): MarkupPiece[] {
  const pieces: MarkupPiece[] = [];
  let at = 0;
  for (const match of text.matchAll(summaryMarkupPattern())) {
    const start = match.index;
    if (start > at) pieces.push({ kind: "text", text: text.slice(at, start) });
    const [whole, speaker, refs, bold] = match;
    if (speaker !== undefined) pieces.push({ kind: "speaker", id: speaker });
    else if (refs !== undefined) {
      pieces.push({ kind: "cite", refs: refs.split(",").map((ref) => Number(ref.trim())) });
    } else pieces.push({ kind: "bold", text: bold });
    at = start + whole.length;
  }
  if (at < text.length) pieces.push({ kind: "text", text: text.slice(at) });
  return pieces;
}

// The pieces of a marked-up text, in order. Punctuation written after a citation is moved in
// front of it, so that "ship [3]." reads "ship." with the citation after the full stop.
export function parseMarkup(text: string): MarkupPiece[] {
  const pieces = splitPieces(typeof text === "string" ? text : "");
  for (let i = 0; i < pieces.length; i++) {
    if (pieces[i].kind !== "cite") continue;
    const next = pieces[i + 1];
    let run = "";
    if (next?.kind === "text") {
      run = LEADING_PUNCTUATION.exec(next.text)?.[0] ?? "";
      next.text = next.text.slice(run.length);
    }
    const before = pieces[i - 1];
    if (before?.kind === "text") before.text = before.text.trimEnd() + run;
    else if (run) {
      pieces.splice(i, 0, { kind: "text", text: run });
      i++;
    }
  }
  return pieces.filter((piece) => piece.kind !== "text" || piece.text !== "");
}

const cleanSpaces = (text: string) => text.replace(/ +(?=[.,;:!?])/g, "").replace(/ {2,}/g, " ");

// The text without markup, for copies, labels and exports: speakers by name, no citations. The
// spaces are cleaned between the names, not inside them, so an unknown speaker stays "Speaker ?".
export function plainMarkup(text: string, speakers: readonly Speaker[]): string {
  let out = "";
  let run = "";
  for (const piece of parseMarkup(text)) {
    if (piece.kind === "speaker") {
      out += cleanSpaces(run) + speakerName(speakers, piece.id);
      run = "";
    } else if (piece.kind !== "cite") run += piece.text;
  }
  return (out + cleanSpaces(run)).trim();
}

// Exactly one speaker token and nothing else: an action item's owner then shows as the name.
export function soleSpeaker(text: string): string | null {
  const pieces = parseMarkup(text.trim());
  return pieces.length === 1 && pieces[0].kind === "speaker" ? pieces[0].id : null;
}

export type AnswerBlock = { kind: "list"; items: string[] } | { kind: "paragraph"; text: string };

const LIST_ITEM = /^\s*[-*•]\s(.*)$/;

// A multi-line answer as paragraphs and bulleted lists; consecutive items make one list.
export function answerBlocks(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  for (const line of (typeof text === "string" ? text : "").split(/\r?\n/)) {
    const item = LIST_ITEM.exec(line);
    if (item) {
      const last = blocks[blocks.length - 1];
      if (last?.kind === "list") last.items.push(item[1]);
      else blocks.push({ kind: "list", items: [item[1]] });
    } else if (line.trim() !== "") blocks.push({ kind: "paragraph", text: line });
  }
  return blocks;
}

export const CITATION_TOOLTIP_WIDTH = 320;

export interface CitationTooltipPlace {
  left: number;
  top: number;
  // Above: `top` is where the tooltip's bottom edge goes (the sheet shifts it up by its height).
  side: "above" | "below";
}

// Kept 8 px inside the window; above the button unless the button is within 160 px of the top.
export function placeCitationTooltip(
  button: { left: number; top: number; bottom: number },
  windowWidth: number,
): CitationTooltipPlace {
  const left = Math.max(8, Math.min(button.left - 8, windowWidth - CITATION_TOOLTIP_WIDTH - 8));
  return button.top > 160
    ? { left, top: button.top - 6, side: "above" }
    : { left, top: button.bottom + 6, side: "below" };
}
