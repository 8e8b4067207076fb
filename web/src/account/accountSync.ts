// Keeps the user's synced data in step between this computer's settings store and the account:
// the four shared settings (the account wins), and the dictionary, cues and notes lists (two-way,
// by record time, with tombstones for local deletions).
import type { Store } from "../foundation/bridge";
import { call } from "../foundation/core/connection";
import { isRecord } from "../foundation/settings/normalize";
import { type SettingKey, accountSnapshotKey } from "../foundation/settings/keys";
import { announceSetting } from "../foundation/settings/store";
import { type AccountState, callAccountOperation, syncAccountData } from "./accountCalls";

export const SHARED_SETTING_KEYS = [
  "language",
  "translationTargetLanguage",
  "measurementSystem",
  "userProfile",
] as const satisfies readonly SettingKey[];
export type SharedSettingKey = (typeof SHARED_SETTING_KEYS)[number];

export const SHARED_SETTINGS_DEBOUNCE_MS = 800;

export type RecordKind = "dictionary" | "snippets" | "notes";
type AccountRecord = Record<string, unknown> & { id: string };
type LocalItem = Record<string, unknown>;

interface KindRules {
  list: SettingKey;
  owner: SettingKey;
  snapshot:
    "accountDictionarySyncSnapshot" | "accountSnippetsSyncSnapshot" | "accountNotesSyncSnapshot";
  valid: (item: LocalItem) => boolean;
  toRecord: (item: LocalItem) => Record<string, unknown>;
  // The stored list from the result's live records; `previous` is the list before the sync.
  fromRecords: (live: AccountRecord[], previous: LocalItem[]) => LocalItem[];
}

const isText = (value: unknown): value is string => typeof value === "string";
const trimmedOrNull = (value: unknown) =>
  isText(value) && value.trim() !== "" ? value.trim() : null;
const nonEmpty = (value: unknown): value is string => isText(value) && value !== "";

const newestFirst = (items: LocalItem[]) =>
  [...items].sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));

const RULES: Record<RecordKind, KindRules> = {
  snippets: {
    list: "spokenSnippets",
    owner: "accountSnippetsOwnerUserId",
    snapshot: "accountSnippetsSyncSnapshot",
    valid: (item) =>
      isText(item.id) &&
      isText(item.trigger) &&
      item.trigger.trim() !== "" &&
      isText(item.expansion),
    toRecord: (item) => ({
      id: item.id,
      trigger: (item.trigger as string).trim(),
      expansion: item.expansion,
    }),
    fromRecords: (live) =>
      newestFirst(
        live.map((record) => ({
          id: record.id,
          trigger: record.trigger,
          expansion: record.expansion,
          updatedAt: record.client_updated_at,
        })),
      ),
  },
  notes: {
    list: "localNotes",
    owner: "accountNotesOwnerUserId",
    snapshot: "accountNotesSyncSnapshot",
    valid: (item) => isText(item.id) && isText(item.body),
    toRecord: (item) => ({
      id: item.id,
      title: item.title ?? "",
      body: item.body,
      category: item.category ?? "",
      color: item.color ?? "",
    }),
    fromRecords: (live, previous) => {
      const before = new Map(previous.map((item) => [item.id, item]));
      return newestFirst(
        live.map((record) => {
          const local = before.get(record.id);
          const note: LocalItem = {
            id: record.id,
            title: record.title,
            body: record.body,
            updatedAt: record.client_updated_at,
          };
          // A record without a text category or colour keeps this computer's.
          const category = isText(record.category) ? record.category : local?.category;
          const color = isText(record.color) ? record.color : local?.color;
          if (nonEmpty(category)) note.category = category;
          if (nonEmpty(color)) note.color = color;
          return note;
        }),
      );
    },
  },
  dictionary: {
    list: "personalDictionary",
    owner: "accountDictionaryOwnerUserId",
    snapshot: "accountDictionarySyncSnapshot",
    valid: (item) => isText(item.word) && item.word.trim() !== "",
    toRecord: (item) => ({
      id: isText(item.id) && item.id !== "" ? item.id : crypto.randomUUID(),
      term: (item.word as string).trim(),
      spoken_as: trimmedOrNull(item.spokenAs),
      replacement: trimmedOrNull(item.replacement),
    }),
    // The account's order is kept.
    fromRecords: (live) =>
      live.map((record) => {
        const entry: LocalItem = { id: record.id, word: record.term };
        if (record.spoken_as !== undefined && record.spoken_as !== null) {
          entry.spokenAs = record.spoken_as;
        }
        if (record.replacement !== undefined && record.replacement !== null) {
          entry.replacement = record.replacement;
        }
        entry.updatedAt = record.client_updated_at;
        if (record.created_at !== undefined && record.created_at !== null) {
          entry.addedAt = record.created_at;
        }
        return entry;
      }),
  },
};

const asRecords = (raw: unknown): AccountRecord[] =>
  Array.isArray(raw)
    ? raw.filter((record): record is AccountRecord => isRecord(record) && isText(record.id))
    : [];
const isLive = (record: AccountRecord) =>
  record.deleted_at === null || record.deleted_at === undefined;
const parsedTime = (value: unknown) => (isText(value) ? Date.parse(value) : NaN);

// Whether a sync wrote its result, or found the list edited meanwhile and left it alone.
type SyncOutcome = "written" | "stale";

// One two-way sync of one kind. The stored list is written only when it still holds what the
// sync started from: a result computed from an older list would drop the newer edits.
export async function syncAccountRecords(
  store: Store,
  userId: string,
  kind: RecordKind,
  remoteList?: unknown[],
): Promise<SyncOutcome> {
  const rules = RULES[kind];
  const started = await store.get(rules.list);
  const startedText = JSON.stringify(started ?? null);
  const local = (Array.isArray(started) ? started : []).filter(
    (item): item is LocalItem => isRecord(item) && rules.valid(item),
  );
  const now = new Date().toISOString();
  const candidates = local.map((item) => ({
    ...rules.toRecord(item),
    client_updated_at: Number.isNaN(parsedTime(item.updatedAt)) ? now : item.updatedAt,
    deleted_at: null,
  })) as unknown as AccountRecord[];

  const snapshotKey = accountSnapshotKey(rules.snapshot, userId);
  const owner = await store.get(rules.owner);
  const snapshot = owner === userId ? asRecords(await store.get(snapshotKey)) : [];
  const remote = asRecords(remoteList ?? (await syncAccountData(kind)));

  const remoteById = new Map(remote.map((record) => [record.id, record]));
  const changes: AccountRecord[] = candidates.filter((candidate) => {
    const known = remoteById.get(candidate.id);
    return !known || parsedTime(candidate.client_updated_at) > parsedTime(known.client_updated_at);
  });
  const localIds = new Set(local.map((item) => item.id));
  for (const record of snapshot) {
    if (isLive(record) && !localIds.has(record.id)) {
      changes.push({ ...record, client_updated_at: now, deleted_at: now });
    }
  }
  const result = changes.length > 0 ? asRecords(await syncAccountData(kind, changes)) : remote;

  if (JSON.stringify((await store.get(rules.list)) ?? null) !== startedText) return "stale";
  const list = rules.fromRecords(result.filter(isLive), local);
  await store.set(rules.list, list);
  await store.set(snapshotKey, result);
  await store.set(rules.owner, userId);
  await store.save();
  await announceSetting(rules.list, kind === "dictionary" ? await store.get(rules.list) : list);
  return "written";
}

export async function readSharedSettings(
  store: Store,
  keys: readonly SharedSettingKey[] = SHARED_SETTING_KEYS,
): Promise<Record<string, unknown>> {
  const values: Record<string, unknown> = {};
  for (const key of keys) {
    const value = await store.get(key);
    if (value !== undefined) values[key] = value;
  }
  return values;
}

export async function syncSharedSettings(
  store: Store,
  keys: readonly SharedSettingKey[] = SHARED_SETTING_KEYS,
): Promise<void> {
  const patch = await readSharedSettings(store, keys);
  await callAccountOperation("sync_settings", {
    body: { scope: "shared", patch, client_updated_at: new Date().toISOString() },
  });
}

// A stale result is retried at most this many times in a row; any later edit starts again.
const MAX_STALE_RERUNS = 3;

interface RunningSync {
  promise: Promise<void>;
  again: boolean;
  userId: string;
}

// The account sync of one window's store for one signed-in user at a time.
export class AccountSync {
  private readonly running = new Map<RecordKind, RunningSync>();
  private readonly editedSharedKeys = new Set<SharedSettingKey>();
  private sharedTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly store: Store,
    private readonly currentUserId: () => string | undefined,
  ) {}

  // One sync per kind at a time: a request while one runs marks it to run once more when it ends
  // (with a fresh remote list), and shares its promise.
  syncKind(kind: RecordKind, userId: string, remoteList?: unknown[]): Promise<void> {
    const current = this.running.get(kind);
    if (current) {
      current.again = true;
      current.userId = userId;
      return current.promise;
    }
    const slot: RunningSync = { promise: Promise.resolve(), again: false, userId };
    this.running.set(kind, slot);
    slot.promise = (async () => {
      let given = remoteList;
      let staleRuns = 0;
      try {
        for (;;) {
          slot.again = false;
          let outcome: SyncOutcome;
          try {
            outcome = await syncAccountRecords(this.store, slot.userId, kind, given);
          } catch (failure) {
            if (!slot.again) throw failure;
            continue;
          } finally {
            given = undefined;
          }
          if (outcome === "stale" && staleRuns < MAX_STALE_RERUNS) {
            staleRuns += 1;
            slot.again = true;
          } else if (outcome === "written") {
            staleRuns = 0;
          }
          if (!slot.again) return;
        }
      } finally {
        this.running.delete(kind);
      }
    })();
    return slot.promise;
  }

  syncDictionary = (userId: string, remote?: unknown[]) =>
    this.syncKind("dictionary", userId, remote);
  syncSnippets = (userId: string, remote?: unknown[]) => this.syncKind("snippets", userId, remote);
  syncNotes = (userId: string, remote?: unknown[]) => this.syncKind("notes", userId, remote);

  // A user's edit of a synced key in the main window.
  localEdit(key: string): void {
    const userId = this.currentUserId();
    if (userId === undefined) return;
    const kinds: Partial<Record<string, RecordKind>> = {
      personalDictionary: "dictionary",
      spokenSnippets: "snippets",
      localNotes: "notes",
    };
    const kind = kinds[key];
    if (kind) {
      this.syncKind(kind, userId).catch(() => {});
      return;
    }
    if (!(SHARED_SETTING_KEYS as readonly string[]).includes(key)) return;
    // Every key edited since the last send goes in the next one, not only the last.
    this.editedSharedKeys.add(key as SharedSettingKey);
    clearTimeout(this.sharedTimer);
    this.sharedTimer = setTimeout(() => this.sendEditedSharedKeys(), SHARED_SETTINGS_DEBOUNCE_MS);
  }

  private sendEditedSharedKeys() {
    this.sharedTimer = undefined;
    const keys = SHARED_SETTING_KEYS.filter((key) => this.editedSharedKeys.has(key));
    this.editedSharedKeys.clear();
    if (this.currentUserId() === undefined || keys.length === 0) return;
    syncSharedSettings(this.store, keys).catch(() => {
      // Sent again with the next edit.
      for (const key of keys) this.editedSharedKeys.add(key);
    });
  }

  dispose(): void {
    clearTimeout(this.sharedTimer);
    this.sharedTimer = undefined;
    this.editedSharedKeys.clear();
  }

  // Merges an account state into the store. The steps run in order; a failing one ends the run.
  async reconcile(state: AccountState, userId: string): Promise<void> {
    const store = this.store;
    const sharedSource = isRecord(state.shared_settings)
      ? state.shared_settings
      : isRecord(state.settings)
        ? state.settings
        : {};
    const profileOwner = await store.get("accountUserProfileOwnerUserId");
    if (profileOwner !== undefined && profileOwner !== userId) {
      await store.set("userProfile", {});
    }
    let wrote = false;
    let deviceOnly = false;
    for (const key of SHARED_SETTING_KEYS) {
      if (Object.hasOwn(sharedSource, key) && sharedSource[key] !== undefined) {
        await store.set(key, sharedSource[key]);
        wrote = true;
      } else if ((await store.get(key)) !== undefined) {
        deviceOnly = true;
      }
    }
    await store.set("accountUserProfileOwnerUserId", userId);
    if (wrote || profileOwner !== userId) {
      await store.save();
      for (const key of SHARED_SETTING_KEYS) {
        if (Object.hasOwn(sharedSource, key) && sharedSource[key] !== undefined) {
          await announceSetting(key, sharedSource[key]);
        }
      }
    }
    if (deviceOnly || Object.keys(sharedSource).length === 0) {
      await syncSharedSettings(store);
    }

    const shared = isRecord(state.shared_data) ? state.shared_data : {};
    for (const kind of ["dictionary", "snippets", "notes"] as const) {
      const rules = RULES[kind];
      const owner = await store.get(rules.owner);
      if (owner !== undefined && owner !== userId) {
        await store.set(rules.list, []);
        await store.save();
      }
      const remote = shared[kind];
      await this.syncKind(kind, userId, Array.isArray(remote) ? remote : undefined);
    }
    call("meetings_sync").catch(() => {});
  }
}
