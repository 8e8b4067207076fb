// Which kind of dictation an application stands for, by the name the account service recorded.

export type DictationCategoryId =
  | "workMessages"
  | "aiPrompts"
  | "emails"
  | "webBrowsing"
  | "personalMessages"
  | "documents"
  | "otherTasks";

// In this order: it breaks ties and sets the colours.
export const dictationCategories: readonly {
  id: DictationCategoryId;
  label: string;
  color: string;
}[] = [
  { id: "workMessages", label: "Work messages", color: "#B59CFF" },
  { id: "aiPrompts", label: "AI prompts", color: "#7CC4FF" },
  { id: "emails", label: "Emails", color: "#FFB27A" },
  { id: "webBrowsing", label: "Web tasks", color: "#7BE0B5" },
  { id: "personalMessages", label: "Personal", color: "#FF8A8A" },
  { id: "documents", label: "Docs", color: "#F2D27C" },
  { id: "otherTasks", label: "Other", color: "#C9C3DA" },
];

export interface AppTaxonomyGroup {
  id: string;
  category: DictationCategoryId;
  aliases: readonly string[];
}

export const appTaxonomy: readonly AppTaxonomyGroup[] = [
  {
    id: "ai-assistants",
    category: "aiPrompts",
    aliases: [
      "ChatGPT",
      "Claude",
      "Claude Desktop",
      "Google Gemini",
      "Gemini",
      "Perplexity",
      "Microsoft Copilot",
      "Copilot",
      "GitHub Copilot",
      "Poe",
      "Grok",
      "Mistral",
      "Le Chat",
      "DeepSeek",
      "Pi",
      "LM Studio",
      "Ollama",
      "Raycast AI",
      "Cursor",
      "Windsurf",
      "Bolt",
      "v0",
      "Synara",
      "Codex",
      "T3 Code",
      "T3 Code (Nightly)",
    ],
  },
  {
    id: "email",
    category: "emails",
    aliases: [
      "Mail",
      "Apple Mail",
      "Gmail",
      "Microsoft Outlook",
      "Outlook",
      "Superhuman",
      "Spark",
      "Spark Desktop",
      "Airmail",
      "Missive",
      "HEY",
      "Thunderbird",
      "Canary Mail",
      "Canary",
      "eM Client",
      "Mailspring",
      "Shortwave",
      "Proton Mail",
    ],
  },
  {
    id: "work-communication",
    category: "workMessages",
    aliases: [
      "Slack",
      "Microsoft Teams",
      "Teams",
      "Zoom",
      "Zoom Workplace",
      "Google Meet",
      "Cisco Webex",
      "Webex",
      "Amazon Chime",
      "Chime",
      "Twist",
      "Mattermost",
      "Workplace Chat",
    ],
  },
  {
    id: "personal-communication",
    category: "personalMessages",
    aliases: [
      "Messages",
      "iMessage",
      "WhatsApp",
      "Telegram",
      "Signal",
      "Messenger",
      "Facebook Messenger",
      "Discord",
      "WeChat",
      "LINE",
      "Viber",
      "FaceTime",
    ],
  },
  {
    id: "documents-writing",
    category: "documents",
    aliases: [
      "Microsoft Word",
      "Word",
      "Pages",
      "Google Docs",
      "Notion",
      "Obsidian",
      "Notes",
      "Apple Notes",
      "TextEdit",
      "Craft",
      "Bear",
      "Ulysses",
      "Scrivener",
      "Confluence",
      "Quip",
      "Roam Research",
      "Roam",
      "Logseq",
      "LibreOffice Writer",
      "OpenOffice Writer",
      "Dropbox Paper",
      "Coda",
      "Evernote",
    ],
  },
  {
    id: "spreadsheets-data",
    category: "documents",
    aliases: [
      "Microsoft Excel",
      "Excel",
      "Apple Numbers",
      "Numbers",
      "Google Sheets",
      "LibreOffice Calc",
      "OpenOffice Calc",
      "Airtable",
      "Smartsheet",
    ],
  },
  {
    id: "presentations",
    category: "documents",
    aliases: [
      "Microsoft PowerPoint",
      "PowerPoint",
      "Apple Keynote",
      "Keynote",
      "Google Slides",
      "LibreOffice Impress",
      "OpenOffice Impress",
    ],
  },
  {
    id: "work-planning",
    category: "workMessages",
    aliases: ["Linear", "Jira", "Asana", "Basecamp", "ClickUp", "Monday", "monday.com", "Trello"],
  },
  {
    id: "personal-productivity",
    category: "otherTasks",
    aliases: [
      "Things",
      "Things 3",
      "Todoist",
      "Reminders",
      "Calendar",
      "Google Calendar",
      "Fantastical",
      "OmniFocus",
      "Microsoft To Do",
    ],
  },
  {
    id: "creative-tools",
    category: "otherTasks",
    aliases: [
      "Adobe Photoshop",
      "Photoshop",
      "Adobe Illustrator",
      "Illustrator",
      "Adobe InDesign",
      "InDesign",
      "Adobe Premiere Pro",
      "Premiere Pro",
      "Adobe After Effects",
      "After Effects",
      "Final Cut Pro",
      "DaVinci Resolve",
      "Figma",
      "Sketch",
      "Canva",
      "Affinity Photo",
      "Affinity Designer",
      "Pixelmator Pro",
      "Logic Pro",
      "GarageBand",
      "Blender",
    ],
  },
  {
    id: "web-browsers",
    category: "webBrowsing",
    aliases: [
      "Safari",
      "Safari Technology Preview",
      "Google Chrome",
      "Chrome",
      "Google Chrome Canary",
      "Chrome Canary",
      "Chromium",
      "Firefox",
      "Firefox Developer Edition",
      "Opera",
      "Opera GX",
      "Brave Browser",
      "Brave",
      "Microsoft Edge",
      "Edge",
      "Arc",
      "Vivaldi",
      "Orion",
      "DuckDuckGo",
      "Waterfox",
      "Zen",
      "Dia",
      "msedge",
    ],
  },
];

// One spelling per application: compatibility forms folded, a trailing ".app" and apostrophes
// dropped, "&" spelled out, punctuation runs made one space, lower case.
export function normalizeAppName(name: string): string {
  return name
    .normalize("NFKC")
    .trim()
    .replace(/\.app$/i, "")
    .replace(/[’']/g, "")
    .replace(/&/g, " and ")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim()
    .toLocaleLowerCase();
}

// A duplicate would make one category win by accident, so it stops the load.
export function buildAliasIndex(
  groups: readonly AppTaxonomyGroup[],
): ReadonlyMap<string, DictationCategoryId> {
  const index = new Map<string, DictationCategoryId>();
  for (const group of groups) {
    for (const alias of group.aliases) {
      const key = normalizeAppName(alias);
      if (index.has(key)) throw new Error(`Duplicate app taxonomy alias: ${alias}`);
      index.set(key, group.category);
    }
  }
  return index;
}

const ALIAS_INDEX = buildAliasIndex(appTaxonomy);
const OWN_APP = "sondrel";

export function appCategoryOf(name: string): DictationCategoryId {
  return ALIAS_INDEX.get(normalizeAppName(name)) ?? "otherTasks";
}

export function isOwnApp(name: string): boolean {
  return normalizeAppName(name) === OWN_APP;
}
