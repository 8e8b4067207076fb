import {
  Component,
  type ErrorInfo,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  createContext,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
} from "react";

import type { Store } from "../foundation/bridge";
import type { AccountSession, AccountUser, SignInProvider } from "../foundation/core/account";
import { coreBridge } from "../foundation/core/connection";
import { dragFromPress } from "../foundation/drag";
import { settingsStore } from "../foundation/settings/store";
import type { AccountState } from "./accountCalls";
import { AccountSessionController } from "./accountSession";
import "./account.css";

export interface AccountContextValue {
  user: AccountUser;
  session: AccountSession;
  accountState: AccountState;
  refreshAccount: () => Promise<void>;
  signOut: () => Promise<void>;
}

const AccountContext = createContext<AccountContextValue | null>(null);

export function useAccountSession(): AccountContextValue | null {
  return useContext(AccountContext);
}

const PROVIDERS: { id: SignInProvider; name: string }[] = [
  { id: "google", name: "Google" },
  { id: "apple", name: "Apple" },
];

function GoogleLogo() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" fill="#fff">
      <path d="M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3zM12 22c2.7 0 5-.9 6.6-2.4l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22zM6.4 14c-.2-.6-.3-1.3-.3-2s.1-1.4.3-2V7.4H3.1a10 10 0 0 0 0 9.2L6.4 14zM12 6c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.4L6.4 10C7.2 7.7 9.4 6 12 6z" />
    </svg>
  );
}

function AppleLogo() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" fill="#fff">
      <path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7a4.6 4.6 0 0 0-3.6-2c-1.5-.2-3 .9-3.8.9s-2-.9-3.3-.8a4.9 4.9 0 0 0-4.1 2.5c-1.8 3.1-.5 7.6 1.3 10.1.8 1.2 1.8 2.6 3.1 2.5 1.2 0 1.7-.8 3.2-.8s1.9.8 3.2.8c1.4 0 2.2-1.2 3-2.5a10 10 0 0 0 1.4-2.8 4.3 4.3 0 0 1-2.5-4.2zM14 5.4a4.3 4.3 0 0 0 1-3.2 4.5 4.5 0 0 0-2.9 1.5 4.2 4.2 0 0 0-1 3.1A3.7 3.7 0 0 0 14 5.4z" />
    </svg>
  );
}

export const providerLogo = (provider: SignInProvider) =>
  provider === "google" ? <GoogleLogo /> : <AppleLogo />;

// A press anywhere but on a control moves the window.
function startDragFromCard(event: ReactMouseEvent) {
  dragFromPress(event.nativeEvent);
}

export function AuthCard({
  title,
  message,
  children,
}: {
  title: string;
  message: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="auth-card" data-auth-card={title} onMouseDown={startDragFromCard}>
      <div className="auth-card__glow" aria-hidden="true" />
      <div className="auth-card__panel">
        <div className="auth-card__wordmark">Sondrel</div>
        <h1 className="auth-card__title">{title}</h1>
        <p className="auth-card__message">{message}</p>
        {children}
      </div>
    </div>
  );
}

interface BoundaryProps {
  children: ReactNode;
  onSignOut: () => void;
}

export class SignedInErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    const message = error instanceof Error && error.message ? error.message : "unknown error";
    console.error("Signed-in view failed to render", message);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <AuthCard
        title="Something went wrong"
        message="You're signed in, but Sondrel could not open its window."
      >
        <div className="auth-card__controls">
          <button
            className="auth-card__button auth-card__button--full"
            onClick={() => location.reload()}
          >
            Reload Sondrel
          </button>
          <button
            className="auth-card__button auth-card__button--full"
            onClick={this.props.onSignOut}
          >
            Sign out
          </button>
        </div>
      </AuthCard>
    );
  }
}

export interface AccountSessionProviderProps {
  children: ReactNode;
  store?: Store;
}

// Wraps the main window: the loading card, the sign-in card, or the signed-in window.
export function AccountSessionProvider({ children, store }: AccountSessionProviderProps) {
  const [controller] = useState(
    () =>
      new AccountSessionController({
        store: store ?? settingsStore(),
        windowLabel: coreBridge().currentWindowLabel(),
      }),
  );
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const view = useSyncExternalStore(controller.subscribe, controller.snapshot);

  const signInShows = !view.loading && (!view.session || !view.accountState);
  useEffect(() => {
    // The core shows, focuses and centres the main window: pages may not move windows.
    if (signInShows && coreBridge().currentWindowLabel() === "main") {
      coreBridge()
        .invoke("open_settings_window")
        .catch(() => {});
    }
  }, [signInShows]);

  if (view.loading) {
    return <AuthCard title="Loading Sondrel" message="Checking account state..." />;
  }
  if (!view.session || !view.accountState) {
    const running = view.busy ? PROVIDERS.find((p) => p.id === view.provider) : undefined;
    return (
      <AuthCard
        title="Sign In"
        message="Your account keeps your stats and settings in step across your devices."
      >
        <div className="auth-card__controls">
          {view.error && (
            <p role="alert" className="auth-card__error">
              {view.error}
            </p>
          )}
          {running && (
            <p className="auth-card__waiting">
              Waiting for {running.name} sign-in to finish in your browser...
            </p>
          )}
          {PROVIDERS.map((provider) => (
            <button
              key={provider.id}
              className="auth-card__button auth-card__provider"
              disabled={view.busy || !view.listenerReady}
              onClick={() => void controller.beginSignIn(provider.id)}
            >
              {providerLogo(provider.id)}
              <span>
                {running?.id === provider.id
                  ? `Waiting for ${provider.name}...`
                  : `Continue with ${provider.name}`}
              </span>
            </button>
          ))}
          {view.error && (
            <button
              className="auth-card__button"
              disabled={view.busy}
              onClick={() => controller.tryAgain()}
            >
              Try again
            </button>
          )}
          {view.busy && (
            <button className="auth-card__button" onClick={() => void controller.cancelSignIn()}>
              Cancel
            </button>
          )}
          {view.session && (
            <button
              className="auth-card__button"
              disabled={view.busy}
              onClick={() => void controller.signOut()}
            >
              Sign out
            </button>
          )}
        </div>
      </AuthCard>
    );
  }

  const value: AccountContextValue = {
    user: view.session.user,
    session: view.session,
    accountState: view.accountState,
    refreshAccount: () => controller.refreshAccount(),
    signOut: () => controller.signOut(),
  };
  return (
    <AccountContext.Provider value={value}>
      <SignedInErrorBoundary onSignOut={() => void controller.signOut()}>
        {children}
      </SignedInErrorBoundary>
      {view.readiness === "failed" && (
        <div role="status" className="readiness-toast">
          <span>Dictation isn't ready yet. You're still signed in.</span>
          <button onClick={() => controller.retryPreparation()}>Retry</button>
        </div>
      )}
      {view.readiness === "preparing" && view.slow && (
        <div role="status" className="readiness-toast">
          <span>Getting dictation ready…</span>
        </div>
      )}
    </AccountContext.Provider>
  );
}
