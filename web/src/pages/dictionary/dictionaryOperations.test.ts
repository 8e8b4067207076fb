import { describe, expect, it, vi } from "vitest";

import { useFakeCore } from "../../foundation/testing/useFakeCore";
import { DictionaryOperations } from "./dictionaryOperations";

function operations() {
  let ids = 0;
  let ticks = 0;
  return new DictionaryOperations({
    makeId: () => `new${++ids}`,
    now: () => `2026-01-01T00:00:0${++ticks}Z`,
    localTarget: new EventTarget(),
  });
}

describe("the dictionary's serial queue", () => {
  const fake = useFakeCore();

  it("saves both keys once, announcing only the list", async () => {
    const ops = operations();
    await ops.loadDictionary();
    await ops.commitEntry({ id: null, word: " Kaitlyn ", spoken: "kate lin" });
    expect(fake.core.steps()).toEqual([
      "set personalDictionary",
      "set rememberedDictionaryIds",
      "save",
      "emit setting-changed",
    ]);
    expect(fake.core.stored.get("personalDictionary")).toEqual([
      {
        id: "new1",
        word: "Kaitlyn",
        spokenAs: "kate lin",
        updatedAt: "2026-01-01T00:00:01Z",
        addedAt: "2026-01-01T00:00:01Z",
      },
    ]);
  });

  it("applies a remember arriving during an edit after the edit", async () => {
    fake.core.seed({ personalDictionary: [{ id: "k", word: "Caitlin", updatedAt: "t0" }] });
    const ops = operations();
    void ops.loadDictionary();
    const edit = ops.commitEntry({ id: "k", word: "Kaitlyn", spoken: "" });
    const remembered = ops.remember({ requestId: "r1", word: "kaitlyn", spokenAs: "Caitlin" });
    await edit;
    // Had the remember run first it would have added a second entry beside "Caitlin".
    expect(await remembered).toEqual({ requestId: "r1", ok: true, listening: true });
    expect(ops.view.entries).toEqual([
      { id: "k", word: "Kaitlyn", spokenAs: "Caitlin", updatedAt: "2026-01-01T00:00:02Z" },
    ]);
    expect(ops.view.rememberedIds).toEqual([]);
  });

  it("keeps the list when a write fails and runs the next operation", async () => {
    fake.core.seed({
      personalDictionary: [{ id: "a", word: "Ada" }],
      rememberedDictionaryIds: ["a"],
    });
    const ops = operations();
    await ops.loadDictionary();
    fake.core.failStore("save");
    const failed = ops.deleteEntry("a");
    const next = ops.commitEntry({ id: null, word: "Bea", spoken: "" });
    await expect(failed).rejects.toBe("store failed");
    await next;
    expect(ops.view.entries.map((e) => e.word)).toEqual(["Ada", "Bea"]);
    expect(ops.view.rememberedIds).toEqual(["a"]);
  });

  it("always answers a remember, not ok when the write fails or the list is full", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const ops = operations();
    await ops.loadDictionary();
    fake.core.failStore("set");
    expect(await ops.remember({ requestId: "r1", word: "Zoë", spokenAs: "zoey" })).toEqual({
      requestId: "r1",
      ok: false,
      listening: false,
    });
    fake.core.seed({
      personalDictionary: Array.from({ length: 200 }, (_, i) => ({ id: `${i}`, word: `w${i}` })),
    });
    await ops.loadDictionary();
    expect((await ops.remember({ requestId: "r2", word: "New", spokenAs: "" })).ok).toBe(false);
    const answers = fake.core.recorded.filter(
      (r) => r.kind === "emit" && r.event === "dictionary-remembered",
    );
    expect(answers.map((r) => (r as { payload: unknown }).payload)).toEqual([
      { requestId: "r1", ok: false, listening: false },
      { requestId: "r2", ok: false, listening: false },
    ]);
  });

  it("remembers a new word as remembered, listened for while there is room", async () => {
    const ops = operations();
    await ops.loadDictionary();
    expect(await ops.remember({ requestId: "r", word: "Nguyen", spokenAs: "win" })).toMatchObject({
      ok: true,
      listening: true,
    });
    expect(fake.core.stored.get("rememberedDictionaryIds")).toEqual(["new1"]);
  });

  it("refreshes only when signed in and not already syncing", async () => {
    const ops = operations();
    let finish = () => {};
    const refresh = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    await ops.refreshDictionary(false, refresh);
    const first = ops.refreshDictionary(true, refresh);
    expect(ops.view.syncing).toBe(true);
    await ops.refreshDictionary(true, refresh);
    finish();
    await first;
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(ops.view.syncing).toBe(false);
  });

  it("follows a changed list from elsewhere but keeps its remembered ids", async () => {
    fake.core.seed({ rememberedDictionaryIds: ["x"] });
    const ops = operations();
    await ops.loadDictionary();
    await ops.settingChanged("personalDictionary", [{ word: " Synced " }, { word: "" }]);
    await ops.settingChanged("personalDictionary", "not a list");
    expect(ops.view).toMatchObject({
      entries: [{ id: "new1", word: "Synced" }],
      rememberedIds: ["x"],
    });
  });
});
