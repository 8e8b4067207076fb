import { describe, expect, it, vi } from "vitest";

import { useFakeCore } from "../../foundation/testing/useFakeCore";
import { EMPTY_CUE_TEXT } from "./cuesModel";
import { CuesOperations } from "./cuesOperations";

describe("the main window's cues", () => {
  const fake = useFakeCore();
  const operations = (localTarget = new EventTarget()) =>
    new CuesOperations({ now: () => "2026-05-01T00:00:00Z", makeId: () => "new", localTarget });

  it("writes, announces, then hands the edit to the account sync, and clears the draft", async () => {
    const target = new EventTarget();
    const local = vi.fn();
    target.addEventListener("sondrel-local-setting-changed", (event) =>
      local((event as CustomEvent).detail),
    );
    const ops = operations(target);
    await ops.loadSnippets();
    ops.setDraft({ id: null, trigger: " my email ", expansion: "a@b.c\n" });
    expect(await ops.saveSnippet(ops.view.draft!)).toBe("new");
    expect(fake.core.steps()).toEqual(["set spokenSnippets", "save", "emit setting-changed"]);
    expect(local).toHaveBeenCalledWith({ key: "spokenSnippets" });
    expect(ops.view).toMatchObject({
      draft: null,
      cues: [
        { id: "new", trigger: "my email", expansion: "a@b.c", updatedAt: "2026-05-01T00:00:00Z" },
      ],
    });
  });

  it("refuses an empty cue and keeps the list and draft when the write fails", async () => {
    fake.core.seed({ spokenSnippets: [{ id: "a", trigger: "x", expansion: "y", updatedAt: "t" }] });
    const ops = operations();
    await ops.loadSnippets();
    await expect(ops.saveSnippet({ id: null, trigger: "", expansion: "y" })).rejects.toThrow(
      EMPTY_CUE_TEXT,
    );
    const draft = { id: "a", trigger: "x", expansion: "z" };
    ops.setDraft(draft);
    fake.core.failStore("save");
    await expect(ops.saveSnippet(draft)).rejects.toBe("store failed");
    expect(ops.view.cues[0].expansion).toBe("y");
    expect(ops.view.draft).toBe(draft);
    await ops.deleteSnippet("a");
    expect(ops.view).toMatchObject({ cues: [], draft: null });
  });
});
