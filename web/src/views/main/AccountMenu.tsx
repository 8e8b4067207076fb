// The account button at the foot of the sidebar, its menu of settings sections, and the
// sign-out confirmation.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type RefObject,
  useEffect,
  useLayoutEffect,
  useRef,
} from "react";

import { providerLogo } from "../../account/AccountSessionProvider";
import { AccountMenuUpdateItem } from "../../updates/UpdateViews";
import type { AccountIdentity } from "./accountIdentity";
import {
  SectionIcon,
  type SettingsSectionId,
  settingsSection,
  visibleSettingsGroups,
} from "./settingsSections";

export const ACCOUNT_BUTTON_TOOLTIP = "Account and settings (Ctrl+,)";
// The menu sits above the button: its left edge 4 px in, its bottom 6 px above the button.
export const MENU_LEFT_OFFSET_PX = 4;
export const MENU_GAP_PX = 6;

export function Avatar({
  identity,
  size,
  onFailed,
}: {
  identity: AccountIdentity;
  size: number;
  onFailed: (url: string) => void;
}) {
  const style = { width: size, height: size };
  if (identity.avatarUrl) {
    const url = identity.avatarUrl;
    return (
      <img
        className="account-avatar"
        style={style}
        src={url}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => onFailed(url)}
      />
    );
  }
  return (
    <span className="account-avatar account-avatar--initials" style={style} aria-hidden="true">
      {identity.initials}
    </span>
  );
}

function LeaveIcon() {
  return (
    <svg
      width="18"
      height="18"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M14 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2H14M10 12h10M16.5 8.5 20 12l-3.5 3.5" />
    </svg>
  );
}

export interface AccountMenuProps {
  identity: AccountIdentity;
  anchor: RefObject<HTMLElement | null>;
  attention: Partial<Record<SettingsSectionId, boolean>>;
  onClose: () => void;
  onSection: (section: SettingsSectionId) => void;
  onSignOut: () => void;
  onAvatarFailed: (url: string) => void;
}

export function AccountMenu({
  identity,
  anchor,
  attention,
  onClose,
  onSection,
  onSignOut,
  onAvatarFailed,
}: AccountMenuProps) {
  const menu = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const element = menu.current;
    const button = anchor.current?.getBoundingClientRect();
    if (!element || !button) return;
    const parent = element.offsetParent as HTMLElement | null;
    const origin = parent?.getBoundingClientRect() ?? { left: 0, top: 0, height: 0 };
    const parentHeight = parent?.clientHeight ?? window.innerHeight;
    element.style.left = `${button.left - origin.left + MENU_LEFT_OFFSET_PX}px`;
    element.style.bottom = `${parentHeight - (button.top - origin.top) + MENU_GAP_PX}px`;
    element.querySelector<HTMLButtonElement>("button")?.focus();
  }, [anchor]);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && (menu.current?.contains(target) || anchor.current?.contains(target))) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
        anchor.current?.focus();
      }
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onClose);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onClose);
    };
  }, [anchor, onClose]);

  const cycle = (event: ReactKeyboardEvent) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    // The update entry is disabled while a check runs; the arrows pass over it.
    const buttons = [
      ...(menu.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? []),
    ];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    const next = at < 0 ? 0 : (at + step + buttons.length) % buttons.length;
    buttons[next].focus();
  };

  return (
    <div ref={menu} className="account-menu" role="menu" aria-label="Settings" onKeyDown={cycle}>
      <div className="account-menu__who">
        <Avatar identity={identity} size={30} onFailed={onAvatarFailed} />
        <div className="account-menu__names">
          <div className="account-menu__name">{identity.displayName}</div>
          {identity.email && <div className="account-menu__email">{identity.email}</div>}
          {identity.provider && (
            <div className="account-menu__provider">
              {identity.provider.id !== "email" && providerLogo(identity.provider.id)}
              <span>{identity.provider.label}</span>
            </div>
          )}
        </div>
      </div>
      {visibleSettingsGroups(identity.developer).map((group) => (
        <div key={group.id} className="account-menu__group" role="group" aria-label={group.label}>
          {group.sections.map((id) => (
            <button
              key={id}
              role="menuitem"
              className="account-menu__item"
              onClick={() => {
                onClose();
                onSection(id);
              }}
            >
              <SectionIcon id={id} />
              <span className="account-menu__label">{settingsSection(id).label}</span>
              {attention[id] && (
                <span className="attention-dot" role="img" aria-label="Needs attention" />
              )}
            </button>
          ))}
        </div>
      ))}
      <div className="account-menu__group" role="group">
        <AccountMenuUpdateItem onClose={onClose} />
        <button
          role="menuitem"
          className="account-menu__item"
          onClick={() => {
            onClose();
            onSection("about");
          }}
        >
          <SectionIcon id="about" />
          <span className="account-menu__label">About Sondrel</span>
        </button>
        <button
          role="menuitem"
          className="account-menu__item"
          onClick={() => {
            onClose();
            onSignOut();
          }}
        >
          <LeaveIcon />
          <span className="account-menu__label">Sign out</span>
        </button>
        <div className="account-menu__hint" aria-hidden="true">
          <span>Settings</span>
          <kbd>Ctrl+,</kbd>
        </div>
      </div>
    </div>
  );
}

export function signOutText(email: string) {
  return `You're signed in as ${email}. You can sign back in at any time.`;
}

// A modal alert: Escape and the scrim cancel; the focus starts on Cancel and stays inside.
export function SignOutDialog({
  email,
  onCancel,
  onConfirm,
}: {
  email: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    panel.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        onCancel();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onCancel]);
  const trap = (event: ReactKeyboardEvent) => {
    if (event.key !== "Tab") return;
    const buttons = [...(panel.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
    event.preventDefault();
    buttons[next]?.focus();
  };
  return (
    <div
      className="signout-scrim"
      onMouseDown={(event) => event.target === event.currentTarget && onCancel()}
    >
      <div
        ref={panel}
        className="signout-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="signout-title"
        aria-describedby="signout-text"
        onKeyDown={trap}
      >
        <h2 id="signout-title" className="signout-dialog__title">
          Sign out of Sondrel?
        </h2>
        <p id="signout-text" className="signout-dialog__text">
          {signOutText(email)}
        </p>
        <div className="signout-dialog__buttons">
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
