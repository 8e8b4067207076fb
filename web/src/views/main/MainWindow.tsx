import {
  type PointerEvent as ReactPointerEvent,
  useCallback,
  useEffect,
  useRef,
  useState,
} from "react";

import { useAccountSession } from "../../account/AccountSessionProvider";
import { onAccountGateMessage } from "../../foundation/core/account";
import type { HotkeyRole } from "../../foundation/core/dictation";
import { dragFromPress } from "../../foundation/drag";
import { isWindowsLike } from "../../foundation/platform";
import { squishPress } from "../../foundation/motion";
import { requiredMissing } from "../../foundation/permissions";
import { usePermissionsMonitor } from "../../foundation/permissionsMonitor";
import { Icon } from "../../foundation/ui/Icon";
import { PermissionsSection } from "../../foundation/ui/PermissionsSection";
import { SlidingIndicator } from "../../foundation/ui/SlidingIndicator";
import { CuesPage } from "../../pages/cues/CuesPage";
import { useCues } from "../../pages/cues/useCues";
import { DictionaryPage } from "../../pages/dictionary/DictionaryPage";
import { useDictionary } from "../../pages/dictionary/useDictionary";
import { HomePage } from "../../pages/home/HomePage";
import { HomeStatisticsCache } from "../../pages/home/HomeStatisticsCache";
import { NotesRoute } from "../../pages/notes/NotesRoute";
import { useNotes } from "../../pages/notes/useNotes";
import { resolvedTimeZone } from "../../pages/home/homeSnapshot";
import { onWindowEvent } from "../../foundation/windowEvents";
import { subscription } from "../../foundation/subscriptions";
import { NavUpdateButton, UpdateCheckingIndicator } from "../../updates/UpdateViews";
import { ACCOUNT_BUTTON_TOOLTIP, AccountMenu, Avatar, SignOutDialog } from "./AccountMenu";
import { accountIdentity } from "./accountIdentity";
import type { MainSettings } from "./mainSettings";
import {
  useDevLog,
  useHomeRefreshCounter,
  useMainSettings,
  useWindowFocusAttribute,
} from "./mainWindowState";
import { usePageSwitch } from "./pageSwitch";
import { useSettingsDialog } from "./settingsDialog";
import { SettingsBody } from "./settings/SettingsBody";
import { useDeveloperView } from "./developer/DeveloperSection";
import { MeetingsRoute } from "../../meetings/MeetingsRoute";
import { StylePage } from "../../pages/style/StylePage";
import { VantorNavEntry } from "../../pages/vantor/VantorControls";
import { VantorPage } from "../../pages/vantor/VantorPage";
import { useVantorController } from "../../pages/vantor/useVantorController";
import { type StyleTab, withCleanup, withStyle } from "../../pages/style/styleModel";
import type { TagCount } from "../../foundation/textUtils";
import { COULD_NOT_SAVE } from "../../foundation/settings/useSetting";
import { SettingsDialog } from "./settings/SettingsDialog";
import { useHotkeys } from "./shortcuts/useHotkeys";
import "./mainWindow.css";

const HOTKEY_KEYS: Record<HotkeyRole, "hotkey" | "commandHotkey" | "translateHotkey"> = {
  dictation: "hotkey",
  command: "commandHotkey",
  translate: "translateHotkey",
};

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

// A page whose content is not built yet.
function PlaceholderPage({ page }: { page: MainPage }) {
  return (
    <section className="main-page" data-page={page}>
      <h1 className="main-page__title">{PAGE_TITLES[page]}</h1>
      <p className="main-page__note">This page is on its way.</p>
    </section>
  );
}

// The main window of a signed-in user: the sidebar, the current page, the account menu, the
// settings dialog's opening rules and the state every page draws on.
export function MainWindow() {
  const account = useAccountSession();
  const state = useMainSettings();
  const devLog = useDevLog();
  const developerView = useDeveloperView();
  const [styleTab, setStyleTab] = useState<StyleTab>("personal");
  const [styleNotice, setStyleNotice] = useState<string | null>(null);
  // The write shows the stored record again when it fails; the page says so.
  const saveStyle = (write: Promise<unknown>) => {
    setStyleNotice(null);
    write.catch(() => setStyleNotice(COULD_NOT_SAVE));
  };
  const homeRefresh = useHomeRefreshCounter();
  const dictionary = useDictionary();
  const cues = useCues();
  // One offline-mode status for the window: the sidebar entry and the page share it.
  const vantor = useVantorController();
  useWindowFocusAttribute();
  const writePageData = state.writes.pageData;
  const writeNotes = useCallback(
    (list: MainSettings["localNotes"]) => writePageData("localNotes", list),
    [writePageData],
  );
  // Leaving the Notes page waits for the open note's save.
  const leaveNotes = useRef(() => Promise.resolve(true));
  // The meeting tags in use, which the meetings page reports for the shared tag vocabulary.
  const [meetingTags, setMeetingTags] = useState<TagCount[]>([]);
  const [page, switchPage] = usePageSwitch<MainPage>("home", "notes", leaveNotes);
  const notes = useNotes({
    notes: state.settings.localNotes,
    tagColors: state.settings.tagColors,
    writeNotes,
    writeTagColors: state.writes.tagColors,
    pageShown: page === "notes",
    meetingTags,
  });
  const notesController = notes.controller;
  useEffect(() => {
    leaveNotes.current = () => notesController.closeNote();
  }, [notesController]);
  const setPage = (next: MainPage) => void switchPage(next);
  const focusMeeting = (id: string) =>
    void switchPage("meetings").then((left) => {
      if (left) setFocusedMeeting({ id });
    });
  const [focusedMeeting, setFocusedMeeting] = useState<{ id: string } | null>(null);
  const [selectedNoteId, setSelectedNoteId] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const [failedAvatars, setFailedAvatars] = useState<ReadonlySet<string>>(new Set());
  const accountButton = useRef<HTMLButtonElement>(null);
  const nav = useRef<HTMLElement>(null);
  const identity = accountIdentity(account?.user, account?.accountState, failedAvatars);
  const settings = useSettingsDialog(identity.developer);
  const openSettings = settings.open;
  const permissions = usePermissionsMonitor(settings.section === "system");
  const needsPermission = requiredMissing(permissions.permissions);
  const reloadDevices = state.reloadDevices;
  const microphoneGranted =
    permissions.permissions?.find((row) => row.id === "microphone")?.status === "granted";
  const microphoneWasGranted = useRef<boolean | null>(null);
  // A microphone that has just been allowed brings its devices with it.
  useEffect(() => {
    if (permissions.permissions === null) return;
    if (microphoneWasGranted.current === false && microphoneGranted) void reloadDevices();
    microphoneWasGranted.current = microphoneGranted;
  }, [permissions.permissions, microphoneGranted, reloadDevices]);
  const timeZone = resolvedTimeZone();
  const hotkeyWrite = state.writes.hotkey;
  const hotkeys = useHotkeys({
    platform: state.platform.platform,
    fnAllowed: state.platform.capabilities.fnHotkey === true,
    hotkeys: {
      dictation: String(state.settings.hotkey),
      command: String(state.settings.commandHotkey),
      translate: String(state.settings.translateHotkey),
    },
    defaults: state.platform.defaultHotkeys,
    write: useCallback(
      (role: HotkeyRole, text: string) => hotkeyWrite(HOTKEY_KEYS[role], text),
      [hotkeyWrite],
    ),
  });

  useEffect(() => {
    const undo = [
      subscription(
        onWindowEvent("open-settings", (payload) =>
          openSettings(payload && typeof payload === "object" ? payload.section : undefined),
        ),
      ),
      subscription(
        onWindowEvent("open-vantor-settings", () => {
          settings.close();
          setPage("offline");
        }),
      ),
      subscription(
        onWindowEvent("open-meeting", (payload) => {
          if (payload && typeof payload.id === "string") focusMeeting(payload.id);
          else setPage("meetings");
        }),
      ),
      subscription(
        onAccountGateMessage(({ reason, message }) => {
          openSettings("details");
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
        openSettings();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      for (const run of undo) run();
      window.removeEventListener("keydown", onKey);
    };
    // settings.close is stable, and so is the page switch behind setPage and focusMeeting.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openSettings]);

  // Pressing the active item presses the indicator's glass with it.
  const pressItem = (event: ReactPointerEvent<HTMLButtonElement>, item: MainPage) => {
    if (event.button !== 0) return;
    const glass = nav.current?.querySelector<HTMLElement>(":scope > .nav-indicator .lg-glass");
    const extra = item === page && glass ? [glass] : [];
    squishPress(event.nativeEvent, event.currentTarget, extra);
  };

  const navButton = (item: MainPage, label: string, icon: string) => (
    <button
      key={item}
      className={page === item ? "main-nav__item nav-item active" : "main-nav__item nav-item"}
      data-active={page === item ? "true" : undefined}
      aria-current={page === item ? "page" : undefined}
      onPointerDown={(event) => pressItem(event, item)}
      onClick={() => setPage(item)}
    >
      <Icon name={icon} className="main-nav__icon" />
      <span className="main-nav__label">{label}</span>
    </button>
  );

  const refreshAccount = account?.refreshAccount;
  const refreshDictionary = useCallback(
    () =>
      dictionary.operations.refreshDictionary(
        refreshAccount !== undefined,
        refreshAccount ?? (() => Promise.resolve()),
      ),
    [dictionary.operations, refreshAccount],
  );
  // Entering the page fetches the account's latest words.
  useEffect(() => {
    if (page === "dictionary") void refreshDictionary();
    // Only on entering, not when the account's callbacks change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page]);

  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const avatarFailed = useCallback(
    (url: string) => setFailedAvatars((failed) => new Set([...failed, url])),
    [],
  );
  const accountClasses = [
    "nav-item",
    "account-nav-item",
    settings.section !== null ? "active" : "",
    menuOpen ? "is-open" : "",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <main
      className="view view--main window-glass main-window"
      data-settings-loaded={state.loaded ? "true" : undefined}
    >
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
          <VantorNavEntry
            vantor={vantor}
            active={page === "offline"}
            onManage={() => setPage("offline")}
          />
        </nav>
        <div className="main-sidebar__bottom">
          <NavUpdateButton />
          <button
            ref={accountButton}
            className={accountClasses}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            title={ACCOUNT_BUTTON_TOOLTIP}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <Avatar identity={identity} size={28} onFailed={avatarFailed} />
            <span className="account-nav-item__name">{identity.shortName}</span>
            <UpdateCheckingIndicator />
          </button>
          {menuOpen && (
            <AccountMenu
              identity={identity}
              anchor={accountButton}
              attention={{ system: needsPermission }}
              onClose={closeMenu}
              onSection={(section) => openSettings(section)}
              onSignOut={() => setConfirmSignOut(true)}
              onAvatarFailed={avatarFailed}
            />
          )}
        </div>
      </aside>
      <div className="main-content" data-page={page}>
        <div
          className="drag-strip"
          onMouseDown={(event) => dragFromPress(event.nativeEvent, { honourNoDrag: true })}
        />
        {page === "home" && account ? (
          <HomeStatisticsCache
            key={`${account.user.id}:${timeZone}`}
            session={account.session}
            refreshNonce={homeRefresh}
            timeZone={timeZone}
          >
            {(snapshot) => (
              <HomePage
                session={account.session}
                measurementSystem={state.settings.measurementSystem}
                name={identity.shortName}
                onDrag={(event) => dragFromPress(event, { honourNoDrag: true })}
                snapshot={snapshot}
                notes={state.settings.localNotes}
                dictionary={state.settings.personalDictionary}
                onOpenMeeting={(id) => {
                  setFocusedMeeting({ id });
                  setPage("meetings");
                }}
                onOpenNote={(note) => {
                  setSelectedNoteId(note.id);
                  setPage("notes");
                }}
              />
            )}
          </HomeStatisticsCache>
        ) : page === "notes" ? (
          <NotesRoute
            notes={notes}
            signedIn={Boolean(account)}
            refreshAccount={account?.refreshAccount ?? (() => Promise.resolve())}
            openNoteId={selectedNoteId}
            onDrag={(event) => dragFromPress(event, { honourNoDrag: true })}
          />
        ) : page === "dictionary" ? (
          <DictionaryPage
            entries={dictionary.view.entries}
            onCommitEntry={(id, word, spoken) =>
              dictionary.operations.commitEntry({ id, word, spoken })
            }
            onDeleteEntry={(id) => dictionary.operations.deleteEntry(id)}
            isSyncing={dictionary.view.syncing}
            canSync={account !== null}
            onRefresh={() => refreshDictionary()}
          />
        ) : page === "snippets" ? (
          <CuesPage
            snippets={cues.view.cues}
            draft={cues.view.draft}
            isSyncing={cues.view.syncing}
            canSync={account !== null}
            onDraftChange={(draft) => cues.operations.setDraft(draft)}
            onSave={(draft) => cues.operations.saveSnippet(draft)}
            onDelete={(id) => cues.operations.deleteSnippet(id)}
            onRefresh={() =>
              void cues.operations.refreshSnippets(
                refreshAccount !== undefined,
                refreshAccount ?? (() => Promise.resolve()),
              )
            }
          />
        ) : page === "meetings" ? (
          <MeetingsRoute
            signedIn={Boolean(account)}
            notes={state.settings.localNotes}
            tagColors={state.settings.tagColors}
            writeTagColors={state.writes.tagColors}
            screenHints={state.settings.meetingScreenHints === true}
            writeScreenHints={state.writes.screenHints}
            focusMeeting={focusedMeeting}
            onTagsInUse={setMeetingTags}
            onOpenVantor={() => setPage("offline")}
            onDrag={(event) => dragFromPress(event, { honourNoDrag: true })}
          />
        ) : page === "style" ? (
          <StylePage
            tab={styleTab}
            onTab={setStyleTab}
            preferences={state.settings.dictationStylePreferences}
            onStyle={(category, style) =>
              saveStyle(
                state.writes.stylePreferences(
                  withStyle(state.settings.dictationStylePreferences, category, style),
                ),
              )
            }
            onCleanup={(level) =>
              saveStyle(
                state.writes.stylePreferences(
                  withCleanup(state.settings.dictationStylePreferences, level),
                ),
              )
            }
            autoFormatting={state.settings.autoFormatting}
            onAutoFormatting={(on) => saveStyle(state.writes.toggle("autoFormatting", on))}
            notice={styleNotice}
          />
        ) : page === "offline" ? (
          <VantorPage vantor={vantor} />
        ) : (
          <PlaceholderPage page={page} />
        )}
      </div>
      {confirmSignOut && (
        <SignOutDialog
          email={identity.email}
          onCancel={() => setConfirmSignOut(false)}
          onConfirm={() => {
            setConfirmSignOut(false);
            void account?.signOut();
          }}
        />
      )}
      {settings.section !== null && (
        <SettingsDialog
          section={settings.section}
          onSelect={openSettings}
          onClose={settings.close}
          identity={identity}
          onAvatarFailed={avatarFailed}
          attention={{ system: needsPermission }}
          version={state.appVersion}
          escapeAllowed={hotkeys.capturing === null}
          searchHint={isWindowsLike(state.platform.platform) ? "Ctrl+F" : "⌘F"}
        >
          <SettingsBody
            section={settings.section}
            state={state}
            identity={identity}
            onAvatarFailed={avatarFailed}
            account={account}
            hotkeys={hotkeys}
            developerView={developerView}
            devLog={devLog}
            onOpenVantor={() => {
              settings.close();
              setPage("offline");
            }}
            permissions={
              <PermissionsSection
                platform={state.platform.platform}
                permissions={permissions.permissions}
                pendingId={permissions.pendingId}
                onAdvance={(id) => void permissions.advance(id)}
              />
            }
          />
        </SettingsDialog>
      )}
      {/* Kept for the developer section's Logs tab. */}
      <span hidden data-dev-log-lines={devLog.log.lines.length} data-home-refresh={homeRefresh} />
      {focusedMeeting && <span hidden data-focused-meeting={focusedMeeting.id} />}
      {selectedNoteId && <span hidden data-selected-note={selectedNoteId} />}
    </main>
  );
}
