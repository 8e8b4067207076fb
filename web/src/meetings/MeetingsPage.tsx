// The Meetings page: the library (header, create controls, search, tag filter, day groups), the
// selected meeting's document with its bar, notice and player, and the ask column beside it.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";

import { type Range, useVirtualizer } from "@tanstack/react-virtual";

import type { ImportProgress } from "../foundation/core/importing";
import type { MeetingListItem } from "../foundation/core/meetingModel";
import type { RecorderStatus } from "../foundation/core/recorder";
import type { TagColorId, TagCount } from "../foundation/textUtils";
import { ConfirmDialog } from "../foundation/ui/ConfirmDialog";
import { Icon } from "../foundation/ui/Icon";
import { PageTitle, pageHues } from "../foundation/ui/PageTitle";
import { PageTonePicker, pageToneAttribute, usePageTone } from "../foundation/ui/PageTonePicker";
import { SlidingIndicator } from "../foundation/ui/SlidingIndicator";
import type { TagColor } from "../foundation/ui/TagField";
import { type TagFilterOption, TagFilterMenu } from "../foundation/ui/TagFilterMenu";
import { AwayNote, MeetingDocument, MeetingPlayer } from "./MeetingDocument";
import { formatClock } from "./meetingText";
import {
  COPIED_MS,
  VANTOR_OFF,
  VANTOR_OFF_TEXT,
  copyLabel,
  copyText,
  type MeetingGroup,
  deleteDialog,
  filterMeetings,
  groupMeetings,
  importProgressText,
  importTooltip,
  meetingTitle,
  nearBottom,
  rowMeta,
  rowsDrawn,
  startOfDay,
  startTooltip,
  wordCount,
} from "./meetingsModel";
import type { MeetingsController } from "./meetingsController";
import { type MeetingsPageState, useMeetingsPage } from "./useMeetingsPage";
import "./meetings.css";

export type ChooserPurpose = "start" | "import" | "link" | "computer";

export interface MeetingsPageProps {
  signedIn: boolean;
  onDrag: (event: MouseEvent) => void;
  onOpenVantor: () => void;
  tagVocabulary: readonly TagCount[];
  tagColorOf: (tag: string) => TagColor;
  onSetTagColor: (tag: string, color: TagColorId) => void;
  onTagsInUse?: (tags: TagCount[]) => void;
  suggestTag: (text: string) => Promise<string | null>;
  focusMeeting: { id: string } | null;
  screenHints: boolean;
  onScreenHints: (on: boolean) => void;
  // Opens the mode chooser that starts a meeting or an import.
  onChoose?: (purpose: ChooserPurpose) => void;
  // The views the other meeting panels fill in.
  renderSummary?: (page: MeetingsPageState) => ReactNode;
  renderPeople?: (page: MeetingsPageState) => ReactNode;
  renderAsk?: (page: MeetingsPageState) => ReactNode;
  renderShare?: (page: MeetingsPageState) => ReactNode;
  now?: () => Date;
}

const MENU_WIDTH = 280;

const CREATE_ENTRIES: { purpose: ChooserPurpose; label: string; detail: string; icon: string }[] = [
  { purpose: "import", label: "Import a file", detail: "Audio or video, up to 60 minutes", icon: "plus" },
  {
    purpose: "link",
    label: "Import from a link",
    detail: "YouTube, Vimeo, podcasts, and more",
    icon: "arrow",
  },
  {
    purpose: "computer",
    label: "Transcribe computer audio",
    detail: "Whatever this computer is playing",
    icon: "waveform",
  },
];

const FiveBars = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
    {[2, 5, 8, 11, 14].map((x, i) => (
      <rect key={x} x={x - 1} y={[6, 3, 1.5, 4, 6.5][i]} width="2" height={[4, 10, 13, 8, 3][i]} rx="1" fill="currentColor" />
    ))}
  </svg>
);

const CopyGlyph = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" fill="none">
    <rect x="5" y="5" width="8.5" height="8.5" rx="2" stroke="currentColor" strokeWidth="1.5" />
    <path
      d="M3.5 10.5h-.5a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1h6.5a1 1 0 0 1 1 1v.5"
      stroke="currentColor"
      strokeWidth="1.5"
    />
  </svg>
);

// Left at the button's left edge, kept inside the window; 6 px below the button.
export function createMenuPlace(button: { left: number; bottom: number }, windowWidth: number) {
  return { left: Math.min(button.left, windowWidth - (MENU_WIDTH + 12)), top: button.bottom + 6 };
}

function CreateMenu({
  anchor,
  place,
  onPick,
  onClose,
}: {
  anchor: RefObject<HTMLButtonElement | null>;
  place: { left: number; top: number };
  onPick: (purpose: ChooserPurpose) => void;
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, []);
  useEffect(() => {
    const down = (event: MouseEvent) => {
      if (!(event.target instanceof Node)) return;
      if (menu.current?.contains(event.target) || anchor.current?.contains(event.target)) return;
      onClose();
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("blur", onClose);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("blur", onClose);
    };
  }, [anchor, onClose]);
  const onKeyDown = (event: ReactKeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
      anchor.current?.focus();
    }
  };
  return (
    <div
      ref={menu}
      className="mt-menu"
      role="menu"
      aria-label="Import or transcribe"
      style={{ left: place.left, top: place.top, width: MENU_WIDTH }}
      onKeyDown={onKeyDown}
    >
      {CREATE_ENTRIES.map((entry) => (
        <button
          key={entry.purpose}
          type="button"
          role="menuitem"
          className="mt-menu__item"
          onClick={() => {
            onClose();
            onPick(entry.purpose);
          }}
        >
          <Icon name={entry.icon} className="mt-menu__icon" />
          <span className="mt-menu__text">
            <strong>{entry.label}</strong>
            <small>{entry.detail}</small>
          </span>
        </button>
      ))}
    </div>
  );
}

function CreateButtons({
  page,
  props,
  compact,
}: {
  page: MeetingsPageState;
  props: MeetingsPageProps;
  compact: boolean;
}) {
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);
  const importButton = useRef<HTMLButtonElement>(null);
  const disabled = page.busy.busy || !props.signedIn;
  const choose = (purpose: ChooserPurpose) => props.onChoose?.(purpose);
  return (
    <>
      <button
        type="button"
        className="mt-button mt-button--accent"
        disabled={disabled}
        title={startTooltip(page.busy)}
        onClick={() => choose("start")}
      >
        <FiveBars /> Start meeting
      </button>
      <button
        ref={importButton}
        type="button"
        className={compact ? "mt-round" : "mt-button"}
        aria-label={compact ? "Import or transcribe" : undefined}
        aria-haspopup="menu"
        aria-expanded={menu !== null}
        disabled={disabled}
        title={importTooltip(page.busy)}
        onClick={(event) =>
          setMenu((open) =>
            open ? null : createMenuPlace(event.currentTarget.getBoundingClientRect(), window.innerWidth),
          )
        }
      >
        <Icon name="plus" />
        {!compact && " Import or transcribe"}
      </button>
      {menu && (
        <CreateMenu
          anchor={importButton}
          place={menu}
          onPick={choose}
          onClose={() => setMenu(null)}
        />
      )}
    </>
  );
}

interface RowProps {
  meeting: MeetingListItem;
  selected: boolean;
  // Only a recording row reads the recorder's report and only a transcribing one the import's,
  // so the other rows are given null and stay as drawn when those report.
  recorder: RecorderStatus | null;
  progress: ImportProgress | null;
  // Local midnight: the short date depends on the day alone.
  today: Date;
  tagColorOf: MeetingsPageProps["tagColorOf"];
  controller: MeetingsController;
}

// Drawn again only when its own meeting or state changes, not at every key typed in the search.
const Row = memo(function Row({
  meeting,
  selected,
  recorder,
  progress,
  today,
  tagColorOf,
  controller,
}: RowProps) {
  const meta = rowMeta(meeting, recorder, progress, today);
  const title = meetingTitle(meeting.title);
  const live = meeting.status === "recording" || meeting.status === "transcribing";
  const tagsText = meeting.tags.join(", ");
  return (
    <div className={selected ? "ws-row mt-row is-selected" : "ws-row mt-row"} data-meeting={meeting.id}>
      <div
        className="mt-row__main"
        role="button"
        tabIndex={0}
        aria-current={selected ? "true" : undefined}
        onClick={() => controller.select(meeting.id, true)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            controller.select(meeting.id, true);
          }
        }}
      >
        <span className="mt-row__top">
          <span className="mt-row__title">{title}</span>
          {meeting.durationSeconds ? (
            <span className={live ? "mt-row__duration" : "mt-row__duration has-delete"}>
              {formatClock(meeting.durationSeconds)}
            </span>
          ) : null}
        </span>
        {meta.kind === "live" ? (
          <span className="mt-row__meta">
            <span className={meta.paused ? "mt-dot" : "mt-dot mt-pulse"} aria-hidden="true" />
            {meta.paused ? "Paused" : "Live"}
            {meta.elapsed && ` · ${meta.elapsed}`}
          </span>
        ) : meta.kind === "importing" ? (
          <>
            <span className="mt-row__meta">
              <Icon name="waveform" />
              {meta.text}
            </span>
            <span className="mt-bar" aria-hidden="true">
              {meta.bar === null ? (
                <span className="mt-bar__fill is-indeterminate" />
              ) : (
                <span className="mt-bar__fill" style={{ width: `${meta.bar * 100}%` }} />
              )}
            </span>
          </>
        ) : (
          <span className="mt-row__meta">
            {meta.tags.length > 0 && (
              <span className="mt-row__tags" title={tagsText} aria-label={`Tags: ${tagsText}`} role="img">
                {meta.tags.map((tag) => (
                  <span key={tag} className="mt-row__tag" style={{ background: tagColorOf(tag).hex }} />
                ))}
              </span>
            )}
            <span className="mt-row__date">{meta.date}</span>
            <span className="mt-row__preview">{meta.text}</span>
          </span>
        )}
      </div>
      {!live && (
        <button
          type="button"
          className="mt-row__delete"
          aria-label={`Delete ${title}`}
          title="Delete"
          onClick={() => controller.setDeleteTarget({ id: meeting.id, title: meeting.title })}
        >
          <Icon name="trash" />
        </button>
      )}
    </div>
  );
});

function Notice({ page, onOpenVantor }: { page: MeetingsPageState; onOpenVantor: () => void }) {
  if (page.state.notice === null) return null;
  const vantor = page.state.notice === VANTOR_OFF;
  return (
    <div className="mt-notice" role="status">
      <Icon name="info" />
      <span className="mt-notice__text">{vantor ? VANTOR_OFF_TEXT : page.state.notice}</span>
      {vantor && (
        <button type="button" className="mt-button" onClick={onOpenVantor}>
          Open Vantor
        </button>
      )}
      <button
        type="button"
        className="mt-notice__dismiss"
        aria-label="Dismiss"
        title="Dismiss"
        onClick={() => page.controller.setNotice(null)}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}

// From this many rows the list draws only what is in view (and the selected and focused rows),
// each row measured as drawn; below it every row is drawn in its day group.
export const VIRTUAL_ROWS_FROM = 150;

interface ListEntry {
  meeting: MeetingListItem;
  // The day heading drawn above the first row of each group.
  heading: string | null;
}

function VirtualRows({
  groups,
  scroller,
  selectedId,
  row,
}: {
  groups: MeetingGroup[];
  scroller: RefObject<HTMLDivElement | null>;
  selectedId: string | null;
  row: (meeting: MeetingListItem) => ReactNode;
}) {
  const entries = useMemo(
    () =>
      groups.flatMap((group): ListEntry[] =>
        group.meetings.map((meeting, index) => ({
          meeting,
          heading: index === 0 ? group.label : null,
        })),
      ),
    [groups],
  );
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const selectedIndex = useMemo(
    () => entries.findIndex((entry) => entry.meeting.id === selectedId),
    [entries, selectedId],
  );
  const focusedIndex = useMemo(
    () => entries.findIndex((entry) => entry.meeting.id === focusedId),
    [entries, focusedId],
  );
  // The virtualiser places every row again whenever these change, so they change only with the
  // rows, and the kept ones only when one of them does.
  const estimateSize = useCallback(
    (index: number) => (entries[index].heading === null ? 66 : 100),
    [entries],
  );
  const getItemKey = useCallback((index: number) => entries[index].meeting.id, [entries]);
  const rangeExtractor = useCallback(
    (range: Range) => rowsDrawn(range, [selectedIndex, focusedIndex]),
    [selectedIndex, focusedIndex],
  );
  // The virtualiser's object changes in place, so this component is left as it is written.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: 6,
    rangeExtractor,
  });
  return (
    <div
      role="list"
      aria-label="Meeting list"
      className="mt-virtual"
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={(event) =>
        setFocusedId(
          (event.target as HTMLElement).closest<HTMLElement>("[data-meeting]")?.dataset.meeting ??
            null,
        )
      }
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedId(null);
      }}
    >
      {virtualizer.getVirtualItems().map((item) => {
        const entry = entries[item.index];
        return (
          <div
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            role="listitem"
            aria-setsize={entries.length}
            aria-posinset={item.index + 1}
            className="mt-virtual__item"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            {entry.heading !== null && <h3 className="mt-group__label">{entry.heading}</h3>}
            {row(entry.meeting)}
          </div>
        );
      })}
    </div>
  );
}

export function MeetingsPage(props: MeetingsPageProps) {
  const page = useMeetingsPage({
    signedIn: props.signedIn,
    focusMeeting: props.focusMeeting,
    onTagsInUse: props.onTagsInUse,
  });
  const today = startOfDay((props.now ?? (() => new Date()))());
  const [tone, setTone] = usePageTone("meetings");
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);
  const scroller = useRef<HTMLDivElement>(null);
  const listScroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);

  const { detail } = page;
  const view = page.state.view;
  // The field shows each key at once; the list follows when the page has time, and a key typed
  // meanwhile starts it again.
  const search = useDeferredValue(page.state.search);
  const { list, tagFilter, selectedId, recorder, progress } = page.state;
  const filtered = useMemo(() => filterMeetings(list, search, tagFilter), [list, search, tagFilter]);
  const day = useMemo(() => new Date(today), [today]);
  const groups = useMemo(() => groupMeetings(filtered, day), [filtered, day]);
  const { tagColorOf } = props;
  const { controller } = page;
  const row = useCallback(
    (meeting: MeetingListItem) => (
      <Row
        key={meeting.id}
        meeting={meeting}
        selected={meeting.id === selectedId}
        recorder={meeting.status === "recording" ? recorder : null}
        progress={meeting.status === "transcribing" ? progress : null}
        today={day}
        tagColorOf={tagColorOf}
        controller={controller}
      />
    ),
    [selectedId, recorder, progress, day, tagColorOf, controller],
  );
  const recording = detail?.status === "recording";
  const transcribing = detail?.status === "transcribing";
  const liveStatus =
    recording && page.state.recorder?.meetingId === detail?.id ? page.state.recorder : null;
  const liveText =
    recording && page.state.livePartial?.meetingId === detail?.id ? page.state.livePartial.text : null;
  const words = wordCount(detail?.turns);

  // While recording on the transcript, the view follows new words when it was at the bottom.
  useEffect(() => {
    atBottom.current = true;
  }, [recording, view, detail?.id]);
  useEffect(() => {
    const area = scroller.current;
    if (!area || !recording || view !== "transcript" || !atBottom.current) return;
    area.scrollTop = area.scrollHeight;
  }, [recording, view, detail, liveText, detail?.turns.length]);

  const copy = async () => {
    if (!detail) return;
    try {
      await navigator.clipboard.writeText(copyText(detail, view));
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const filterOptions: TagFilterOption[] = useMemo(
    () => [
      { value: "", label: "All tags" },
      ...page.tags.map((tag) => ({
        value: tag.name,
        label: tag.name,
        count: tag.count,
        color: tagColorOf(tag.name).hex,
      })),
    ],
    [page.tags, tagColorOf],
  );
  const dragFrom = (event: React.MouseEvent) => {
    if (event.target === event.currentTarget) props.onDrag(event.nativeEvent);
  };

  const hintsApp =
    props.screenHints && page.state.hints?.meetingId === detail?.id ? page.state.hints?.app : null;
  const dialog = page.state.deleteTarget ? deleteDialog(page.state.deleteTarget, detail) : null;
  const aside = page.state.askOpen && detail !== null;

  return (
    <section className={aside ? "mt-panel has-aside" : "mt-panel"} aria-label="Meetings">
      <aside className="mt-list">
        <header className="mt-list__header" onMouseDown={dragFrom}>
          <PageTitle
            title="Meetings"
            count={page.state.list.length}
            hue={pageHues.coral}
            icon={<Icon name="meeting" />}
          />
          <div className="mt-list__actions">
            <CreateButtons page={page} props={props} compact />
          </div>
        </header>
        <div className="mt-list__filters">
          <label className="mt-search">
            <Icon name="search" />
            <input
              type="search"
              placeholder="Search"
              aria-label="Search meetings"
              value={page.state.search}
              onChange={(event) => page.controller.setSearch(event.target.value)}
            />
          </label>
          {(page.tags.length > 0 || page.state.tagFilter !== null) && (
            <TagFilterMenu
              label="Filter by tag"
              value={page.state.tagFilter ?? ""}
              options={filterOptions}
              onChange={(value) => page.controller.setTagFilter(value === "" ? null : value)}
            />
          )}
        </div>
        <div className="mt-list__rows" ref={listScroller}>
          {/* The long list marks its selected row itself: its rows move as they are drawn. */}
          {filtered.length < VIRTUAL_ROWS_FROM && (
            <SlidingIndicator
              activityKey={`${page.state.selectedId}:${filtered.map((meeting) => meeting.id).join(",")}`}
              selector=".mt-row.is-selected"
              className="mt-list__indicator"
            />
          )}
          {filtered.length >= VIRTUAL_ROWS_FROM ? (
            <VirtualRows groups={groups} scroller={listScroller} selectedId={selectedId} row={row} />
          ) : (
            groups.map((group) => (
              <div key={group.label} className="mt-group" role="group" aria-label={group.label}>
                <h3 className="mt-group__label">{group.label}</h3>
                {group.meetings.map(row)}
              </div>
            ))
          )}
          {filtered.length === 0 && page.state.list.length > 0 && (
            <p className="mt-list__empty">No meetings match.</p>
          )}
        </div>
      </aside>
      <div className="mt-doc" {...pageToneAttribute(tone)}>
        <Notice page={page} onOpenVantor={props.onOpenVantor} />
        {detail ? (
          <>
            <div className="ws-doc__bar mt-docbar" onMouseDown={dragFrom}>
              {recording && (
                <span className="mt-docbar__live">
                  <span
                    className={page.state.recorder?.paused ? "mt-dot" : "mt-dot mt-pulse"}
                    aria-hidden="true"
                  />
                  <span
                    className="mt-docbar__clock"
                    title={
                      hintsApp
                        ? page.state.hints?.state === "learned"
                          ? `Names from ${hintsApp}`
                          : `Learning names from ${hintsApp}…`
                        : undefined
                    }
                  >
                    {liveStatus?.paused ? "Paused" : "Live"} ·{" "}
                    {formatClock(liveStatus?.elapsedSeconds ?? 0)}
                  </span>
                  {liveStatus && !liveStatus.microphone && (
                    <span className="mt-docbar__hint">Computer audio</span>
                  )}
                  {liveStatus?.microphone && !liveStatus.systemAudio && (
                    <span className="mt-docbar__hint">Microphone only</span>
                  )}
                  <button
                    type="button"
                    className={liveStatus?.paused ? "mt-button is-green" : "mt-button is-amber"}
                    onClick={page.controller.pause}
                  >
                    {liveStatus?.paused ? "Resume" : "Pause"}
                  </button>
                  <button type="button" className="mt-button is-red" onClick={page.controller.stop}>
                    End meeting
                  </button>
                </span>
              )}
              {transcribing && (
                <span className="mt-docbar__live">
                  <span className="mt-dot mt-pulse" aria-hidden="true" />
                  <span className="mt-docbar__clock">
                    {importProgressText(
                      page.state.progress?.meetingId === detail.id ? page.state.progress : null,
                    )}
                  </span>
                  <button
                    type="button"
                    className="mt-button"
                    disabled={page.state.stopping}
                    onClick={() => {
                      if (page.busy.importId) page.controller.cancelImport(page.busy.importId);
                    }}
                  >
                    {page.state.stopping ? "Stopping…" : "Stop"}
                  </button>
                </span>
              )}
              <span className="mt-docbar__actions">
                <PageTonePicker tone={tone} onChange={setTone} />
                {copied && (
                  <span className="mt-docbar__copied" role="status">
                    Copied
                  </span>
                )}
                {!recording && !transcribing && props.renderShare?.(page)}
                <button
                  type="button"
                  className="mt-icon-button"
                  aria-label={copyLabel(detail, view)}
                  title={copyLabel(detail, view)}
                  disabled={words === 0}
                  onClick={() => void copy()}
                >
                  <CopyGlyph />
                </button>
                <button
                  type="button"
                  className="mt-icon-button is-danger"
                  aria-label="Delete"
                  title="Delete"
                  disabled={recording || transcribing}
                  onClick={() => page.controller.setDeleteTarget({ id: detail.id, title: detail.title })}
                >
                  <Icon name="trash" />
                </button>
                {page.state.askOpen ? (
                  <button
                    type="button"
                    className="mt-icon-button"
                    aria-label="Hide Sondrel AI"
                    title="Hide Sondrel AI"
                    onClick={() => page.controller.setAskOpen(false)}
                  >
                    <Icon name="sparkle" />
                  </button>
                ) : (
                  <button
                    type="button"
                    className="mt-button"
                    title="Ask Sondrel AI about this meeting"
                    onClick={() => page.controller.setAskOpen(true)}
                  >
                    <Icon name="sparkle" /> Ask Sondrel AI
                  </button>
                )}
              </span>
            </div>
            <div
              className="ws-sheet mt-scroll"
              ref={scroller}
              onScroll={(event) => {
                const area = event.currentTarget;
                atBottom.current = nearBottom(area.scrollTop, area.clientHeight, area.scrollHeight);
              }}
            >
              <MeetingDocument
                key={detail.id}
                detail={detail}
                view={view}
                onView={page.controller.setView}
                playable={page.playable}
                time={page.state.time}
                flashTurn={page.state.flashTurn}
                liveStatus={liveStatus}
                liveText={liveText}
                screenHints={props.screenHints}
                onScreenHints={props.onScreenHints}
                tagVocabulary={props.tagVocabulary}
                tagColorOf={props.tagColorOf}
                onSetTagColor={props.onSetTagColor}
                suggestTag={props.suggestTag}
                onSeek={page.controller.seekAndPlay}
                onNotice={page.controller.setNotice}
                onEdit={page.controller.edit}
                summaryView={props.renderSummary?.(page)}
                peopleStrip={props.renderPeople?.(page)}
                scroller={scroller}
              />
            </div>
            {page.playable ? (
              <MeetingPlayer
                detail={detail}
                onAudio={page.controller.setAudio}
                time={page.state.time}
                onTime={page.controller.setTime}
              />
            ) : !detail.audioPath && detail.audioElsewhere ? (
              <AwayNote elsewhere={detail.audioElsewhere} />
            ) : null}
          </>
        ) : (
          <div className="mt-empty" onMouseDown={dragFrom}>
            <span className="mt-empty__mark" aria-hidden="true">
              <Icon name="meeting" />
            </span>
            <h2 className="mt-empty__title">
              {props.signedIn ? "Start your next meeting" : "Sign in to use Meetings"}
            </h2>
            <p className="mt-empty__text">
              Start a meeting for a call or a conversation in the room, import a recording or a
              link, or transcribe whatever your computer is playing. Sondrel writes the transcript
              and an AI summary, and you can ask AI about any of it.
            </p>
            {props.signedIn && (
              <>
                <div className="mt-empty__actions">
                  <CreateButtons page={page} props={props} compact={false} />
                </div>
                <p className="mt-empty__small">
                  Works with Zoom, Meet, Teams, and any call · YouTube and podcast links · imports
                  up to 60 minutes
                </p>
              </>
            )}
          </div>
        )}
      </div>
      <aside className="mt-ask" aria-hidden={aside ? undefined : true}>
        {aside && props.renderAsk?.(page)}
      </aside>
      {page.state.deleteTarget && dialog && (
        <ConfirmDialog
          title={dialog.title}
          body={dialog.body}
          actions={dialog.actions.map((action) => ({
            label: action.label,
            tone: action.tone,
            action: () => {
              const target = page.state.deleteTarget;
              page.controller.setDeleteTarget(null);
              if (target) page.controller.remove(target.id, action.command);
            },
          }))}
          onCancel={() => page.controller.setDeleteTarget(null)}
        />
      )}
    </section>
  );
}
