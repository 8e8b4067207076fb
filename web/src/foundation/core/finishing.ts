// Transcript finishing and insertion: answers, pastes and the recent-dictation history.
import type { VisualCard } from "./commandMode";
import { call, on } from "./connection";
import type * as core from "./coreTypes.generated";

export interface CommandModeWorking {
  active: boolean;
  message?: string;
  question?: string;
}

export interface CommandModeAnswer {
  text: string;
  source_url: string | null;
  citations: { title: string; url: string }[];
  cards: VisualCard[];
  mode: "initial" | "follow_up";
  allow_follow_up: boolean;
}

export type RecentRecord = core.RecentRecordReply;

export interface PersonalDictionaryEntry {
  id: string;
  word: string;
  spokenAs?: string;
  replacement?: string;
  updatedAt: string;
  addedAt?: string;
}

export interface SpokenSnippetEntry {
  id: string;
  trigger: string;
  expansion: string;
  updatedAt: string;
}

export const recentList = () => call("recent_list");
export const recentCopy = (id: string) => call<null>("recent_copy", { id });
export const recentClear = () => call<null>("recent_clear");

export const onCommandModeWorking = (handler: (event: CommandModeWorking) => void) =>
  on("command-mode-working", handler);
export const onCommandModeAnswer = (handler: (event: CommandModeAnswer) => void) =>
  on("command-mode-answer", handler);
export const onCommandModePasted = (handler: (event: { app: string; text: string }) => void) =>
  on("command-mode-pasted", handler);
export const onDictationPasted = (handler: (event: { session_id: number }) => void) =>
  on("dictation-pasted", handler);
export const onPasteComplete = (handler: (event: { session_id: number }) => void) =>
  on("paste-complete", handler);
export const onPasteInjectionFailed = (handler: (event: core.PasteInjectionFailure) => void) =>
  on("paste-injection-failed", handler);
