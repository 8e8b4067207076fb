// Meeting summaries, questions and sync.
import { call } from "./connection";

export const meetingsSync = () => call<unknown>("meetings_sync");
export const meetingSummarize = (id: string) => call<null>("meeting_summarize", { id });
export const meetingAsk = (id: string, question: string) =>
  call<unknown>("meeting_ask", { id, question });
