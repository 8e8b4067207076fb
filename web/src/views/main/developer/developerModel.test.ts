import { describe, expect, it, vi } from "vitest";

import { EMPTY_DEV_LOG, appendDevLog, startDevLogSession } from "../devLog";
import {
  CLEANUP_MODELS,
  LOG_COPY_FAILED,
  cleanupModelDescription,
  copyButtonLook,
  copyLogLines,
  formatMs,
  logLineColour,
} from "./developerModel";

describe("the developer log", () => {
  it.each([
    ["a failure", "[10:00:00.000] ✗ cleanup failed", "#FF6B6B"],
    ["a success", "[10:00:00.000] ✓ pasted", "#00FF41"],
    ["both marks: the failure wins", "✓ sent ✗ lost", "#FF6B6B"],
    ["neither", "── Session started ──", "#C8C8C8"],
  ])("colours %s", (_name, line, colour) => {
    expect(logLineColour(line)).toBe(colour);
  });

  it("copies the lines joined by line breaks", async () => {
    const write = vi.fn().mockResolvedValue(undefined);
    expect(await copyLogLines(["a", "b"], write)).toBe(true);
    expect(write).toHaveBeenCalledWith("a\nb");
  });

  it("warns when the clipboard fails and reports it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await copyLogLines(["a"], () => Promise.reject(new Error("denied")))).toBe(false);
    expect(warn).toHaveBeenCalledWith(LOG_COPY_FAILED);
    warn.mockRestore();
  });

  it("shows Copied with no time limit, until the next line or dictation", () => {
    vi.useFakeTimers();
    try {
      const at = new Date(2026, 0, 1, 9, 0, 0);
      const copied = { ...appendDevLog(EMPTY_DEV_LOG, "one", at), copied: true };
      vi.advanceTimersByTime(10 * 60_000);
      expect(copyButtonLook(copied.copied)).toEqual({
        text: "Copied",
        label: "Developer logs copied",
        tooltip: "Copied",
      });
      for (const next of [appendDevLog(copied, "two", at), startDevLogSession(at)]) {
        expect(copyButtonLook(next.copied)).toEqual({
          text: "Copy logs",
          label: "Copy developer logs",
          tooltip: "Copy all developer logs",
        });
      }
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the transcription choices", () => {
  it("formats time-outs with digit grouping", () => {
    expect(formatMs(3000, "en-US")).toBe("3,000 ms");
    expect(formatMs(250, "en-US")).toBe("250 ms");
    expect(formatMs(12000, "de-DE")).toBe("12.000 ms");
  });

  it("describes each cleanup model, the empty value being the service's default", () => {
    expect(CLEANUP_MODELS.map((m) => m.label)).toEqual([
      "Global default",
      "Groq Qwen 3.8 27B",
      "OpenRouter Google Gemini 3 Flash",
      "Cerebras GPT-OSS 120B",
      "Cerebras Qwen 3.8 27B",
    ]);
    expect(cleanupModelDescription("")).toMatch(/^Follows the global cleanup model/);
    expect(cleanupModelDescription("cerebras:gpt-oss-120b")).toMatch(/medium reasoning effort/);
  });
});
