// The account calls the web UI makes through the core, with the retry, time-out and stage
// reports around them, and the core preparation that every window's session state follows.
import {
  type AccountOperation,
  type AccountSession,
  clearAccountGate,
  nativeAuthAccountOperation,
  nativeAuthClientLog,
  nativeAuthLogout,
  nativeAuthPrepareDictation,
} from "../foundation/core/account";
import { call } from "../foundation/core/connection";
import { errorText } from "../foundation/errors";
import { pageGuess } from "../foundation/platform";
import { isRecord } from "../foundation/settings/normalize";
import { sendWindowEvent } from "../foundation/windowEvents";

export const ACCOUNT_UNAVAILABLE = "Account unavailable";
export const NATIVE_AUTH_UNAVAILABLE = "native_auth_unavailable";
export const MISSING_ACCOUNT_STATE = "Missing account state";
export const ACCOUNT_TIMEOUT_MS = 15_000;
export const ACCOUNT_RETRY_DELAYS_MS = [1000, 3000] as const;
export const ACCOUNT_RETRY_WINDOW_MS = 20_000;

export const CONNECTION_ERROR_TEXT =
  "Sondrel could not load your account. Check your connection and try again.";

const SIGN_IN_ERROR_TEXTS: Record<string, string> = {
  browser_unavailable: "Sondrel could not open your browser. Please try again.",
  cancelled: "Sign-in cancelled. You can try again.",
  login_cancelled: "Sign-in cancelled. You can try again.",
  expired: "Sign-in took too long. Please try again.",
  login_expired: "Sign-in took too long. Please try again.",
  reauth_required: "Please sign in again to continue.",
  rate_limited: "Please wait a moment and try again.",
  secure_storage_unavailable:
    "Sondrel could not save your sign-in to the Keychain. Please try again.",
};

// Where the credential is kept has the platform's own name.
const LINUX_STORAGE_TEXT = "Sondrel could not save your sign-in to the keyring. Please try again.";

// The sign-in card's text for a code or an error.
export function signInErrorText(failure: unknown, platform: string = pageGuess().platform): string {
  const code = errorText(failure);
  if (code === "secure_storage_unavailable" && platform === "linux") return LINUX_STORAGE_TEXT;
  return Object.hasOwn(SIGN_IN_ERROR_TEXTS, code)
    ? SIGN_IN_ERROR_TEXTS[code]
    : CONNECTION_ERROR_TEXT;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Tries again only on the two failures that mean "the core could not reach the account yet".
export async function withAccountRetry<T>(
  run: () => Promise<T>,
  delays: readonly number[] = ACCOUNT_RETRY_DELAYS_MS,
): Promise<T> {
  const started = Date.now();
  for (let attempt = 0; ; attempt++) {
    try {
      return await run();
    } catch (failure) {
      const text = errorText(failure);
      const retryable = text === NATIVE_AUTH_UNAVAILABLE || text === ACCOUNT_UNAVAILABLE;
      if (!retryable || attempt >= delays.length) throw failure;
      if (Date.now() - started > ACCOUNT_RETRY_WINDOW_MS) throw failure;
      await sleep(delays[attempt]);
    }
  }
}

export function withAccountTimeout<T>(
  running: Promise<T>,
  ms: number = ACCOUNT_TIMEOUT_MS,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(ACCOUNT_UNAVAILABLE), ms);
    running.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

// The code a stage report carries: "ok", or the error's text reduced to a safe token.
export function authStageCode(failure?: unknown): string {
  if (failure === undefined) return "ok";
  const code = errorText(failure)
    .replace(/[^A-Za-z0-9_]+/g, "_")
    .slice(0, 48);
  return code === "" ? "unknown" : code;
}

export function logAuthStage(stage: string, startedAt: number, failure?: unknown): void {
  const ms = Math.max(0, Math.floor(Date.now() - startedAt));
  nativeAuthClientLog(stage, authStageCode(failure), ms).catch(() => {});
}

export async function timeAuthStage<T>(stage: string, running: Promise<T>): Promise<T> {
  const startedAt = Date.now();
  try {
    const value = await running;
    logAuthStage(stage, startedAt);
    return value;
  } catch (failure) {
    logAuthStage(stage, startedAt, failure);
    throw failure;
  }
}

export async function callAccountOperation<T = unknown>(
  operation: AccountOperation,
  { body }: { body?: Record<string, unknown> } = {},
): Promise<T> {
  try {
    return await nativeAuthAccountOperation<T>(operation, body ?? {});
  } catch {
    throw ACCOUNT_UNAVAILABLE;
  }
}

export type AccountState = Record<string, unknown>;

export async function fetchAccountState(): Promise<AccountState> {
  const state = await callAccountOperation<unknown>("get_account_state");
  if (!isRecord(state) || Object.keys(state).length === 0) throw MISSING_ACCOUNT_STATE;
  return state;
}

export async function syncAccountData(
  kind: "dictionary" | "snippets" | "notes",
  changes: unknown[] = [],
): Promise<unknown[]> {
  const reply = await callAccountOperation<unknown>("sync_account_data", {
    body: { kind, changes },
  });
  const records = isRecord(reply) ? reply.records : undefined;
  return Array.isArray(records) ? records : [];
}

export interface NoteTitle {
  title: string | null;
  category: string | null;
}

const trimmedOrNull = (value: unknown) =>
  typeof value === "string" && value.trim() !== "" ? value.trim() : null;

export async function generateNoteTitle(text: string, categories: string[]): Promise<NoteTitle> {
  const body = text.trim();
  if (body === "") return { title: null, category: null };
  try {
    const reply = await callAccountOperation<unknown>("generate_note_title", {
      body: { body, categories },
    });
    const record = isRecord(reply) ? reply : {};
    return { title: trimmedOrNull(record.title), category: trimmedOrNull(record.category) };
  } catch {
    console.warn("note title generation failed");
    return { title: null, category: null };
  }
}

// The core's preparation for dictation follows the newest session asked for: one preparation at
// a time, the same session's requests sharing it, and a sign-out cancelling any that waits.
let preparationCounter = 0;
let inFlight: { key: string; promise: Promise<void> } | undefined;

function emitSessionChanged(signedIn: boolean) {
  sendWindowEvent("account-session-changed", { signedIn }).catch(() => {});
}

export function prepareAccountSession(session: AccountSession | null): Promise<void> {
  if (session === null) {
    preparationCounter += 1;
    return clearAccountGate()
      .finally(() => emitSessionChanged(false))
      .then(() => {});
  }
  const counter = preparationCounter;
  const key = `${counter}:${session.user.id}:${session.generation}`;
  if (inFlight?.key === key) return inFlight.promise;
  const previous = inFlight?.promise;
  const promise = (async () => {
    if (previous) await previous.catch(() => {});
    if (preparationCounter !== counter) return;
    await nativeAuthPrepareDictation();
    if (preparationCounter === counter) emitSessionChanged(true);
  })();
  const slot = { key, promise };
  inFlight = slot;
  promise.then(
    () => {
      if (inFlight === slot) inFlight = undefined;
    },
    () => {
      if (inFlight === slot) inFlight = undefined;
    },
  );
  return promise;
}

// Forgets the module's preparation state between tests.
export function resetPreparationForTests() {
  preparationCounter = 0;
  inFlight = undefined;
}

export async function signOutAccount(): Promise<void> {
  await nativeAuthLogout();
  await prepareAccountSession(null);
}

// Brings the main window forward once a sign-in finished; the core does the window work.
export function showMainWindow(label: string): void {
  if (label !== "main") return;
  call("open_settings_window").catch(() => {});
}
