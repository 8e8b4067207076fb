import { describe, expect, it } from "vitest";

import { useFakeCore } from "../../foundation/testing/useFakeCore";
import { VantorController } from "./vantorController";
import { type OfflineStatus, initialOfflineStatus } from "./vantorModel";

const settle = async () => {
  for (let i = 0; i < 12; i++) await Promise.resolve();
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const status = (patch: Partial<OfflineStatus>): OfflineStatus => ({
  ...initialOfflineStatus,
  ...patch,
});

describe("the Vantor controller", () => {
  const fake = useFakeCore();
  const invoked = (command: string) =>
    fake.core.recorded.flatMap((entry) =>
      entry.kind === "invoke" && entry.command === command ? [entry.args] : [],
    );
  const commands = () =>
    fake.core.recorded.flatMap((entry) => (entry.kind === "invoke" ? [entry.command] : []));

  function core(signedIn: boolean, reply: () => unknown = () => status({ phase: "standby" })) {
    fake.core
      .handle("has_account_session", () => signedIn)
      .handle("offline_initialize", () => null)
      .handle("offline_status", reply)
      .handle("offline_show_notice", () => null);
  }

  async function attached() {
    const controller = new VantorController();
    const detach = controller.attach();
    await settle();
    return { controller, detach };
  }

  it.each([
    [true, ["has_account_session", "offline_initialize", "offline_status"]],
    [false, ["has_account_session", "offline_status"]],
  ])(
    "signed in %s: asks for the account, prepares the engine only then, reads the status",
    async (signedIn, expected) => {
      core(signedIn);
      const { controller } = await attached();
      expect(commands()).toEqual(expected);
      expect(controller.snapshot().status.phase).toBe("standby");
      expect(fake.core.listenerCount("offline-status-changed")).toBe(1);
      expect(fake.core.listenerCount("account-session-changed")).toBe(1);
    },
  );

  it("holds the empty status until the first reply, and keeps it when the reads fail", async () => {
    fake.core
      .handle("has_account_session", () => {
        throw "no session";
      })
      .handle("offline_status", () => {
        throw "engine gone";
      });
    const { controller } = await attached();
    expect(controller.snapshot()).toEqual({ status: initialOfflineStatus, busy: false });
    expect(invoked("offline_show_notice")).toEqual([]);
  });

  it("reads the status again on every status event and runs the account step on a sign-in", async () => {
    core(false);
    await attached();
    fake.core.play("offline-status-changed", { enabled: true });
    fake.core.play("offline-status-changed", { enabled: true });
    await settle();
    expect(invoked("offline_status")).toHaveLength(3);
    fake.core.handle("has_account_session", () => true);
    fake.core.play("account-session-changed", { signedIn: true });
    await settle();
    expect(commands().slice(-3)).toEqual([
      "has_account_session",
      "offline_initialize",
      "offline_status",
    ]);
  });

  it("keeps only a reply to a newer read than the one shown", async () => {
    const replies: ReturnType<typeof deferred<OfflineStatus>>[] = [];
    core(false, () => {
      const reply = deferred<OfflineStatus>();
      replies.push(reply);
      return reply.promise;
    });
    const { controller } = await attached();
    fake.core.play("offline-status-changed", null);
    fake.core.play("offline-status-changed", null);
    await settle();
    expect(replies).toHaveLength(3);
    const downloading = (bytes: number) =>
      status({ phase: "downloading", downloadedBytes: bytes, downloadBytes: 100 });
    // The newest answers first; the two older ones arrive after it and must not move the bar back.
    replies[2].resolve(downloading(60));
    await settle();
    replies[0].resolve(downloading(10));
    replies[1].resolve(downloading(30));
    await settle();
    expect(controller.snapshot().status.downloadedBytes).toBe(60);
    // A later read is newer than any of them.
    fake.core.play("offline-status-changed", null);
    await settle();
    replies[3].resolve(downloading(80));
    await settle();
    expect(controller.snapshot().status.downloadedBytes).toBe(80);
  });

  it("a failed newer read does not block an older one still on its way", async () => {
    const replies: ReturnType<typeof deferred<OfflineStatus>>[] = [];
    core(false, () => {
      const reply = deferred<OfflineStatus>();
      replies.push(reply);
      return reply.promise;
    });
    const { controller } = await attached();
    fake.core.play("offline-status-changed", null);
    await settle();
    replies[1].reject("busy");
    replies[0].resolve(status({ phase: "loading" }));
    await settle();
    expect(controller.snapshot().status.phase).toBe("loading");
  });

  it("runs a command while busy, then reads the status", async () => {
    core(false);
    const { controller } = await attached();
    const start = deferred<null>();
    fake.core.handle("offline_start", () => start.promise);
    const running = controller.run("offline_start", { pack: "essential-clear", download: true });
    expect(controller.snapshot().busy).toBe(true);
    await settle();
    expect(invoked("offline_start")).toEqual([{ pack: "essential-clear", download: true }]);
    fake.core.handle("offline_status", () => status({ phase: "downloading" }));
    start.resolve(null);
    await running;
    expect(commands().slice(-2)).toEqual(["offline_start", "offline_status"]);
    expect(controller.snapshot()).toMatchObject({ busy: false, status: { phase: "downloading" } });
    expect(invoked("offline_show_notice")).toEqual([]);
  });

  it.each([
    ["the command", "offline_stop", "Could not stop"],
    ["the status read after it", "offline_status", "Status unavailable"],
  ])("a failure of %s becomes an offline notice", async (_name, failing, message) => {
    core(false);
    const { controller } = await attached();
    fake.core.handle("offline_stop", () => null);
    fake.core.handle(failing, () => {
      throw message;
    });
    await controller.run("offline_stop");
    expect(invoked("offline_show_notice")).toEqual([{ message }]);
    expect(controller.snapshot().busy).toBe(false);
  });

  it("an error object's message is the notice, and a failing notice is ignored", async () => {
    core(false);
    const { controller } = await attached();
    fake.core
      .handle("offline_remove", () => {
        throw new Error("Disk busy");
      })
      .handle("offline_show_notice", () => {
        throw "no overlay";
      });
    await expect(controller.run("offline_remove")).resolves.toBeUndefined();
    expect(invoked("offline_show_notice")).toEqual([{ message: "Disk busy" }]);
    expect(controller.snapshot().busy).toBe(false);
  });

  it("after detaching, releases both events and drops late replies", async () => {
    const late = deferred<OfflineStatus>();
    core(false, () => late.promise);
    const { controller, detach } = await attached();
    detach();
    await settle();
    expect(fake.core.listenerCount("offline-status-changed")).toBe(0);
    expect(fake.core.listenerCount("account-session-changed")).toBe(0);
    late.resolve(status({ phase: "ready" }));
    await settle();
    expect(controller.snapshot().status).toEqual(initialOfflineStatus);
  });
});
