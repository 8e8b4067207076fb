// The tag the meetings page suggests for a transcript: the account's note-title generator picks a
// category, which becomes one of the user's tags when it matches one.
import { type NoteTitle, generateNoteTitle } from "../../account/accountCalls";
import { matchTag } from "../../foundation/textUtils";

export const TAG_SUGGESTION_TEXT_LIMIT = 6000;

export async function suggestMeetingTag(
  text: string,
  vocabulary: readonly string[],
  generate: (text: string, categories: string[]) => Promise<NoteTitle> = generateNoteTitle,
): Promise<string | null> {
  if (text.trim() === "") return null;
  const head = Array.from(text).slice(0, TAG_SUGGESTION_TEXT_LIMIT).join("");
  let answer: NoteTitle;
  try {
    answer = await generate(head, [...vocabulary]);
  } catch {
    return null;
  }
  return matchTag(answer.category, vocabulary) || null;
}
