// The Dictionary page: the user's spellings, added and edited here and used by dictation in every
// app. The list and its writes belong to the main window; the page holds only what it shows.
import { type KeyboardEvent, type ReactNode, useMemo, useRef, useState } from "react";

import { Icon } from "../../foundation/ui/Icon";
import { PageHeader, pageHues } from "../../foundation/ui/PageTitle";
import { SaveNotice } from "../../foundation/ui/SaveNotice";
import { SlidingIndicator } from "../../foundation/ui/SlidingIndicator";
import {
  type DictionaryEntry,
  type DictionarySort,
  MAX_DICTIONARY_ENTRIES,
  MAX_SPOKEN_LENGTH,
  MAX_WORD_LENGTH,
  pageList,
  spokenForms,
  wordsLeftText,
} from "./dictionaryModel";
import "./dictionary.css";

export const FULL_TOOLTIP = "Remove a word to add another.";
export const NO_MATCH_TEXT = "No matching words. Try another search.";
export const SAVE_FAILED_TEXT = "Couldn't save";

export interface DictionaryPageProps {
  entries: readonly DictionaryEntry[];
  onCommitEntry: (id: string | null, word: string, spoken: string) => Promise<void>;
  onDeleteEntry: (id: string) => Promise<void>;
  isSyncing: boolean;
  canSync: boolean;
  onRefresh: () => void;
}

interface EditedRow {
  id: string;
  word: string;
  spoken: string;
  focus: "word" | "spoken";
}

export const wordCountText = (n: number) => (n === 1 ? "1 word" : `${n} words`);

// One formatter for every row: making one per call costs more than the rest of a row's render.
const SHORT_DATE = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });

function rowDate(iso: string | undefined): string {
  if (!iso) return "";
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? "" : SHORT_DATE.format(date);
}

function LeadCard() {
  return (
    <section className="dictionary-lead">
      <div className="dictionary-lead__text">
        <h2 className="dictionary-lead__heading">
          Teach Sondrel <span className="dictionary-lead__accent">the names in your life.</span>
        </h2>
        <p>
          Sondrel knows everyday words. It can't guess{" "}
          <strong>how your people and places are spelled</strong>. Add them once and they come out
          right in every app.
        </p>
      </div>
      <figure
        className="dictionary-lead__art"
        role="img"
        aria-label="Before: Caitlin's coming at 6. With your Dictionary: Kaitlyn's coming at 6."
      >
        <span className="dictionary-chip" aria-hidden="true">
          kate-lin's coming at six
        </span>
        <svg className="dictionary-lead__arrow" viewBox="0 0 40 40" aria-hidden="true">
          <path d="M6 6 C 30 6, 34 20, 30 34 M24 28 L30 34 L35 27" />
        </svg>
        <div className="dictionary-chat" aria-hidden="true">
          <div className="dictionary-chat__to">
            To: <strong>Mum</strong>
          </div>
          <div className="dictionary-chat__label">Before</div>
          <div className="dictionary-chat__bubble">
            <mark>Caitlin</mark>'s coming at 6!
          </div>
          <div className="dictionary-chat__label">With your Dictionary</div>
          <div className="dictionary-chat__bubble dictionary-chat__bubble--right">
            <Icon name="check" className="dictionary-chat__check" />
            Kaitlyn's coming at 6!
          </div>
          <div className="dictionary-chat__delivered">Delivered</div>
        </div>
      </figure>
    </section>
  );
}

const SUGGESTIONS: { icon: string; title: string; reason: string; example: ReactNode }[] = [
  {
    icon: "voice",
    title: "Your own name",
    reason: "So your sign-offs come out right.",
    example: (
      <span className="dictionary-example dictionary-example--mail">
        Thanks so much, talk soon. <strong>— Siobhan</strong>
      </span>
    ),
  },
  {
    icon: "compose",
    title: "People you message most",
    reason: "Friends, family, your boss. Names you'd hate to get wrong.",
    example: (
      <span className="dictionary-example dictionary-example--bubble">Lunch with Nguyen?</span>
    ),
  },
  {
    icon: "storage",
    title: "Places you mention",
    reason: "Your street, your town, the café you always meet at.",
    example: <span className="dictionary-example dictionary-example--pin">La Jolla Cove</span>,
  },
];

const STEPS = [
  { title: "Add the spelling", text: "Type it once, the way it should look." },
  { title: "Talk normally", text: "Say it the way you always do." },
  { title: "Spelled right, everywhere", text: "In Messages, email, Notes, anywhere you type." },
];

function SyncButton({ syncing, onRefresh }: { syncing: boolean; onRefresh: () => void }) {
  return (
    <button
      type="button"
      className="dictionary-icon-button dictionary-sync"
      aria-label="Sync latest words"
      title="Sync latest words"
      disabled={syncing}
      data-busy={syncing ? "true" : undefined}
      onClick={onRefresh}
    >
      <Icon name="sync" className="dictionary-sync__icon" />
    </button>
  );
}

export function DictionaryPage({
  entries,
  onCommitEntry,
  onDeleteEntry,
  isSyncing,
  canSync,
  onRefresh,
}: DictionaryPageProps) {
  const [search, setSearch] = useState("");
  const [searchOpen, setSearchOpen] = useState(false);
  const [sort, setSort] = useState<DictionarySort>("newest");
  const [word, setWord] = useState("");
  const [spoken, setSpoken] = useState("");
  const [justAdded, setJustAdded] = useState<string | null>(null);
  const [edited, setEdited] = useState<EditedRow | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const wordInput = useRef<HTMLInputElement>(null);

  const full = entries.length >= MAX_DICTIONARY_ENTRIES;
  const shown = useMemo(() => pageList(entries, search, sort), [entries, search, sort]);
  const left = wordsLeftText(word);

  const save = (running: Promise<void>) => {
    setFailure(null);
    running.catch(() => setFailure(SAVE_FAILED_TEXT));
  };

  const add = () => {
    const trimmed = word.trim();
    if (!trimmed || full) return;
    save(onCommitEntry(null, trimmed, spoken.trim()));
    setJustAdded(trimmed);
    setWord("");
    setSpoken("");
    wordInput.current?.focus();
  };

  const addKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      add();
    } else if (event.key === "Escape") {
      setWord("");
      setSpoken("");
      setJustAdded(null);
    }
  };

  const openEditor = (entry: DictionaryEntry, focus: EditedRow["focus"]) => {
    if (!entry.id) return;
    setEdited({ id: entry.id, word: entry.word, spoken: entry.spokenAs ?? "", focus });
  };

  const commitEdit = () => {
    if (!edited || !edited.word.trim()) return;
    save(onCommitEntry(edited.id, edited.word, edited.spoken));
    setEdited(null);
    setJustAdded(null);
  };

  const remove = (entry: DictionaryEntry) => {
    if (!entry.id) return;
    setEdited(null);
    setJustAdded(null);
    save(onDeleteEntry(entry.id));
  };

  const closeSearch = () => {
    setSearch("");
    setSearchOpen(false);
  };

  const focusWord = () => wordInput.current?.focus();

  return (
    <section className="main-page dictionary-page" data-page="dictionary">
      <PageHeader
        title="Dictionary"
        count={entries.length}
        icon={<Icon name="book" />}
        hue={pageHues.lilac}
      />
      <LeadCard />
      <form
        className="dictionary-add"
        aria-label="Add a word"
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <label className="dictionary-add__label" htmlFor="dictionary-word">
          Spell it
        </label>
        <input
          id="dictionary-word"
          ref={wordInput}
          className="dictionary-input"
          placeholder="A name or word"
          maxLength={MAX_WORD_LENGTH}
          value={word}
          disabled={full}
          title={left ?? undefined}
          onChange={(event) => {
            setWord(event.target.value);
            setJustAdded(null);
          }}
          onKeyDown={addKeys}
        />
        <label className="dictionary-add__label" htmlFor="dictionary-spoken">
          · it sounds like
        </label>
        <input
          id="dictionary-spoken"
          className="dictionary-input"
          placeholder="Optional"
          maxLength={MAX_SPOKEN_LENGTH}
          value={spoken}
          disabled={full}
          onChange={(event) => {
            setSpoken(event.target.value);
            setJustAdded(null);
          }}
          onKeyDown={addKeys}
        />
        <span title={full ? FULL_TOOLTIP : undefined}>
          <button type="submit" className="dictionary-add__button" disabled={full}>
            Add
          </button>
        </span>
        {left && (
          <span className="dictionary-add__left" role="status">
            {left}
          </span>
        )}
      </form>
      <SaveNotice text={failure} />
      {entries.length === 0 ? (
        <section className="dictionary-empty">
          <div className="dictionary-empty__head">
            <h2>
              <strong>Not sure where to start?</strong> These three help most.
            </h2>
            {canSync && <SyncButton syncing={isSyncing} onRefresh={onRefresh} />}
          </div>
          <ul className="dictionary-suggestions">
            {SUGGESTIONS.map((suggestion) => (
              <li key={suggestion.title} className="dictionary-suggestion">
                <Icon name={suggestion.icon} className="dictionary-suggestion__icon" />
                <h3>{suggestion.title}</h3>
                <p>{suggestion.reason}</p>
                {suggestion.example}
                <button
                  type="button"
                  className="dictionary-suggestion__add"
                  aria-label={`Add ${suggestion.title.toLowerCase()}`}
                  onClick={focusWord}
                >
                  + Add
                </button>
              </li>
            ))}
          </ul>
          <h2 className="dictionary-how__title">How it works</h2>
          <ol className="dictionary-how">
            {STEPS.map((step, i) => (
              <li key={step.title} className="dictionary-how__step">
                <span className="dictionary-how__number" aria-hidden="true">
                  {i + 1}
                </span>
                <strong>{step.title}</strong>
                <span>{step.text}</span>
                {i < STEPS.length - 1 && <Icon name="arrow" className="dictionary-how__arrow" />}
              </li>
            ))}
          </ol>
        </section>
      ) : (
        <section className="dictionary-words" aria-label="Your words">
          <div className="dictionary-words__head">
            <h2 className="dictionary-words__title">Your words</h2>
            <span className="dictionary-words__count">{wordCountText(entries.length)}</span>
            <div className="dictionary-sort" role="group" aria-label="Sort">
              <SlidingIndicator activityKey={sort} glass className="nav-indicator" />
              {(["newest", "az"] as const).map((option) => (
                <button
                  key={option}
                  type="button"
                  className={sort === option ? "nav-item active" : "nav-item"}
                  aria-pressed={sort === option}
                  onClick={() => setSort(option)}
                >
                  {option === "newest" ? "Newest" : "A–Z"}
                </button>
              ))}
            </div>
            {searchOpen ? (
              <div className="dictionary-search">
                <input
                  autoFocus
                  className="dictionary-search__input"
                  placeholder="Find a word"
                  aria-label="Search dictionary"
                  value={search}
                  onChange={(event) => setSearch(event.target.value)}
                  onBlur={() => {
                    if (!search.trim()) closeSearch();
                  }}
                  onKeyDown={(event) => {
                    if (event.key === "Escape") closeSearch();
                  }}
                />
                <button
                  type="button"
                  className="dictionary-icon-button"
                  aria-label="Close search"
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={closeSearch}
                >
                  <Icon name="close" />
                </button>
              </div>
            ) : (
              <button
                type="button"
                className="dictionary-icon-button"
                aria-label="Search dictionary"
                title="Search"
                onClick={() => setSearchOpen(true)}
              >
                <Icon name="search" />
              </button>
            )}
            {canSync && <SyncButton syncing={isSyncing} onRefresh={onRefresh} />}
          </div>
          {shown.length === 0 ? (
            <p className="dictionary-words__none">{NO_MATCH_TEXT}</p>
          ) : (
            <ul className="dictionary-rows">
              {shown.map((entry) =>
                edited?.id === entry.id ? (
                  <RowEditor
                    key={entry.id}
                    edited={edited}
                    onChange={setEdited}
                    onSave={commitEdit}
                    onCancel={() => setEdited(null)}
                  />
                ) : (
                  <EntryRow
                    key={entry.id}
                    entry={entry}
                    justAdded={justAdded !== null && justAdded === entry.word}
                    onEdit={(focus) => openEditor(entry, focus)}
                    onDelete={() => remove(entry)}
                  />
                ),
              )}
            </ul>
          )}
        </section>
      )}
    </section>
  );
}

function EntryRow({
  entry,
  justAdded,
  onEdit,
  onDelete,
}: {
  entry: DictionaryEntry;
  justAdded: boolean;
  onEdit: (focus: EditedRow["focus"]) => void;
  onDelete: () => void;
}) {
  const forms = spokenForms(entry.spokenAs);
  return (
    <li className="dictionary-row" data-just-added={justAdded ? "true" : undefined}>
      <button
        type="button"
        className="dictionary-row__word"
        title="Edit"
        onClick={() => onEdit("word")}
      >
        {entry.word}
      </button>
      <span className="dictionary-row__spoken">
        {justAdded ? (
          <span className="dictionary-row__added">
            <Icon name="check" className="dictionary-row__check" />
            Added. Sondrel writes {entry.word} from now on.
          </span>
        ) : forms.length > 0 ? (
          <>sounds like {forms.map((form) => `“${form}”`).join(", ")}</>
        ) : (
          <button
            type="button"
            className="dictionary-row__add-spoken"
            onClick={() => onEdit("spoken")}
          >
            + Add how it sounds
          </button>
        )}
      </span>
      <span className="dictionary-row__actions">
        <button
          type="button"
          className="dictionary-icon-button"
          aria-label={`Edit ${entry.word}`}
          title="Edit"
          onClick={() => onEdit("word")}
        >
          <Icon name="pencil" />
        </button>
        <button
          type="button"
          className="dictionary-icon-button"
          aria-label={`Delete ${entry.word}`}
          title="Delete word"
          onClick={onDelete}
        >
          <Icon name="trash" />
        </button>
      </span>
      <span className="dictionary-row__date">
        {justAdded ? "Just now" : rowDate(entry.updatedAt)}
      </span>
    </li>
  );
}

function RowEditor({
  edited,
  onChange,
  onSave,
  onCancel,
}: {
  edited: EditedRow;
  onChange: (row: EditedRow) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  const keys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      onSave();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    }
  };
  return (
    <li className="dictionary-row dictionary-row--editing">
      <label className="dictionary-editor__field">
        <span>Word</span>
        <input
          className="dictionary-input"
          autoFocus={edited.focus === "word"}
          maxLength={MAX_WORD_LENGTH}
          value={edited.word}
          onChange={(event) => onChange({ ...edited, word: event.target.value })}
          onKeyDown={keys}
        />
      </label>
      <label className="dictionary-editor__field">
        <span>Sounds like</span>
        <input
          className="dictionary-input"
          autoFocus={edited.focus === "spoken"}
          placeholder="Sounds like, comma separated (optional)"
          maxLength={MAX_SPOKEN_LENGTH}
          value={edited.spoken}
          onChange={(event) => onChange({ ...edited, spoken: event.target.value })}
          onKeyDown={keys}
        />
      </label>
      <button type="button" className="main-button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="main-button" disabled={!edited.word.trim()} onClick={onSave}>
        Save
      </button>
    </li>
  );
}
