// Account and sign-in.
import { call, on } from "./connection";
import type * as core from "./coreTypes.generated";

export type SignInProvider = "google" | "apple";

// The records the core writes; the keys it has no value for are null.
export type AccountUser = core.User;
export type AccountSession = core.Session;
// The payload of "native-auth://state".
export type NativeAuthState = core.LoginAttempt;

export type AccountGateMessage = core.AccountGateMessage;

export type AccountOperation =
  | "get_account_state"
  | "sync_settings"
  | "sync_account_data"
  | "generate_note_title"
  | "get_usage_analytics"
  | "share_meeting";

export const nativeAuthBeginLogin = (provider: SignInProvider) =>
  call("native_auth_begin_login", { provider });
export const nativeAuthCancelLogin = () => call<null>("native_auth_cancel_login");
export const nativeAuthGetSession = () => call("native_auth_get_session");
export const nativeAuthLogout = () => call<null>("native_auth_logout");
export const nativeAuthPrepareDictation = () => call<unknown>("native_auth_prepare_dictation");
export const nativeAuthAccountOperation = <T = unknown>(
  operation: AccountOperation,
  body: Record<string, unknown>,
) => call<T>("native_auth_account_operation", { operation, body });
export const nativeAuthClientLog = (stage: string, code: string, ms: number) =>
  call<null>("native_auth_client_log", { stage, code, ms: Math.max(0, Math.round(ms)) });
export const nativeAuthCapabilityBootstrap = () => call("native_auth_capability_bootstrap");
export const nativeAuthGetSummary = (timeZone: string) =>
  call("native_auth_get_summary", { timeZone });
export const clearAccountGate = () => call<null>("clear_account_gate");
export const hasAccountSession = () => call<boolean>("has_account_session");

export const onNativeAuthState = (handler: (state: NativeAuthState) => void) =>
  on("native-auth://state", handler);
export const onAccountGateMessage = (handler: (message: AccountGateMessage) => void) =>
  on("account-gate-message", handler);
export const onAccountTokenRefreshRequested = (handler: () => void) =>
  on("account-token-refresh-requested", () => handler());

// The gate's configuration as the core reads it; the web UI passes it through unchanged.
export type AccountGateConfig = Record<string, unknown>;

export const updateAccountGate = (config: AccountGateConfig) =>
  call<null>("update_account_gate", { config });
export const startAuthCallbackServer = () => call<unknown>("start_auth_callback_server");
export const takeAuthCallbackUrl = () => call<string | null>("take_auth_callback_url");
