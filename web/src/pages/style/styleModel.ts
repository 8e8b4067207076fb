// The Style page's texts and small rules: tabs and their keys, the samples of each category and
// style, and the cleanup levels' edit lines.
import type { StylePreferences } from "../../foundation/settings/normalize";
import { readStylePreferences } from "../../foundation/settings/normalize";

export type StyleCategory = "personal" | "work" | "email" | "other";
export type DictationStyle = "formal" | "casual" | "veryCasual" | "excited";
export type CleanupLevel = "none" | "light" | "medium" | "high";
export type StyleTab = StyleCategory | "autoCleanup";

export const STYLE_TABS: readonly { id: StyleTab; label: string; icon: string }[] = [
  { id: "personal", label: "Personal", icon: "M4 5h16v11H9l-5 4V5z" },
  { id: "work", label: "Work", icon: "M3 8h18v11H3zM8 8V5h8v3M3 13h18" },
  { id: "email", label: "Email", icon: "M3 6h18v12H3zM3 7l9 6 9-6" },
  { id: "other", label: "Everything else", icon: "M6 3h9l4 4v14H6zM14 3v5h5M9 12h7M9 16h5" },
  {
    id: "autoCleanup",
    label: "Auto Cleanup",
    icon: "M4 20 14.5 9.5M13 4.5v3M11.5 6h3M19 10v3M17.5 11.5h3M18 3.5v2M17 4.5h2",
  },
];

// The tab a key press on `current` moves to, or null for other keys.
export function tabAfterKey(current: StyleTab, key: string): StyleTab | null {
  const ids = STYLE_TABS.map((t) => t.id);
  const at = ids.indexOf(current);
  switch (key) {
    case "ArrowLeft":
      return ids[(at - 1 + ids.length) % ids.length];
    case "ArrowRight":
      return ids[(at + 1) % ids.length];
    case "Home":
      return ids[0];
    case "End":
      return ids[ids.length - 1];
    default:
      return null;
  }
}

export const CATEGORIES: Record<
  StyleCategory,
  { question: string; apps: string[]; youSaid: string; samples: Record<DictationStyle, string> }
> = {
  personal: {
    question: "How should Sondrel write your texts?",
    apps: ["Messages", "WhatsApp", "Telegram"],
    youSaid: "on my way save me a seat",
    samples: {
      formal: "On my way. Save me a seat.",
      casual: "On my way, save me a seat",
      veryCasual: "on my way, save me a seat",
      excited: "On my way! Save me a seat!",
    },
  },
  work: {
    question: "How should Sondrel write in work chat?",
    apps: ["Slack", "Teams"],
    youSaid: "thanks priya that works",
    samples: {
      formal: "Thanks, Priya. That works.",
      casual: "Thanks Priya, that works",
      veryCasual: "thanks priya, that works",
      excited: "Thanks Priya, that works!",
    },
  },
  email: {
    question: "How should Sondrel write your emails?",
    apps: ["Gmail", "Outlook"],
    youSaid: "thanks dana i’ll reply by friday",
    samples: {
      formal: "Thanks, Dana. I’ll reply by Friday.",
      casual: "Thanks Dana, I’ll reply by Friday",
      veryCasual: "thanks dana, i’ll reply by friday",
      excited: "Thanks Dana! I’ll reply by Friday!",
    },
  },
  other: {
    question: "How should Sondrel write everywhere else?",
    apps: ["Google Docs", "Notion"],
    youSaid: "pick up milk eggs and bread",
    samples: {
      formal: "Pick up milk, eggs and bread.",
      casual: "Pick up milk, eggs and bread",
      veryCasual: "pick up milk, eggs and bread",
      excited: "Pick up milk, eggs and bread!",
    },
  },
};

export const STYLE_CARDS: readonly {
  id: DictationStyle;
  title: string;
  caption: string;
  colour: string;
  strong: string;
}[] = [
  {
    id: "formal",
    title: "Formal",
    caption: "Capitals and full stops.",
    colour: "#B9A4FF",
    strong: "#9C7BFF",
  },
  {
    id: "casual",
    title: "Casual",
    caption: "Capitals, lighter punctuation.",
    colour: "#8CCBFF",
    strong: "#3DA8FF",
  },
  {
    id: "veryCasual",
    title: "Very casual",
    caption: "All lowercase, like a text.",
    colour: "#8CE5CE",
    strong: "#1FCB9E",
  },
  {
    id: "excited",
    title: "Excited",
    caption: "Friendly, with exclamation marks.",
    colour: "#FFB98A",
    strong: "#FF8A47",
  },
];

export type EditPiece = { text: string; kind?: "cut" | "add" };

export const CLEANUP_PHRASE =
  "um so I was thinking, uh, we could push the launch to Friday, no sorry, next week";

export const CLEANUP_LEVELS: readonly {
  id: CleanupLevel;
  name: string;
  label: string;
  detail: string;
  icon: string;
  // The style card whose colours the level borrows.
  look: DictationStyle;
  pieces: EditPiece[];
}[] = [
  {
    id: "none",
    name: "Word for word",
    label: "None",
    detail: "Exactly as you said it.",
    icon: "M10 6.5C7.2 7.4 5 9.6 5 13v4.5h5V13H7.2M19 6.5c-2.8.9-5 3.1-5 6.5v4.5h5V13h-2.8",
    look: "formal",
    pieces: [
      {
        text: "Um so I was thinking, uh, we could push the launch to Friday, no sorry, next week.",
      },
    ],
  },
  {
    id: "light",
    name: "No stumbles",
    label: "Light",
    detail: "Drops ums and slip-ups.",
    icon: "M8 20h12M4.6 14.6l8.2-8.2a1.6 1.6 0 0 1 2.3 0l3.5 3.5a1.6 1.6 0 0 1 0 2.3L11.4 19H8.6l-4-4a1.6 1.6 0 0 1 0-.4zM9 10.2l5.8 5.8",
    look: "casual",
    pieces: [
      { text: "Um so", kind: "cut" },
      { text: " I was thinking, " },
      { text: "uh,", kind: "cut" },
      { text: " we could push the launch to " },
      { text: "Friday, no sorry,", kind: "cut" },
      { text: " next week." },
    ],
  },
  {
    id: "medium",
    name: "Clear sentences",
    label: "Medium",
    detail: "Tidies up rambling.",
    icon: "M4 6h16M4 11h16M4 16h11",
    look: "veryCasual",
    pieces: [
      { text: "Um so I was thinking, uh,", kind: "cut" },
      { text: " " },
      { text: "I think", kind: "add" },
      { text: " we could push the launch to " },
      { text: "Friday, no sorry,", kind: "cut" },
      { text: " next week." },
    ],
  },
  {
    id: "high",
    name: "Ready to send",
    label: "High",
    detail: "Polished, may reword.",
    icon: "M21 3 10.5 13.5M21 3l-6.5 18-4-7.5L3 9.5z",
    look: "excited",
    pieces: [
      { text: "Um so I was thinking, uh, we could", kind: "cut" },
      { text: " " },
      { text: "Let’s", kind: "add" },
      { text: " push the launch to " },
      { text: "Friday, no sorry,", kind: "cut" },
      { text: " next week." },
    ],
  },
];

// What the level types: the pieces that are not cut, joined, white space runs made one, trimmed.
export function typedLine(pieces: readonly EditPiece[]): string {
  return pieces
    .filter((piece) => piece.kind !== "cut")
    .map((piece) => piece.text)
    .join("")
    .replace(/\s+/g, " ")
    .trim();
}

// The whole record with one field changed, normalised as it is stored.
export function withStyle(
  current: StylePreferences,
  category: StyleCategory,
  style: DictationStyle,
): StylePreferences {
  return readStylePreferences({ ...current, [category]: style });
}

export function withCleanup(current: StylePreferences, level: CleanupLevel): StylePreferences {
  return readStylePreferences({ ...current, autoCleanup: level });
}
