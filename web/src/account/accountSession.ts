// The main window's account session: restores the sign-in the core keeps, runs the browser
// sign-in, loads and reconciles the account state, prepares the core for dictation and follows
// the core's sign-in events. Everything runs on the page's one script thread; a result that
// finds the epoch moved on belongs to an older load or attempt and is dropped.
import type { Store, UnlistenFn } from "../foundation/bridge";
import {
  type AccountSession,
  type NativeAuthState,
  type SignInProvider,
  nativeAuthBeginLogin,
  nativeAuthCancelLogin,
  nativeAuthGetSession,
  onAccountTokenRefreshRequested,
  onNativeAuthState,
} from "../foundation/core/account";
import { onSystemDidWake } from "../foundation/core/dictation";
import { isRecord } from "../foundation/settings/normalize";
import { LOCAL_SETTING_CHANGED } from "../foundation/settings/store";
import {
  type AccountState,
  CONNECTION_ERROR_TEXT,
  fetchAccountState,
  logAuthStage,
  prepareAccountSession,
  showMainWindow,
  signInErrorText,
  signOutAccount,
  timeAuthStage,
  withAccountRetry,
  withAccountTimeout,
} from "./accountCalls";
import { AccountSync } from "./accountSync";

export type Readiness = "preparing" | "ready" | "failed";

export const SLOW_PREPARATION_MS = 1500;
export const CANCELLED_TEXT = "Sign-in cancelled. You can try again.";
export const CANCEL_FAILED_TEXT = "Sondrel could not cancel sign-in. Please try again.";
export const SIGN_OUT_FAILED_TEXT = "Sondrel could not sign out. Please try again.";
const CACHE_KEY = "accountStateCache";

export interface AccountView {
  session: AccountSession | null;
  accountState: AccountState | null;
  loading: boolean;
  busy: boolean;
  provider: SignInProvider | null;
  listenerReady: boolean;
  error: string | null;
  readiness: Readiness;
  slow: boolean;
}

const INITIAL_VIEW: AccountView = {
  session: null,
  accountState: null,
  loading: true,
  busy: false,
  provider: null,
  listenerReady: false,
  error: null,
  readiness: "preparing",
  slow: false,
};

export function sessionKey(session: AccountSession): string {
  return `${session.user.id}:${session.generation}`;
}

interface Attempt {
  id: string | undefined;
  starting: boolean;
  queue: NativeAuthState[];
}

export interface AccountSessionOptions {
  store: Store;
  windowLabel: string;
  // Where the main window's local edits are announced.
  localEvents?: EventTarget;
}

// The state the cache keeps: who the account is, never its settings.
function cachedState(state: AccountState) {
  return {
    profile: state.profile ?? null,
    identity: state.identity ?? null,
    settings: null,
    settings_updated_at: null,
  };
}

export class AccountSessionController {
  private view: AccountView = INITIAL_VIEW;
  private readonly watchers = new Set<() => void>();
  private readonly store: Store;
  private readonly windowLabel: string;
  private readonly localEvents: EventTarget | undefined;
  readonly sync: AccountSync;

  private mounted = false;
  private epoch = 0;
  private signingOut = false;
  private attempt: Attempt | null = null;
  private loadedKey: string | undefined;
  private inFlightLoad: { key: string; promise: Promise<void> } | undefined;
  private registration: Promise<UnlistenFn> | undefined;
  private readonly undo: (() => void)[] = [];
  private slowTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(options: AccountSessionOptions) {
    this.store = options.store;
    this.windowLabel = options.windowLabel;
    this.localEvents = options.localEvents;
    this.sync = new AccountSync(this.store, () => this.view.session?.user.id);
  }

  // For React: the current view and a way to hear of changes.
  snapshot = (): AccountView => this.view;
  subscribe = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  private update(changes: Partial<AccountView>) {
    const next = { ...this.view, ...changes };
    if (changes.readiness !== undefined && changes.readiness !== this.view.readiness) {
      clearTimeout(this.slowTimer);
      this.slowTimer = undefined;
      if (changes.readiness === "preparing") {
        this.startSlowTimer();
      } else {
        next.slow = false;
      }
    }
    this.view = next;
    for (const watcher of [...this.watchers]) watcher();
  }

  private startSlowTimer() {
    clearTimeout(this.slowTimer);
    this.slowTimer = setTimeout(() => {
      if (this.view.readiness === "preparing") this.update({ slow: true });
    }, SLOW_PREPARATION_MS);
  }

  // Mounting: the status listener first, then the restore; also the re-preparation triggers and
  // the local edits.
  start(): void {
    const firstStart = !this.mounted;
    this.mounted = true;
    this.update({ listenerReady: false });
    if (firstStart && this.view.readiness === "preparing") this.startSlowTimer();
    this.registerStatus();
    if (!firstStart) return;
    const rePrepare = () => this.rePrepare();
    for (const registration of [
      onSystemDidWake(rePrepare),
      onAccountTokenRefreshRequested(rePrepare),
    ]) {
      registration.catch(() => {});
      this.undo.push(() => {
        registration.then((unlisten) => unlisten()).catch(() => {});
      });
    }
    if (typeof window !== "undefined") {
      window.addEventListener("online", rePrepare);
      this.undo.push(() => window.removeEventListener("online", rePrepare));
    }
    const target = this.localEvents ?? (typeof window !== "undefined" ? window : undefined);
    if (target) {
      const onLocal = (event: Event) => {
        const detail = (event as CustomEvent<{ key?: unknown }>).detail;
        if (this.view.session && detail && typeof detail.key === "string") {
          this.sync.localEdit(detail.key);
        }
      };
      target.addEventListener(LOCAL_SETTING_CHANGED, onLocal);
      this.undo.push(() => target.removeEventListener(LOCAL_SETTING_CHANGED, onLocal));
    }
  }

  private registerStatus() {
    const registration = onNativeAuthState((payload) => this.onStatus(payload));
    this.registration = registration;
    registration.then(
      (unlisten) => {
        if (!this.mounted || this.registration !== registration) {
          unlisten();
          return;
        }
        this.undo.push(unlisten);
        this.update({ listenerReady: true });
        void this.restore();
      },
      () => {
        if (!this.mounted || this.registration !== registration) return;
        this.update({ error: CONNECTION_ERROR_TEXT, loading: false });
      },
    );
  }

  stop(): void {
    this.mounted = false;
    this.epoch += 1;
    clearTimeout(this.slowTimer);
    this.sync.dispose();
    for (const undo of this.undo.splice(0)) {
      try {
        undo();
      } catch {
        // Nothing left to undo.
      }
    }
  }

  async restore(): Promise<void> {
    const epoch = this.epoch;
    const startedAt = Date.now();
    this.update({ loading: true, error: null });
    let loadEpoch: number | undefined;
    try {
      await this.registration;
      const session = await timeAuthStage(
        "get_session",
        withAccountRetry(() => withAccountTimeout(nativeAuthGetSession())),
      );
      if (this.epoch !== epoch) return;
      if (session) {
        const loading = this.load(session, false);
        loadEpoch = this.epoch;
        await loading;
      } else {
        this.update({ session: null, accountState: null });
        await prepareAccountSession(null);
      }
      logAuthStage("restore", startedAt);
    } catch (failure) {
      logAuthStage("restore", startedAt, failure);
      if (this.mounted && (this.epoch === epoch || this.epoch === loadEpoch)) {
        this.update({ error: signInErrorText(failure) });
      }
    } finally {
      if (this.mounted) this.update({ loading: false });
    }
  }

  // Loads with the same session key share one promise.
  load(session: AccountSession, fresh: boolean): Promise<void> {
    const key = sessionKey(session);
    if (this.inFlightLoad?.key === key) return this.inFlightLoad.promise;
    this.epoch += 1;
    const epoch = this.epoch;
    const startedAt = Date.now();
    if (session.user.id !== this.view.session?.user.id) {
      this.update({ accountState: null });
      this.loadedKey = undefined;
    }
    const cacheAllowed = !fresh && this.loadedKey === undefined;
    this.update({ session });
    this.prepare(session);
    const promise = (async () => {
      if (cacheAllowed) {
        const cache = await this.store.get<unknown>(CACHE_KEY).catch(() => undefined);
        if (
          isRecord(cache) &&
          cache.version === 1 &&
          cache.userId === session.user.id &&
          isRecord(cache.state)
        ) {
          logAuthStage("open_from_cache", startedAt);
          if (this.mounted && this.epoch === epoch) {
            this.update({ accountState: cache.state, error: null });
          }
          this.fetchState(session, key, epoch, false).catch(() => {});
          return;
        }
      }
      await this.fetchState(session, key, epoch, true);
    })();
    const slot = { key, promise };
    this.inFlightLoad = slot;
    const clear = () => {
      if (this.inFlightLoad === slot) this.inFlightLoad = undefined;
    };
    promise.then(clear, clear);
    return promise;
  }

  private async fetchState(
    session: AccountSession,
    key: string,
    epoch: number,
    waitForReconcile: boolean,
  ): Promise<void> {
    const state = await timeAuthStage(
      "account_state",
      withAccountRetry(() => withAccountTimeout(fetchAccountState())),
    );
    if (!this.mounted || this.epoch !== epoch) return;
    const reconciling = timeAuthStage(
      "reconcile",
      this.sync.reconcile(state, session.user.id),
    ).catch(() => {});
    if (waitForReconcile) await reconciling;
    if (!this.mounted || this.epoch !== epoch) return;
    this.loadedKey = key;
    this.update({ accountState: state, error: null });
    try {
      await this.store.set(CACHE_KEY, {
        version: 1,
        userId: session.user.id,
        state: cachedState(state),
      });
      await this.store.save();
    } catch {
      // The cache only speeds up the next start.
    }
  }

  private isCurrent(session: AccountSession) {
    return this.view.session !== null && sessionKey(this.view.session) === sessionKey(session);
  }

  prepare(session: AccountSession): void {
    if (this.view.readiness !== "ready") this.update({ readiness: "preparing" });
    withAccountRetry(() => timeAuthStage("prepare_dictation", prepareAccountSession(session))).then(
      () => {
        if (this.mounted && this.isCurrent(session)) this.update({ readiness: "ready" });
      },
      () => {
        if (this.mounted && this.isCurrent(session)) this.update({ readiness: "failed" });
      },
    );
  }

  retryPreparation(): void {
    if (this.view.session) this.prepare(this.view.session);
  }

  private rePrepare() {
    const session = this.view.session;
    if (!this.mounted || !session) return;
    this.prepare(session);
    if (!this.view.accountState) this.load(session, true).catch(() => {});
  }

  onStatus(payload: NativeAuthState): void {
    if (!this.mounted || this.signingOut) return;
    const attempt = this.attempt;
    if (attempt?.starting) {
      attempt.queue.push(payload);
      return;
    }
    const attemptId = typeof payload.attemptId === "string" ? payload.attemptId : undefined;
    if (attemptId !== undefined && (attempt === null || attemptId !== attempt.id)) return;
    switch (payload.status) {
      case "signedIn": {
        const session = payload.session;
        if (!session) return;
        if (attemptId === undefined && !this.view.session) return;
        this.attempt = null;
        this.update({ busy: false });
        if (sessionKey(session) === this.loadedKey) return;
        this.load(session, false).then(
          () => {
            if (attemptId !== undefined) showMainWindow(this.windowLabel);
          },
          () => {
            if (this.mounted) this.update({ error: CONNECTION_ERROR_TEXT });
          },
        );
        return;
      }
      case "signedOut":
        this.epoch += 1;
        this.inFlightLoad = undefined;
        this.loadedKey = undefined;
        this.attempt = null;
        this.update({ session: null, accountState: null, busy: false, readiness: "preparing" });
        this.deleteCache();
        prepareAccountSession(null).catch(() => {});
        return;
      case "error":
      case "cancelled": {
        const code = payload.error ?? payload.status;
        logAuthStage("login_status", Date.now(), code);
        this.attempt = null;
        this.update({ busy: false, error: signInErrorText(code) });
        return;
      }
      default:
        return;
    }
  }

  private deleteCache() {
    this.store
      .delete(CACHE_KEY)
      .then(() => this.store.save())
      .catch(() => {});
  }

  async beginSignIn(provider: SignInProvider): Promise<void> {
    if (this.attempt || !this.view.listenerReady) return;
    this.epoch += 1;
    const attempt: Attempt = { id: undefined, starting: true, queue: [] };
    this.attempt = attempt;
    this.update({ provider, busy: true, error: null });
    try {
      await this.registration;
      const reply = await nativeAuthBeginLogin(provider);
      if (!this.mounted || this.attempt !== attempt) return;
      attempt.id = reply.attemptId;
      attempt.starting = false;
      for (const queued of attempt.queue.splice(0)) this.onStatus(queued);
    } catch (failure) {
      if (this.attempt !== attempt) return;
      this.attempt = null;
      this.update({ busy: false, error: signInErrorText(failure) });
    }
  }

  async cancelSignIn(): Promise<void> {
    this.epoch += 1;
    this.attempt = null;
    try {
      await nativeAuthCancelLogin();
      this.update({ error: CANCELLED_TEXT });
    } catch {
      this.update({ error: CANCEL_FAILED_TEXT });
    }
    this.update({ busy: false });
  }

  async signOut(): Promise<void> {
    this.epoch += 1;
    this.attempt = null;
    this.inFlightLoad = undefined;
    this.loadedKey = undefined;
    this.signingOut = true;
    this.update({ busy: true });
    try {
      await signOutAccount();
      this.deleteCache();
      this.update({ session: null, accountState: null, error: null, readiness: "preparing" });
    } catch {
      this.update({ accountState: null, error: SIGN_OUT_FAILED_TEXT });
    } finally {
      this.signingOut = false;
      this.update({ busy: false });
    }
  }

  // "Try again": restores again, or registers the listener again when it is not ready.
  tryAgain(): void {
    if (!this.view.listenerReady) {
      this.update({ error: null, loading: true });
      this.registerStatus();
    } else {
      void this.restore();
    }
  }

  refreshAccount(): Promise<void> {
    const session = this.view.session;
    if (!session) return Promise.resolve();
    return this.load(session, true);
  }
}
