// The meeting document as the meetings views read it.
export type MeetingStatus = "recording" | "transcribing" | "ready" | "stopped" | "failed";
export type MeetingMode = "local" | "hybrid" | "cloud";

export interface Speaker {
  id: string;
  name: string | null;
}

export interface Turn {
  speakerId: string;
  start: number;
  end: number;
  text: string | null;
}

export interface Point {
  text: string;
  refs: number[];
}

export interface Topic {
  title: string;
  points: string[];
  refs: number[];
}

export interface ActionItem {
  task: string;
  owner: string;
  due: string;
  refs: number[];
  done: boolean;
}

export interface SpeakerGuess {
  speakerId: string;
  name: string;
  evidence: string;
  ref: number | null;
}

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
  atMs: number;
}

export interface Summary {
  title: string;
  overview: string;
  highlights: Point[];
  decisions: Point[];
  actionItems: ActionItem[];
  topics: Topic[];
  openQuestions: Point[];
  speakerGuesses: SpeakerGuess[];
  namesHeard: string[];
  engine: "local" | "cloud";
  createdAtMs: number;
}

export interface Meeting {
  id: string;
  title: string;
  createdAtMs: number;
  durationSeconds: number | null;
  sourceUrl?: string;
  sourceChannel?: string;
  engine: "local" | "cloud";
  summaryEngine: "local" | "cloud" | null;
  status: MeetingStatus;
  statusMessage: string | null;
  speakers: Speaker[];
  turns: Turn[];
  summary: Summary | null;
  chat: ChatMessage[];
  tags: string[];
}

export interface MeetingDetail extends Meeting {
  audioPath: string | null;
  audioBytes: number | null;
  summarizing: boolean;
  summaryError: string | null;
  audioElsewhere: string | null;
}

export interface MeetingListItem {
  id: string;
  title: string;
  createdAtMs: number;
  durationSeconds: number | null;
  status: MeetingStatus;
  preview: string;
  tags: string[];
  people: string[];
}
