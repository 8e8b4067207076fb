// The live transcript of one dictation: one chunk per utterance, replaced as it firms up.
export interface Chunk {
  utteranceId: number;
  text: string;
  isFinal: boolean;
}

export function upsertChunk(chunks: readonly Chunk[], next: Chunk): Chunk[] {
  const at = chunks.findIndex((chunk) => chunk.utteranceId === next.utteranceId);
  if (at < 0) return [...chunks, next];
  const copy = [...chunks];
  copy[at] = next;
  return copy;
}

// The spoken question a command will answer: every non-empty chunk, joined.
export function chunksText(chunks: readonly Chunk[]): string {
  return chunks
    .map((chunk) => chunk.text.trim())
    .filter((text) => text.length > 0)
    .join(" ")
    .trim();
}

// The end of a long text, starting at a word where possible.
export function tailText(text: string, limit: number): string {
  const chars = [...text];
  if (chars.length <= limit) return text;
  const tail = chars.slice(chars.length - limit).join("");
  const space = tail.indexOf(" ");
  return "…" + (space >= 0 ? tail.slice(space + 1) : tail);
}

export const NOTCH_TAIL_LIMIT = 90;

// The notch drop shows the earlier chunks dimmed and cut, the last one highlighted.
export function notchLiveText(chunks: readonly Chunk[]): { earlier: string; last: string } {
  if (chunks.length === 0) return { earlier: "", last: "" };
  const earlier = chunks
    .slice(0, -1)
    .map((chunk) => chunk.text)
    .join(" ");
  return { earlier: tailText(earlier, NOTCH_TAIL_LIMIT), last: chunks[chunks.length - 1].text };
}
