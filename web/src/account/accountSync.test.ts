import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import { AccountSync, type RecordKind, syncAccountRecords } from "./accountSync";

const NOW = "2026-03-01T12:00:00.000Z";
const EARLIER = "2026-02-01T10:00:00.000Z";
const LATER = "2026-02-02T10:00:00.000Z";

type Records = Record<string, unknown>[];

// The account service's record lists: changes replace records by id, and every reply is the
// whole list. `hold` makes the next replies wait until released.
class FakeAccount {
  readonly lists: Record<string, Records> = { dictionary: [], snippets: [], notes: [] };
  readonly sent: { kind: string; changes: Records }[] = [];
  readonly settingsPatches: Record<string, unknown>[] = [];
  failSettings = false;
  private held: (() => void)[] = [];
  holding = false;
  inFlight = 0;
  maxInFlight = 0;

  constructor(core: FakeCore) {
    core.handle("native_auth_account_operation", async (args) => {
      const { operation, body } = args as { operation: string; body: Record<string, unknown> };
      if (operation === "sync_settings") {
        if (this.failSettings) throw "offline";
        this.settingsPatches.push(body.patch as Record<string, unknown>);
        return {};
      }
      if (operation !== "sync_account_data") throw "invalid_request";
      const kind = body.kind as string;
      const changes = body.changes as Records;
      this.inFlight += 1;
      this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
      try {
        if (this.holding) await new Promise<void>((release) => this.held.push(release));
        if (changes.length > 0) this.sent.push({ kind, changes: structuredClone(changes) });
        for (const change of changes) {
          const list = this.lists[kind];
          const at = list.findIndex((r) => r.id === change.id);
          if (at >= 0) list[at] = { ...list[at], ...change };
          else list.push({ ...change, ...(kind === "dictionary" ? { created_at: NOW } : {}) });
        }
        return { records: structuredClone(this.lists[kind]) };
      } finally {
        this.inFlight -= 1;
      }
    });
    core.handle("meetings_sync", () => null);
  }

  release() {
    this.holding = false;
    for (const go of this.held.splice(0)) go();
  }
}

let core: FakeCore;
let account: FakeAccount;
let restore: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(NOW));
  core = new FakeCore();
  account = new FakeAccount(core);
  restore = replaceCoreBridge(core.window("main"));
});
afterEach(() => {
  restore();
  vi.useRealTimers();
});

const store = () => core.window("main").store("settings.json");
const note = (id: string, body: string, updatedAt: unknown, extra = {}) => ({
  id,
  title: `t${id}`,
  body,
  updatedAt,
  ...extra,
});
const noteRecord = (id: string, body: string, time: string, extra = {}) => ({
  id,
  title: `t${id}`,
  body,
  category: "",
  color: "",
  client_updated_at: time,
  deleted_at: null,
  ...extra,
});

describe("two-way record sync", () => {
  interface Case {
    name: string;
    kind: RecordKind;
    seed: Record<string, unknown>;
    remote: Records;
    sent: Records | null;
    stored: unknown[];
  }
  const cases: Case[] = [
    {
      name: "a new local note is sent",
      kind: "notes",
      seed: { localNotes: [note("n1", "hello", EARLIER)] },
      remote: [],
      sent: [noteRecord("n1", "hello", EARLIER)],
      stored: [note("n1", "hello", EARLIER)],
    },
    {
      name: "a local note newer than the account's is sent",
      kind: "notes",
      seed: { localNotes: [note("n1", "new", LATER)] },
      remote: [noteRecord("n1", "old", EARLIER)],
      sent: [noteRecord("n1", "new", LATER)],
      stored: [note("n1", "new", LATER)],
    },
    {
      name: "a note equal in time is not sent and the account's copy is kept",
      kind: "notes",
      seed: { localNotes: [note("n1", "mine", EARLIER)] },
      remote: [noteRecord("n1", "theirs", EARLIER, { category: "Work", color: "blue" })],
      sent: null,
      stored: [note("n1", "theirs", EARLIER, { category: "Work", color: "blue" })],
    },
    {
      name: "an older local note takes the account's newer one",
      kind: "notes",
      seed: { localNotes: [note("n1", "mine", EARLIER, { category: "Home" })] },
      remote: [noteRecord("n1", "theirs", LATER, { category: null })],
      sent: null,
      stored: [note("n1", "theirs", LATER, { category: "Home" })],
    },
    {
      name: "an item whose time is not a date is sent with the sync time",
      kind: "snippets",
      seed: {
        spokenSnippets: [{ id: "s1", trigger: " sig ", expansion: "Best", updatedAt: "soon" }],
      },
      remote: [],
      sent: [
        { id: "s1", trigger: "sig", expansion: "Best", client_updated_at: NOW, deleted_at: null },
      ],
      stored: [{ id: "s1", trigger: "sig", expansion: "Best", updatedAt: NOW }],
    },
    {
      name: "a note deleted here since the last sync goes as a tombstone",
      kind: "notes",
      seed: {
        localNotes: [],
        accountNotesOwnerUserId: "u1",
        "accountNotesSyncSnapshot:u1": [noteRecord("n1", "gone", EARLIER)],
      },
      remote: [noteRecord("n1", "gone", EARLIER)],
      sent: [noteRecord("n1", "gone", EARLIER, { client_updated_at: NOW, deleted_at: NOW })],
      stored: [],
    },
    {
      name: "another user's snapshot gives no tombstones",
      kind: "notes",
      seed: {
        localNotes: [],
        accountNotesOwnerUserId: "u0",
        "accountNotesSyncSnapshot:u1": [noteRecord("n1", "kept", EARLIER)],
      },
      remote: [noteRecord("n1", "kept", EARLIER)],
      sent: null,
      stored: [note("n1", "kept", EARLIER)],
    },
    {
      name: "a note deleted elsewhere is removed here",
      kind: "notes",
      seed: { localNotes: [note("n1", "x", EARLIER), note("n2", "y", EARLIER)] },
      remote: [
        noteRecord("n1", "x", EARLIER, { deleted_at: LATER, client_updated_at: LATER }),
        noteRecord("n2", "y", EARLIER),
      ],
      sent: null,
      stored: [note("n2", "y", EARLIER)],
    },
    {
      name: "invalid local items are neither sent nor kept",
      kind: "snippets",
      seed: {
        spokenSnippets: [
          { id: "s1", trigger: "  ", expansion: "x", updatedAt: EARLIER },
          { trigger: "t", expansion: "x", updatedAt: EARLIER },
        ],
      },
      remote: [],
      sent: null,
      stored: [],
    },
  ];

  it.each(cases)("$name", async ({ kind, seed, remote, sent, stored }) => {
    core.seed(structuredClone(seed));
    account.lists[kind] = structuredClone(remote);
    await syncAccountRecords(store(), "u1", kind);
    expect(account.sent).toEqual(sent ? [{ kind, changes: sent }] : []);
    const listKey = {
      notes: "localNotes",
      snippets: "spokenSnippets",
      dictionary: "personalDictionary",
    }[kind];
    expect(core.stored.get(listKey)).toEqual(stored);
    const snapshotPrefix = {
      notes: "accountNotesSyncSnapshot",
      snippets: "accountSnippetsSyncSnapshot",
      dictionary: "accountDictionarySyncSnapshot",
    }[kind];
    expect(core.stored.get(`${snapshotPrefix}:u1`)).toEqual(account.lists[kind]);
    expect(core.saved[listKey]).toEqual(stored);
  });

  it("uses the given remote list instead of asking, and announces the stored list", async () => {
    core.seed({ spokenSnippets: [] });
    const remote = [
      { id: "s1", trigger: "a", expansion: "b", client_updated_at: EARLIER, deleted_at: null },
    ];
    await syncAccountRecords(store(), "u1", "snippets", remote);
    expect(core.steps()).not.toContain("invoke native_auth_account_operation");
    const announced = core.recorded.find((r) => r.kind === "emit" && r.event === "setting-changed");
    expect(announced).toMatchObject({
      payload: {
        key: "spokenSnippets",
        value: [{ id: "s1", trigger: "a", expansion: "b", updatedAt: EARLIER }],
      },
    });
  });

  it("a dictionary entry without an id is sent with a new id, which the stored list then holds", async () => {
    core.seed({
      personalDictionary: [
        { word: " Kubernetes ", spokenAs: " ", replacement: "k8s ", updatedAt: EARLIER },
        { id: "d0", word: "Ada", updatedAt: EARLIER },
      ],
    });
    account.lists.dictionary = [
      {
        id: "d0",
        term: "Ada",
        spoken_as: null,
        replacement: null,
        client_updated_at: EARLIER,
        deleted_at: null,
        created_at: EARLIER,
      },
    ];
    await syncAccountRecords(store(), "u1", "dictionary");
    expect(account.sent).toHaveLength(1);
    const [change] = account.sent[0].changes;
    expect(change).toMatchObject({
      term: "Kubernetes",
      spoken_as: null,
      replacement: "k8s",
      deleted_at: null,
    });
    expect(change.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(core.stored.get("personalDictionary")).toEqual([
      { id: "d0", word: "Ada", updatedAt: EARLIER, addedAt: EARLIER },
      { id: change.id, word: "Kubernetes", replacement: "k8s", updatedAt: EARLIER, addedAt: NOW },
    ]);
  });
});

describe("reconciling an account state", () => {
  const emitted = (event: string) =>
    core.recorded.flatMap((r) => (r.kind === "emit" && r.event === event ? [r.payload] : []));

  interface Case {
    name: string;
    seed: Record<string, unknown>;
    state: Record<string, unknown>;
    store: Record<string, unknown>;
    announced: string[];
    patches: Record<string, unknown>[];
  }
  const cases: Case[] = [
    {
      name: "the account wins, and a device without other values sends nothing",
      seed: { language: "en", accountUserProfileOwnerUserId: "u1" },
      state: { shared_settings: { language: "de" } },
      store: { language: "de" },
      announced: ["language"],
      patches: [],
    },
    {
      name: "a value the account lacks makes a full shared sync",
      seed: { language: "en", measurementSystem: "imperial" },
      state: { shared_settings: { language: "de" } },
      store: { language: "de", measurementSystem: "imperial" },
      announced: ["language"],
      patches: [{ language: "de", measurementSystem: "imperial" }],
    },
    {
      name: "older replies carry the shared values as settings",
      seed: {},
      state: { settings: { translationTargetLanguage: "fr" } },
      store: { translationTargetLanguage: "fr" },
      announced: ["translationTargetLanguage"],
      patches: [],
    },
    {
      name: "an account without shared values gets this computer's",
      seed: { language: "it", accountUserProfileOwnerUserId: "u1" },
      state: {},
      store: { language: "it" },
      announced: [],
      patches: [{ language: "it" }],
    },
    {
      name: "another account's profile is dropped before the merge",
      seed: { userProfile: { firstName: "Old" }, accountUserProfileOwnerUserId: "u0" },
      state: { shared_settings: { language: "de" } },
      store: { userProfile: {}, accountUserProfileOwnerUserId: "u1" },
      announced: ["language"],
      patches: [{ language: "de", userProfile: {} }],
    },
  ];

  it.each(cases)("$name", async ({ seed, state, store: expected, announced, patches }) => {
    core.seed(structuredClone(seed));
    await new AccountSync(store(), () => "u1").reconcile(state, "u1");
    for (const [key, value] of Object.entries(expected)) expect(core.saved[key]).toEqual(value);
    const shared = ["language", "translationTargetLanguage", "measurementSystem", "userProfile"];
    expect(
      emitted("setting-changed")
        .map((p) => (p as { key: string }).key)
        .filter((key) => shared.includes(key)),
    ).toEqual(announced);
    expect(account.settingsPatches).toEqual(patches);
  });

  it("a new user's lists replace another user's, and data from before any sync is sent", async () => {
    core.seed({
      accountNotesOwnerUserId: "u0",
      localNotes: [note("old", "someone else's", EARLIER)],
      spokenSnippets: [{ id: "s1", trigger: "mine", expansion: "x", updatedAt: EARLIER }],
      "accountNotesSyncSnapshot:u0": [noteRecord("old", "someone else's", EARLIER)],
    });
    const state = {
      shared_settings: { language: "en" },
      shared_data: { notes: [noteRecord("n9", "theirs", EARLIER)] },
    };
    await new AccountSync(store(), () => "u1").reconcile(state, "u1");
    expect(core.stored.get("localNotes")).toEqual([note("n9", "theirs", EARLIER)]);
    expect(core.stored.get("accountNotesSyncSnapshot:u0")).toEqual([
      noteRecord("old", "someone else's", EARLIER),
    ]);
    expect(account.sent).toEqual([
      {
        kind: "snippets",
        changes: [
          {
            id: "s1",
            trigger: "mine",
            expansion: "x",
            client_updated_at: EARLIER,
            deleted_at: null,
          },
        ],
      },
    ]);
    expect(core.stored.get("accountSnippetsOwnerUserId")).toBe("u1");
    expect(core.steps()).toContain("invoke meetings_sync");
  });

  it("a failing step ends the run: the lists wait for the next one", async () => {
    core.seed({ measurementSystem: "metric" });
    account.failSettings = true;
    const sync = new AccountSync(store(), () => "u1");
    await expect(
      sync.reconcile({ shared_settings: { language: "de" } }, "u1"),
    ).rejects.toBeDefined();
    expect(core.stored.get("accountDictionaryOwnerUserId")).toBeUndefined();
    expect(core.steps()).not.toContain("invoke meetings_sync");
  });
});

describe("local edits", () => {
  it("every shared key edited within the debounce is sent, not only the last", async () => {
    core.seed({ language: "fr", measurementSystem: "imperial", translationTargetLanguage: "de" });
    const sync = new AccountSync(store(), () => "u1");
    sync.localEdit("language");
    await vi.advanceTimersByTimeAsync(500);
    sync.localEdit("measurementSystem");
    await vi.advanceTimersByTimeAsync(799);
    expect(account.settingsPatches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(account.settingsPatches).toEqual([{ language: "fr", measurementSystem: "imperial" }]);
    sync.localEdit("translationTargetLanguage");
    await vi.advanceTimersByTimeAsync(800);
    expect(account.settingsPatches[1]).toEqual({ translationTargetLanguage: "de" });
  });

  it("keys whose send failed go with the next one", async () => {
    core.seed({ language: "fr", measurementSystem: "imperial" });
    const sync = new AccountSync(store(), () => "u1");
    account.failSettings = true;
    sync.localEdit("language");
    await vi.advanceTimersByTimeAsync(800);
    account.failSettings = false;
    sync.localEdit("measurementSystem");
    await vi.advanceTimersByTimeAsync(800);
    expect(account.settingsPatches).toEqual([{ language: "fr", measurementSystem: "imperial" }]);
  });

  it("nothing is sent while no one is signed in", async () => {
    core.seed({ language: "fr", localNotes: [note("n1", "a", EARLIER)] });
    const sync = new AccountSync(store(), () => undefined);
    sync.localEdit("language");
    sync.localEdit("localNotes");
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.steps()).not.toContain("invoke native_auth_account_operation");
  });

  it("a note written while a sync runs is kept and sent by one more sync, never two at once", async () => {
    core.seed({ localNotes: [note("n1", "first", EARLIER)] });
    const sync = new AccountSync(store(), () => "u1");
    account.holding = true;
    const first = sync.syncNotes("u1");
    await vi.advanceTimersByTimeAsync(0);
    // The user types a second note (the notes page writes and announces it) meanwhile.
    const edited = [note("n2", "typed meanwhile", LATER), note("n1", "first", EARLIER)];
    await store().set("localNotes", edited);
    sync.localEdit("localNotes");
    await vi.advanceTimersByTimeAsync(0);
    account.release();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(account.maxInFlight).toBe(1);
    expect(core.stored.get("localNotes")).toEqual(edited);
    expect(account.lists.notes.map((r) => r.id).sort()).toEqual(["n1", "n2"]);
  });

  it("a result computed before an edit does not overwrite it even when the edit was not announced", async () => {
    core.seed({ localNotes: [note("n1", "v1", EARLIER)] });
    account.holding = true;
    const running = syncAccountRecords(store(), "u1", "notes");
    await vi.advanceTimersByTimeAsync(0);
    await store().set("localNotes", [note("n1", "v2", LATER)]);
    account.release();
    await expect(running).resolves.toBe("stale");
    expect(core.stored.get("localNotes")).toEqual([note("n1", "v2", LATER)]);
    expect(core.stored.has("accountNotesSyncSnapshot:u1")).toBe(false);
  });
});
