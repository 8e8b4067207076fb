import { describe, expect, it } from "vitest";

import type { MeetingDetail } from "../foundation/core/meetingModel";
import { useFakeCore } from "../foundation/testing/useFakeCore";
import { detailOf, listItem } from "./meetingFixtures";
import { MeetingsController, coalesced } from "./meetingsController";

const settle = async () => {
  for (let i = 0; i < 12; i++) await Promise.resolve();
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((settleWith) => {
    resolve = settleWith;
  });
  return { promise, resolve };
}

describe("the meetings page's state", () => {
  const fake = useFakeCore();
  const invoked = (command: string) =>
    fake.core.recorded.flatMap((entry) =>
      entry.kind === "invoke" && entry.command === command ? [entry.args] : [],
    );

  // A core that lists `ids` and opens each with its fixture document, except the ids in `refused`.
  function library(ids: string[], refused: Record<string, string> = {}) {
    const details = new Map(ids.map((id) => [id, detailOf({ id })]));
    fake.core
      .handle("meetings_list", () => ids.map((id) => listItem({ id, status: details.get(id)?.status })))
      .handle("meeting_get", (args) => {
        const { id } = args as { id: string };
        if (refused[id]) throw refused[id];
        return details.get(id) ?? null;
      })
      .handle("meetings_sync", () => null);
    return details;
  }

  async function started(storage?: Storage) {
    const controller = new MeetingsController({ storage });
    const detach = controller.attach();
    controller.signedIn(true);
    await settle();
    return { controller, detach };
  }

  it("selects the first meeting on mount and syncs when signed in", async () => {
    library(["a", "b"]);
    const { controller } = await started();
    expect(controller.snapshot().selectedId).toBe("a");
    expect(controller.snapshot().detail?.id).toBe("a");
    expect(invoked("meetings_sync")).toHaveLength(1);
    expect(fake.core.listenerCount("meeting-updated")).toBe(1);
  });

  it("switching clears the detail, time, flash and clip before the new document arrives", async () => {
    library(["a", "b"]);
    const { controller } = await started();
    controller.setTime(42);
    controller.setListenClip({ speakerId: "s1", start: 1, end: 2 });
    controller.cite(0); // no audio element: flashes the turn
    expect(controller.snapshot().flashTurn).toBe(0);
    controller.select("b", true);
    const cleared = controller.snapshot();
    expect([cleared.detail, cleared.time, cleared.flashTurn, cleared.listenClip]).toEqual([
      null,
      0,
      null,
      null,
    ]);
    await settle();
    expect(controller.snapshot().detail?.id).toBe("b");
  });

  it("drops a reply for a meeting no longer selected", async () => {
    library(["a", "b"]);
    const slow = deferred<MeetingDetail>();
    const { controller } = await started();
    fake.core.handle("meeting_get", (args) => {
      const { id } = args as { id: string };
      return id === "a" ? slow.promise : detailOf({ id });
    });
    controller.select("b", true);
    await settle();
    controller.select("a", true);
    await settle();
    controller.select("b", true);
    slow.resolve(detailOf({ id: "a", title: "late" }));
    await settle();
    expect(controller.snapshot().selectedId).toBe("b");
    expect(controller.snapshot().detail?.id).toBe("b");
  });

  it("opens a live meeting on its transcript and a finished one on its notes", async () => {
    const details = library(["rec", "done"]);
    details.set("rec", detailOf({ id: "rec", status: "recording" }));
    const { controller } = await started();
    expect(controller.snapshot().view).toBe("transcript");
    controller.select("done", true);
    expect(controller.snapshot().view).toBe("notes");
    controller.setView("transcript");
    await settle();
    expect(controller.snapshot().view).toBe("transcript");
    // The recording ends: the live flag changes and the notes show.
    controller.select("rec", true);
    await settle();
    details.set("rec", detailOf({ id: "rec", status: "ready" }));
    fake.core.play("meeting-updated", { id: "rec" });
    await settle();
    expect(controller.snapshot().view).toBe("notes");
  });

  it("passes over a meeting the core refuses, shows its words, and tries it again when named", async () => {
    library(["x", "a"], { x: "That meeting can't be opened." });
    const { controller } = await started();
    expect(controller.snapshot().selectedId).toBe("a");
    expect(controller.snapshot().notice).toBe("That meeting can't be opened.");
    const tries = invoked("meeting_get").filter((args) => (args as { id: string }).id === "x");
    expect(tries).toHaveLength(1);
    // Reloads of the list do not bring it back.
    fake.core.play("meeting-updated", { id: "a" });
    await settle();
    expect(invoked("meeting_get").filter((args) => (args as { id: string }).id === "x")).toHaveLength(1);
    // The user picks it: it is asked once more, fails, and the selection falls back.
    controller.select("x", true);
    await settle();
    expect(invoked("meeting_get").filter((args) => (args as { id: string }).id === "x")).toHaveLength(2);
    expect(controller.snapshot().selectedId).toBe("a");
  });

  it("reloads only the list for another meeting's update, and both for the selected one", async () => {
    library(["a", "b"]);
    const { controller } = await started();
    const before = [invoked("meetings_list").length, invoked("meeting_get").length];
    fake.core.play("meeting-updated", { id: "b" });
    await settle();
    expect([invoked("meetings_list").length, invoked("meeting_get").length]).toEqual([
      before[0] + 1,
      before[1],
    ]);
    fake.core.play("meeting-updated", { id: "a" });
    await settle();
    expect(invoked("meeting_get").length).toBe(before[1] + 1);
    expect(controller.snapshot().selectedId).toBe("a");
  });

  it("shares one list request among a burst of updates, with one re-run", async () => {
    library(["a"]);
    const { controller } = await started();
    const gate = deferred<unknown[]>();
    fake.core.handle("meetings_list", () => gate.promise);
    const before = invoked("meetings_list").length;
    for (let i = 0; i < 5; i++) fake.core.play("meeting-updated", { id: "other" });
    await settle();
    expect(invoked("meetings_list").length).toBe(before + 1);
    fake.core.handle("meetings_list", () => [listItem({ id: "a" })]);
    gate.resolve([listItem({ id: "a" })]);
    await settle();
    expect(invoked("meetings_list").length).toBe(before + 2);
    expect(controller.snapshot().list).toHaveLength(1);
  });

  it("clears the tag filter when the last meeting with its tag goes", async () => {
    let tags = ["plan"];
    fake.core
      .handle("meetings_list", () => [listItem({ id: "a", tags })])
      .handle("meeting_get", () => detailOf({ id: "a" }))
      .handle("meetings_sync", () => null);
    const { controller } = await started();
    controller.setTagFilter("plan");
    tags = [];
    fake.core.play("meeting-updated", { id: "a" });
    await settle();
    expect(controller.snapshot().tagFilter).toBeNull();
  });

  it("stops an import until it finishes, and a session change drops the selection", async () => {
    library(["a"]);
    fake.core.handle("import_audio_cancel", () => null);
    const { controller } = await started();
    fake.core.play("import-progress", {
      meetingId: "a",
      phase: "transcribing",
      doneSeconds: 5,
      durationSeconds: 60,
      paused: false,
    });
    controller.cancelImport("a");
    expect(controller.snapshot().stopping).toBe(true);
    await settle();
    expect(invoked("import_audio_cancel")).toEqual([{ meetingId: "a" }]);
    fake.core.play("import-finished", { meetingId: "a", outcome: "cancelled" });
    expect([controller.snapshot().stopping, controller.snapshot().progress]).toEqual([false, null]);
    const lists = invoked("meetings_list").length;
    fake.core.play("account-session-changed", { signedIn: true });
    expect([controller.snapshot().selectedId, controller.snapshot().detail]).toEqual([null, null]);
    await settle();
    expect(invoked("meetings_list").length).toBe(lists + 1);
  });

  it("deletes: audio only keeps the selection, the meeting drops it; failures show as the notice", async () => {
    library(["a", "b"]);
    fake.core
      .handle("meeting_delete_audio", () => null)
      .handle("meeting_delete", () => {
        throw "The folder is in use.";
      });
    const { controller } = await started();
    controller.remove("a", "audio");
    await settle();
    expect(controller.snapshot().selectedId).toBe("a");
    controller.remove("a", "meeting");
    expect(controller.snapshot().selectedId).toBeNull();
    await settle();
    expect(invoked("meeting_delete_audio")).toEqual([{ id: "a" }]);
    expect(invoked("meeting_delete")).toEqual([{ id: "a" }]);
    expect(controller.snapshot().notice).toBe("The folder is in use.");
  });

  it("a failed edit shows the core's words and fetches the stored document again", async () => {
    library(["a"]);
    const { controller } = await started();
    const gets = invoked("meeting_get").length;
    controller.edit(Promise.reject("Couldn't save the title."));
    await settle();
    expect(controller.snapshot().notice).toBe("Couldn't save the title.");
    expect(invoked("meeting_get").length).toBe(gets + 1);
  });

  it("remembers the ask panel; anything but \"1\", or a failing storage, reads as closed", () => {
    const kept = new Map<string, string>();
    const storage = {
      getItem: (key: string) => kept.get(key) ?? null,
      setItem: (key: string, value: string) => void kept.set(key, value),
    } as Storage;
    new MeetingsController({ storage }).setAskOpen(true);
    expect(kept.get("meetings.askOpen")).toBe("1");
    expect(new MeetingsController({ storage }).snapshot().askOpen).toBe(true);
    kept.set("meetings.askOpen", "true");
    expect(new MeetingsController({ storage }).snapshot().askOpen).toBe(false);
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
    } as unknown as Storage;
    expect(new MeetingsController({ storage: broken }).snapshot().askOpen).toBe(false);
  });

  it("flashes a cited turn for 1800 ms when there is no audio to play", async () => {
    library(["a"]);
    const timers: { run: () => void; ms: number }[] = [];
    const controller = new MeetingsController({
      setTimer: (run, ms) => timers.push({ run, ms }),
      clearTimer: () => {},
    });
    controller.attach();
    controller.signedIn(false);
    await settle();
    controller.cite(2);
    expect([controller.snapshot().view, controller.snapshot().flashTurn]).toEqual(["transcript", 2]);
    expect(timers.map((timer) => timer.ms)).toEqual([1800]);
    timers[0].run();
    expect(controller.snapshot().flashTurn).toBeNull();
    // A turn that does not exist does nothing.
    controller.cite(99);
    expect(controller.snapshot().flashTurn).toBeNull();
  });
});

describe("coalesced work", () => {
  it("runs once more after calls that came while it ran, however many", async () => {
    let runs = 0;
    const gates = [deferred<void>(), deferred<void>(), deferred<void>()];
    const run = coalesced(async () => {
      await gates[runs++].promise;
    });
    void run();
    void run();
    void run();
    gates[0].resolve();
    await settle();
    expect(runs).toBe(2);
    gates[1].resolve();
    await settle();
    void run();
    expect(runs).toBe(3);
  });
});
