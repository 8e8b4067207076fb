import { type PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from "react";

import { useAccountSession, providerLogo } from "../../account/AccountSessionProvider";
import { onAccountGateMessage } from "../../foundation/core/account";
import { dragFromPress } from "../../foundation/drag";
import { fireAndForget } from "../../foundation/errors";
import { squishPress } from "../../foundation/motion";
import { normalizeAtMainStart } from "../../foundation/settings/store";
import { Icon } from "../../foundation/ui/Icon";
import { Section } from "../../foundation/ui/Section";
import { SlidingIndicator } from "../../foundation/ui/SlidingIndicator";
import { SwitchRow } from "../../foundation/ui/SwitchRow";
import { usePlatform } from "../../foundation/usePlatform";
import { onWindowEvent } from "../../foundation/windowEvents";
import { subscription } from "../../foundation/subscriptions";
import { accountIdentity } from "./accountIdentity";
import "./mainWindow.css";

export type MainPage =
  "home" | "dictionary" | "snippets" | "notes" | "meetings" | "style" | "offline";

export const NAV_ITEMS: { page: MainPage; label: string; icon: string }[] = [
  { page: "home", label: "Home", icon: "voice" },
  { page: "dictionary", label: "Dictionary", icon: "book" },
  { page: "snippets", label: "Cues", icon: "cues" },
  { page: "notes", label: "Notes", icon: "note" },
  { page: "meetings", label: "Meetings", icon: "meeting" },
  { page: "style", label: "Style", icon: "pencil" },
];

const PAGE_TITLES: Record<MainPage, string> = {
  home: "Home",
  dictionary: "Dictionary",
  snippets: "Cues",
  notes: "Notes",
  meetings: "Meetings",
  style: "Style",
  offline: "Vantor",
};

// A page whose content is not built yet. Home keeps the switches every window shares.
function PlaceholderPage({ page }: { page: MainPage }) {
  return (
    <section className="main-page" data-page={page}>
      <h1 className="main-page__title">{PAGE_TITLES[page]}</h1>
      <p className="main-page__note">This page is on its way.</p>
      {page === "home" && (
        <Section title="Dictation" subtitle="These switches are shared with the tray popover.">
          <SwitchRow
            settingKey="soundEffects"
            window="main"
            code="A"
            title="Sound effects"
            description="Play short audio cues when dictation starts and ends."
            initial
          />
          <SwitchRow
            settingKey="muteMusic"
            window="main"
            code="A"
            title="Pause media while dictating"
            initial={false}
          />
        </Section>
      )}
    </section>
  );
}

function SignOutConfirmation({
  onCancel,
  onConfirm,
}: {
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="main-modal" role="dialog" aria-modal="true" aria-label="Sign out">
      <div className="main-modal__panel">
        <h2 className="main-modal__title">Sign out of Sondrel?</h2>
        <p className="main-modal__text">
          Dictation stops working on this computer until you sign in again.
        </p>
        <div className="main-modal__buttons">
          <button className="main-button" onClick={onCancel}>
            Cancel
          </button>
          <button className="main-button main-button--danger" onClick={onConfirm}>
            Sign out
          </button>
        </div>
      </div>
    </div>
  );
}

function PlaceholderDialog({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="main-modal" role="dialog" aria-modal="true" aria-label={title}>
      <div className="main-modal__panel">
        <h2 className="main-modal__title">{title}</h2>
        <p className="main-modal__text">This part of Sondrel is on its way.</p>
        <div className="main-modal__buttons">
          <button className="main-button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

// The main window of a signed-in user: the sidebar, the current page, the account menu.
export function MainWindow() {
  usePlatform();
  const account = useAccountSession();
  const [page, setPage] = useState<MainPage>("home");
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const [dialog, setDialog] = useState<"settings" | "updates" | null>(null);
  const [failedAvatars, setFailedAvatars] = useState<ReadonlySet<string>>(new Set());
  const nav = useRef<HTMLElement>(null);

  useEffect(() => {
    fireAndForget(normalizeAtMainStart(navigator.language));
  }, []);

  useEffect(() => {
    const undo = [
      subscription(onWindowEvent("open-settings", () => setDialog("settings"))),
      subscription(
        onWindowEvent("open-vantor-settings", () => {
          setDialog(null);
          setPage("offline");
        }),
      ),
      subscription(onWindowEvent("open-meeting", () => setPage("meetings"))),
      subscription(
        onAccountGateMessage(({ reason, message }) => {
          setDialog("settings");
          console.warn(`[AccountGate] ${reason}: ${message}`);
        }),
      ),
    ];
    const onKey = (event: KeyboardEvent) => {
      if (
        event.key === "," &&
        (event.ctrlKey || event.metaKey) &&
        !event.altKey &&
        !event.shiftKey
      ) {
        event.preventDefault();
        setDialog("settings");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      for (const run of undo) run();
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const identity = accountIdentity(account?.user, account?.accountState, failedAvatars);

  // Pressing the active item presses the indicator's glass with it.
  const pressItem = (event: ReactPointerEvent<HTMLButtonElement>, item: MainPage) => {
    const glass = nav.current?.querySelector<HTMLElement>(":scope > .nav-indicator .lg-glass");
    const extra = item === page && glass ? [glass] : [];
    squishPress(event.nativeEvent, event.currentTarget, extra);
  };

  const navButton = (item: MainPage, label: string, icon: string) => (
    <button
      key={item}
      className={page === item ? "main-nav__item nav-item active" : "main-nav__item nav-item"}
      aria-current={page === item ? "page" : undefined}
      onPointerDown={(event) => pressItem(event, item)}
      onClick={() => setPage(item)}
    >
      <Icon name={icon} className="main-nav__icon" />
      <span>{label}</span>
    </button>
  );

  return (
    <main className="view view--main window-glass main-window">
      <aside className="main-sidebar" style={{ width: 216 }}>
        <div
          className="main-sidebar__logo"
          onMouseDown={(event) => dragFromPress(event.nativeEvent, { honourNoDrag: true })}
        >
          Sondrel
        </div>
        <nav className="main-nav" ref={nav}>
          <SlidingIndicator activityKey={page} className="main-nav__indicator" glass />
          {NAV_ITEMS.map(({ page: item, label, icon }) => navButton(item, label, icon))}
          {navButton("offline", "Vantor", "storage")}
        </nav>
        <div className="main-sidebar__bottom">
          <button
            className="main-account"
            aria-haspopup="menu"
            onClick={() => setMenuOpen((open) => !open)}
          >
            {identity.avatarUrl ? (
              <img
                className="main-account__avatar"
                src={identity.avatarUrl}
                alt=""
                referrerPolicy="no-referrer"
                onError={() =>
                  setFailedAvatars((failed) => new Set([...failed, identity.avatarUrl as string]))
                }
              />
            ) : (
              <span className="main-account__avatar main-account__initials">
                {identity.initials}
              </span>
            )}
            <span className="main-account__name">{identity.shortName}</span>
          </button>
          {menuOpen && (
            <div className="main-menu" role="menu">
              <div className="main-menu__who">
                <div className="main-menu__name">{identity.displayName}</div>
                {identity.email && <div className="main-menu__email">{identity.email}</div>}
                {identity.provider && (
                  <div className="main-menu__provider">
                    {identity.provider.id !== "email" && providerLogo(identity.provider.id)}
                    <span>{identity.provider.label}</span>
                  </div>
                )}
              </div>
              {(
                [
                  ["Settings", () => setDialog("settings")],
                  ["Check for updates", () => setDialog("updates")],
                  ["Sign out", () => setConfirmSignOut(true)],
                ] as const
              ).map(([label, choose]) => (
                <button
                  key={label}
                  role="menuitem"
                  className="main-menu__item"
                  onClick={() => {
                    setMenuOpen(false);
                    choose();
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
          )}
        </div>
      </aside>
      <div className="main-content">
        <div
          className="drag-strip"
          onMouseDown={(event) => dragFromPress(event.nativeEvent, { honourNoDrag: true })}
        />
        <PlaceholderPage page={page} />
      </div>
      {confirmSignOut && (
        <SignOutConfirmation
          onCancel={() => setConfirmSignOut(false)}
          onConfirm={() => {
            setConfirmSignOut(false);
            void account?.signOut();
          }}
        />
      )}
      {dialog && (
        <PlaceholderDialog
          title={dialog === "settings" ? "Settings" : "Updates"}
          onClose={() => setDialog(null)}
        />
      )}
    </main>
  );
}
