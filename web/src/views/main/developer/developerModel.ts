// Texts, choices and small rules of the settings dialog's Developer section.
import {
  ASR_FINALIZE_TIMEOUTS_MS,
  FINAL_CLEANUP_TIMEOUTS_MS,
} from "../../../foundation/settings/normalize";

export type DeveloperTab = "pipeline" | "commands" | "visualizer" | "pill" | "logs";

export const DEVELOPER_TABS: readonly [DeveloperTab, string][] = [
  ["pipeline", "Transcription"],
  ["commands", "Commands"],
  ["visualizer", "Visualizer"],
  ["pill", "Dictation pill"],
  ["logs", "Logs"],
];

export const CLEANUP_MODELS: readonly { value: string; label: string; description: string }[] = [
  {
    value: "",
    label: "Global default",
    description:
      "Follows the global cleanup model set by Sondrel. Choose a model above to override it.",
  },
  {
    value: "groq:qwen/qwen3.8-27b",
    label: "Groq Qwen 3.8 27B",
    description:
      "Uses the same Qwen 3.8 27B as the Cerebras default, served by Groq, with reasoning disabled.",
  },
  {
    value: "openrouter:google/gemini-3-flash-preview",
    label: "OpenRouter Google Gemini 3 Flash",
    description:
      "Uses the same Google model as the voice command mode for the single cleanup pass after ASR.",
  },
  {
    value: "cerebras:gpt-oss-120b",
    label: "Cerebras GPT-OSS 120B",
    description:
      "Uses Cerebras GPT-OSS 120B with medium reasoning effort for the cleanup pass after ASR.",
  },
  {
    value: "cerebras:qwen-3.8-27b",
    label: "Cerebras Qwen 3.8 27B",
    description:
      "Uses Cerebras Qwen 3.8 27B with reasoning disabled for the cleanup pass after ASR.",
  },
];

export const cleanupModelDescription = (value: string) =>
  (CLEANUP_MODELS.find((model) => model.value === value) ?? CLEANUP_MODELS[0]).description;

// "3,000 ms" with the locale's digit grouping.
export function formatMs(value: number, locale?: string): string {
  return `${value.toLocaleString(locale)} ms`;
}

export const ASR_TIMEOUT_OPTIONS = ASR_FINALIZE_TIMEOUTS_MS;
export const CLEANUP_TIMEOUT_OPTIONS = FINAL_CLEANUP_TIMEOUTS_MS;

export const WEB_SEARCH_OPTIONS = [
  ["brave", "Brave"],
  ["firecrawl", "Firecrawl"],
] as const;
export const FINANCE_OPTIONS = [
  ["multiProvider", "Multi-provider"],
  ["yfinance", "yfinance only"],
] as const;

export const LOG_EMPTY_TEXT = "No output yet. Start a dictation to see logs here.";
export const LOG_COPY_FAILED = "Failed to copy developer logs";

// A failure mark wins over a success mark on the same line.
export function logLineColour(line: string): string {
  if (line.includes("✗")) return "#FF6B6B";
  if (line.includes("✓")) return "#00FF41";
  return "#C8C8C8";
}

export interface CopyButtonLook {
  text: string;
  label: string;
  tooltip: string;
}

export function copyButtonLook(copied: boolean): CopyButtonLook {
  return copied
    ? { text: "Copied", label: "Developer logs copied", tooltip: "Copied" }
    : { text: "Copy logs", label: "Copy developer logs", tooltip: "Copy all developer logs" };
}

// Writes the lines to the clipboard; true when it worked. A failure is logged as a warning.
export async function copyLogLines(
  lines: readonly string[],
  write: (text: string) => Promise<void>,
): Promise<boolean> {
  try {
    await write(lines.join("\n"));
    return true;
  } catch {
    console.warn(LOG_COPY_FAILED);
    return false;
  }
}
