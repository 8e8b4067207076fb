import { beforeEach, describe, expect, it } from "vitest";

import { replaceCoreBridge } from "../../foundation/core/connection";
import { FakeCore } from "../../foundation/testing/fakeCore";
import { loadMeetings, loadRecent, resetHomeActivityForTests } from "./homeActivity";

let core: FakeCore;
beforeEach(() => {
  resetHomeActivityForTests();
  core = new FakeCore();
  return replaceCoreBridge(core.window("main"));
});

const meeting = (id: string, createdAtMs: number, status = "ready") => ({
  id,
  title: id,
  createdAtMs,
  durationSeconds: 60,
  status,
  preview: "",
  tags: [],
  people: [],
});

describe("the Home activity", () => {
  it("sorts the recent dictations newest first and keeps them when a reload fails", async () => {
    core.handle("recent_list", () => [
      { id: "a", createdAtMs: 1 },
      { id: "c", createdAtMs: 3 },
      { id: "b", createdAtMs: 2 },
    ]);
    expect((await loadRecent()).map((r) => r.id)).toEqual(["c", "b", "a"]);
    core.handle("recent_list", () => {
      throw "gone";
    });
    expect((await loadRecent()).map((r) => r.id)).toEqual(["c", "b", "a"]);
  });

  it("starts empty when the first load fails", async () => {
    expect(await loadRecent()).toEqual([]);
    // Until the meeting library exists the command is not available.
    expect(await loadMeetings()).toEqual({ list: [], latest: null });
  });

  it("loads the newest ready meeting in full", async () => {
    core.handle("meetings_list", () => [
      meeting("old", 1),
      meeting("live", 9, "recording"),
      meeting("new", 5),
    ]);
    core.handle("meeting_get", (args) => ({ id: (args as { id: string }).id, full: true }));
    const loaded = await loadMeetings();
    expect(loaded.list).toHaveLength(3);
    expect(loaded.latest).toEqual({ id: "new", full: true });
    core.handle("meeting_get", () => {
      throw "missing";
    });
    expect((await loadMeetings()).latest).toBeNull();
  });
});
