// The settings dialog's frame: the rail with its search, the section's header and its body. The
// main window owns the open section and every value the body shows.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from "react";

import { dragFromPress } from "../../../foundation/drag";
import { Avatar } from "../AccountMenu";
import type { AccountIdentity } from "../accountIdentity";
import { DIALOG_DRAG_STRIP_PX } from "../settingsDialog";
import { SectionIcon, type SettingsSectionId, settingsSection } from "../settingsSections";
import { matchingGroups, firstMatch } from "./settingsSearch";
import "./settings.css";

export interface SettingsDialogProps {
  section: SettingsSectionId;
  onSelect: (section: SettingsSectionId) => void;
  onClose: () => void;
  identity: AccountIdentity;
  onAvatarFailed: (url: string) => void;
  attention: Partial<Record<SettingsSectionId, boolean>>;
  version: string;
  // False while a hotkey is being captured: Escape and Ctrl+F are the capture's then.
  escapeAllowed: boolean;
  searchHint: string;
  children: ReactNode;
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function SettingsDialog({
  section,
  onSelect,
  onClose,
  identity,
  onAvatarFailed,
  attention,
  version,
  escapeAllowed,
  searchHint,
  children,
}: SettingsDialogProps) {
  const [query, setQuery] = useState("");
  const panel = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const { label, description } = settingsSection(section);
  const groups = matchingGroups(query, identity.developer);

  // Focus moves in on opening and goes back where it was on closing.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => before?.focus?.();
  }, []);

  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 0;
  }, [section]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!escapeAllowed) return;
      if (event.key === "Escape") {
        event.preventDefault();
        if (query !== "") setQuery("");
        else onClose();
      } else if (
        (event.ctrlKey || event.metaKey) &&
        !event.altKey &&
        event.key.toLowerCase() === "f"
      ) {
        event.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [escapeAllowed, query, onClose]);

  // Tab and Shift+Tab go round inside the panel.
  const keepFocus = (event: ReactKeyboardEvent) => {
    if (event.key !== "Tab" || !panel.current) return;
    const all = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (element) => element.offsetParent !== null || element === document.activeElement,
    );
    if (all.length === 0) return;
    const first = all[0];
    const last = all[all.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panel.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const entry = (id: SettingsSectionId, extra?: ReactNode) => {
    const current = id === section;
    return (
      <button
        key={id}
        type="button"
        className={current ? "sd-rail__item is-active" : "sd-rail__item"}
        aria-current={current ? "page" : undefined}
        onClick={() => onSelect(id)}
      >
        <SectionIcon id={id} />
        <span className="sd-rail__label">{settingsSection(id).label}</span>
        {attention[id] && <span className="sd-rail__dot" role="img" aria-label="Needs attention" />}
        {extra}
      </button>
    );
  };

  return (
    <div
      className="settings-overlay"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.clientY < DIALOG_DRAG_STRIP_PX) dragFromPress(event.nativeEvent);
        else onClose();
      }}
    >
      <div
        ref={panel}
        className="sd-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        tabIndex={-1}
        onKeyDown={keepFocus}
      >
        <nav className="sd-rail" aria-label="Settings sections">
          <button type="button" className="sd-rail__identity" onClick={() => onSelect("details")}>
            <Avatar identity={identity} size={40} onFailed={onAvatarFailed} />
            <span className="sd-rail__who">
              <span className="sd-rail__name">{identity.displayName}</span>
              <span className="sd-rail__email">{identity.email}</span>
            </span>
          </button>
          <div className="sd-rail__search">
            <input
              ref={search}
              type="search"
              placeholder="Search settings"
              aria-label="Search settings"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== "Enter") return;
                event.preventDefault();
                const first = firstMatch(query, identity.developer);
                if (first === null) return;
                onSelect(first);
                setQuery("");
              }}
            />
            {query === "" && (
              <kbd className="sd-rail__hint" aria-hidden="true">
                {searchHint}
              </kbd>
            )}
          </div>
          <div className="sd-rail__groups">
            {groups.map((group) => (
              <div key={group.id} className="sd-rail__group" role="group" aria-label={group.label}>
                <div className="sd-rail__heading" aria-hidden="true">
                  {group.label}
                </div>
                {group.sections.map((id) => entry(id))}
              </div>
            ))}
            {groups.length === 0 && <p className="sd-rail__empty">No settings match “{query}”.</p>}
          </div>
          <div className="sd-rail__foot">
            {entry("about", <span className="sd-rail__version">{version}</span>)}
          </div>
        </nav>
        <div className="sd-content">
          <header className="sd-header">
            <div>
              <h2 id={titleId} className="sd-header__title">
                {label}
              </h2>
              <p className="sd-header__desc">{description}</p>
            </div>
            <button
              type="button"
              className="sd-close"
              aria-label="Close settings"
              title="Close (Esc)"
              onClick={onClose}
            >
              <svg viewBox="0 0 24 24" width={18} height={18} aria-hidden="true">
                <path
                  d="M6 6l12 12M18 6 6 18"
                  stroke="currentColor"
                  strokeWidth={1.8}
                  strokeLinecap="round"
                />
              </svg>
            </button>
          </header>
          <div ref={body} className="sd-body" role="region" aria-labelledby={titleId}>
            {children}
          </div>
        </div>
      </div>
    </div>
  );
}
