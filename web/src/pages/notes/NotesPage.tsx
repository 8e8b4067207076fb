// The Notes page: the list of notes grouped by age, with search and the tag filter, and the
// document of the active note with its editor, title, tag and save state.
import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";

import { Icon } from "../../foundation/ui/Icon";
import { ConfirmDialog } from "../../foundation/ui/ConfirmDialog";
import { PageTitle, pageHues } from "../../foundation/ui/PageTitle";
import { PageTonePicker, pageToneAttribute, usePageTone } from "../../foundation/ui/PageTonePicker";
import { SlidingIndicator } from "../../foundation/ui/SlidingIndicator";
import { type TagColor, TagField } from "../../foundation/ui/TagField";
import { type TagFilterOption, TagFilterMenu } from "../../foundation/ui/TagFilterMenu";
import { type TagColorId, type TagCount, countTags } from "../../foundation/textUtils";
import { LazyNoteEditor } from "./LazyNoteEditor";
import {
  COPIED_MARK_MS,
  type Note,
  type NoteDraft,
  type SaveState,
  type TagFilter,
  UNTITLED_NOTE,
  filterNotes,
  groupNotes,
  notePlainText,
  pageDate,
  rowDate,
  wordCount,
  wordCountText,
} from "./noteModel";
import "./notes.css";

export interface NotesPageProps {
  notes: readonly Note[];
  activeNoteId: string | null;
  draft: NoteDraft | null;
  saveState: SaveState;
  isSyncing: boolean;
  canSync: boolean;
  onSelect: (note: Note) => void;
  onNew: () => void;
  onRefresh: () => void;
  onDraftChange: (draft: NoteDraft) => void;
  onDelete: (id: string) => Promise<void>;
  onAutoCategorize: (body: string) => Promise<string | null>;
  tagVocabulary: readonly TagCount[];
  tagColor: (tag: string) => TagColor;
  onTagColor: (tag: string, color: TagColorId) => void;
  onDrag: (event: MouseEvent) => void;
  now?: () => Date;
}

const ALL = "all";
const UNTAGGED = "untagged";
const TAG = "tag:";

function filterOf(value: string): TagFilter {
  if (value === UNTAGGED) return { kind: "untagged" };
  if (value.startsWith(TAG)) return { kind: "tag", name: value.slice(TAG.length) };
  return { kind: "all" };
}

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

export function saveStateText(state: SaveState, copied: boolean): string {
  if (copied) return "Copied";
  if (state === "saving") return "Saving…";
  if (state === "error") return "Couldn’t save";
  return "Saved";
}

export function NotesPage(props: NotesPageProps) {
  const { notes, activeNoteId, draft, saveState, onSelect, onNew, onDraftChange, onDrag } = props;
  const now = (props.now ?? (() => new Date()))();
  const [search, setSearch] = useState("");
  const [filterValue, setFilterValue] = useState(ALL);
  const [tone, setTone] = usePageTone("notes");
  const [confirming, setConfirming] = useState<Note | null>(null);
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const filter = useMemo(() => filterOf(filterValue), [filterValue]);
  const filtered = useMemo(() => filterNotes(notes, search, filter), [notes, search, filter]);
  const groups = groupNotes(filtered, now);
  const activeNote = notes.find((note) => note.id === activeNoteId);
  const unsaved = activeNoteId !== null && draft !== null && !activeNote;

  // With nothing open, the first note shown is opened.
  useEffect(() => {
    if (draft === null && filtered.length > 0) onSelect(filtered[0]);
  }, [draft, filtered, onSelect]);

  const tagCounts = countTags(notes);
  const untagged = notes.filter((note) => !note.category?.trim()).length;
  const filterOptions: TagFilterOption[] = [{ value: ALL, label: "All tags" }];
  for (const tag of tagCounts) {
    filterOptions.push({
      value: TAG + tag.name,
      label: tag.name,
      count: tag.count,
      color: props.tagColor(tag.name).hex,
    });
  }
  if (untagged > 0) filterOptions.push({ value: UNTAGGED, label: "Untagged", count: untagged });
  if (filter.kind === "tag" && !tagCounts.some((tag) => tag.name === filter.name)) {
    filterOptions.push({ value: filterValue, label: filter.name, count: 0 });
  }
  const showFilter = tagCounts.length > 0 || filterValue !== ALL;

  const rowKey = (event: KeyboardEvent, note: Note) => {
    if (event.key === "Enter") {
      event.preventDefault();
      onSelect(note);
    }
  };

  const row = (note: Note) => {
    const active = note.id === activeNoteId;
    const shown = active && draft ? { ...note, title: draft.title, body: draft.body } : note;
    const preview = notePlainText(shown.body);
    const category = active && draft ? draft.category : (note.category ?? "");
    return (
      <div
        key={note.id}
        className={active ? "note-row active" : "note-row"}
        role="button"
        tabIndex={0}
        aria-current={active ? "true" : undefined}
        onClick={() => onSelect(note)}
        onKeyDown={(event) => rowKey(event, note)}
      >
        <div className="note-row__top">
          <span className="note-row__title">{shown.title.trim() || UNTITLED_NOTE}</span>
          <span className="note-row__date">{rowDate(note.updatedAt, now)}</span>
        </div>
        {category && (
          <span className="note-row__tag">
            <span
              className="note-row__dot"
              style={{ background: props.tagColor(category).hex }}
              aria-hidden="true"
            />
            {category}
          </span>
        )}
        <span className="note-row__preview">{preview || "No additional text"}</span>
      </div>
    );
  };

  const copy = async () => {
    if (!draft) return;
    try {
      await navigator.clipboard.writeText(draft.body);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
  };

  const words = draft ? wordCount(notePlainText(draft.body)) : 0;
  const tags = draft?.category ? [draft.category] : [];

  return (
    <section className="notes-page" aria-label="Notes">
      <aside className="notes-list">
        <header
          className="notes-list__header"
          onMouseDown={(event) => {
            if (event.target === event.currentTarget) onDrag(event.nativeEvent);
          }}
        >
          <PageTitle
            title="Notes"
            count={notes.length}
            hue={pageHues.mint}
            icon={<Icon name="note" />}
          />
          <div className="notes-list__actions">
            <button type="button" className="notes-button notes-button--accent" onClick={onNew}>
              <Icon name="plus" /> New note
            </button>
            <button
              type="button"
              className={props.isSyncing ? "notes-sync is-busy" : "notes-sync"}
              aria-label={
                !props.canSync
                  ? "Sign in to sync notes"
                  : props.isSyncing
                    ? "Syncing notes"
                    : "Sync notes"
              }
              title={props.canSync ? "Sync notes" : "Sign in to sync notes"}
              disabled={!props.canSync || props.isSyncing}
              onClick={props.onRefresh}
            >
              <Icon name="sync" />
            </button>
          </div>
        </header>
        <div className="notes-list__filters">
          <label className="notes-search">
            <Icon name="search" />
            <input
              type="search"
              placeholder="Search"
              aria-label="Search notes"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          </label>
          {showFilter && (
            <TagFilterMenu value={filterValue} options={filterOptions} onChange={setFilterValue} />
          )}
        </div>
        <div className="notes-list__rows">
          <SlidingIndicator
            activityKey={`${activeNoteId}:${filtered.length}`}
            selector=".note-row.active"
            className="notes-list__indicator"
          />
          {unsaved && (
            <div className="note-row active" aria-current="true">
              <div className="note-row__top">
                <span className="note-row__title">{draft.title.trim() || "New note"}</span>
              </div>
              <span className="note-row__preview">Not saved yet</span>
            </div>
          )}
          {groups.map((group) => (
            <div key={group.label} className="notes-group" role="group" aria-label={group.label}>
              <h3 className="notes-group__label">{group.label}</h3>
              {group.notes.map(row)}
            </div>
          ))}
          {filtered.length === 0 && !unsaved && (
            <p className="notes-list__empty">
              {search.trim() || filterValue !== ALL ? "No notes match." : "No notes yet."}
            </p>
          )}
        </div>
      </aside>
      <div className="notes-document" {...pageToneAttribute(tone)}>
        {draft && activeNoteId ? (
          <div className="notes-document__page" data-note-page="">
            <LazyNoteEditor
              key={activeNoteId}
              value={draft.body}
              autoFocus={unsaved}
              onDrag={onDrag}
              onChange={(body) => onDraftChange({ ...draft, body })}
              actions={
                <>
                  <PageTonePicker tone={tone} onChange={setTone} />
                  <span
                    className={
                      saveState === "error" && !copied
                        ? "notes-save-state notes-save-state--error"
                        : "notes-save-state"
                    }
                    role="status"
                  >
                    {saveStateText(saveState, copied)}
                  </span>
                  <button
                    type="button"
                    className="notes-icon-button"
                    aria-label="Copy note as Markdown"
                    title="Copy note"
                    onClick={() => void copy()}
                  >
                    <CopyGlyph />
                  </button>
                  {activeNote && (
                    <button
                      type="button"
                      className="notes-icon-button"
                      aria-label="Delete note"
                      title="Delete note"
                      onClick={() => setConfirming(activeNote)}
                    >
                      <Icon name="trash" />
                    </button>
                  )}
                </>
              }
              header={
                <div className="notes-document__head">
                  <p className="notes-document__date">{pageDate(activeNote)}</p>
                  <input
                    className="notes-document__title"
                    placeholder={UNTITLED_NOTE}
                    aria-label="Note title"
                    value={draft.title}
                    onChange={(event) => onDraftChange({ ...draft, title: event.target.value })}
                  />
                  <div className="notes-document__meta">
                    <TagField
                      tags={tags}
                      max={1}
                      vocabulary={props.tagVocabulary}
                      colorOf={props.tagColor}
                      onChange={(next) => {
                        const tag = next[0] ?? "";
                        onDraftChange({
                          ...draft,
                          category: tag,
                          color: tag ? props.tagColor(tag).id : "",
                        });
                      }}
                      onSetColor={props.onTagColor}
                      autoTag={() => props.onAutoCategorize(draft.body)}
                      autoTagUnavailable={draft.body.trim() === "" ? "Write something first" : null}
                    />
                    <span className="notes-document__words">{wordCountText(words)}</span>
                  </div>
                </div>
              }
            />
          </div>
        ) : (
          <div
            className="notes-empty"
            onMouseDown={(event) => {
              if (event.target === event.currentTarget) onDrag(event.nativeEvent);
            }}
          >
            <h2 className="notes-empty__title">
              {notes.length === 0 ? "Your notes live here" : "No note selected"}
            </h2>
            <p className="notes-empty__text">
              Write something new, or hold your dictation key while Sondrel is open to dictate
              straight into a note.
            </p>
            <button type="button" className="notes-button notes-button--accent" onClick={onNew}>
              <Icon name="plus" /> New note
            </button>
          </div>
        )}
      </div>
      {confirming && (
        <ConfirmDialog
          title={`Delete “${confirming.title.trim() || UNTITLED_NOTE}”?`}
          body="This removes the note from Sondrel and every synced device. This can’t be undone."
          actions={[
            {
              label: "Delete note",
              tone: "danger",
              action: () => {
                void props.onDelete(confirming.id).finally(() => setConfirming(null));
              },
            },
          ]}
          onCancel={() => setConfirming(null)}
        />
      )}
    </section>
  );
}
