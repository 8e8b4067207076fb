// The Cues page: short spoken phrases and the text Sondrel types for them. The list and the
// draft belong to the main window, so an unsaved edit survives a page switch.
import {
  type KeyboardEvent,
  type ReactNode,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";

import { Icon } from "../../foundation/ui/Icon";
import { PageHeader, pageHues } from "../../foundation/ui/PageTitle";
import {
  type Cue,
  type CueDraft,
  type CueIcon,
  MAX_TRIGGER_LENGTH,
  SEARCH_THRESHOLD,
  STARTER_CUES,
  canSave,
  cueIcon,
  mayLeaveDraft,
  visibleCues,
} from "./cuesModel";
import "./cues.css";

export const SAVE_FAILED_TEXT =
  "Couldn't save this cue. Your changes are still here. Please try again.";
export const DELETE_FAILED_TEXT = "Couldn't delete this cue. Please try again.";
export const NO_MATCH_TEXT = "No matching cues. Try another search.";
export const TEXT_AREA_MAX_PX = 240;

export interface CuesPageProps {
  snippets: readonly Cue[];
  draft: CueDraft | null;
  isSyncing: boolean;
  canSync: boolean;
  onDraftChange: (draft: CueDraft | null) => void;
  onSave: (draft: CueDraft) => Promise<string>;
  onDelete: (id: string) => Promise<void>;
  onRefresh: () => void;
  confirm?: (message: string) => boolean;
}

const GLYPHS: Record<CueIcon, ReactNode> = {
  house: <path d="M4 11l8-7 8 7v9h-5v-6H9v6H4z" />,
  envelope: (
    <>
      <rect x="3" y="6" width="18" height="12" rx="2" />
      <path d="M3 7l9 6 9-6" />
    </>
  ),
  clock: (
    <>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 8v4l3 2" />
    </>
  ),
  wifi: <path d="M3 9a13 13 0 0118 0M6 12.5a8.5 8.5 0 0112 0M9 16a4 4 0 016 0M12 19.5h0" />,
  microphone: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5 11a7 7 0 0014 0M12 18v3" />
    </>
  ),
};

function CueGlyph({ trigger }: { trigger: string }) {
  const icon = cueIcon(trigger);
  return (
    <svg className="cue-glyph" data-icon={icon} viewBox="0 0 24 24" aria-hidden="true">
      {GLYPHS[icon]}
    </svg>
  );
}

// One formatter for every row: making one per call costs more than the rest of a row's render.
const SHORT_DATE = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });

const editedDate = (iso: string) => {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : SHORT_DATE.format(date);
};

function LeadCard() {
  return (
    <section className="cues-lead">
      <div className="cues-lead__text">
        <h2 className="cues-lead__heading">
          Say a few words. <span className="cues-lead__accent">Get the whole thing.</span>
        </h2>
        <p>
          Save anything you’re tired of typing, like{" "}
          <strong>your address, email or Wi‑Fi password</strong>. Say its short name and Sondrel
          types the rest.
        </p>
        <p className="cues-lead__tip">
          <Icon name="sparkle" className="cues-lead__bulb" />
          <span>
            <strong>Tip:</strong> pick cues you wouldn’t say by accident. “my address” works better
            than just “address”.
          </span>
        </p>
      </div>
      <div className="cues-lead__art" aria-hidden="true">
        <span className="cues-chip">my address</span>
        <svg className="cues-lead__arrow" viewBox="0 0 40 40">
          <path d="M6 6 C 30 6, 34 20, 30 34 M24 28 L30 34 L35 27" />
        </svg>
        <div className="cues-browser">
          <div className="cues-browser__bar" />
          <div className="cues-browser__title">
            Shipping address <span>Step 2 of 3</span>
          </div>
          {[
            ["Full name", "Alex Morgan"],
            ["Address", "418 Hollis Street, Apt 3B"],
            ["City", "Brooklyn"],
            ["State and ZIP", "NY 11201"],
          ].map(([label, value]) => (
            <div
              key={label}
              className={label === "Address" ? "cues-field cues-field--focused" : "cues-field"}
            >
              <span>{label}</span>
              <span>
                {value}
                {label === "Address" && <span className="cues-field__caret" />}
              </span>
            </div>
          ))}
        </div>
      </div>
    </section>
  );
}

function Starters({ onPick }: { onPick: (starter: string) => void }) {
  const parts: ReactNode[] = [];
  STARTER_CUES.forEach((starter, i) => {
    if (i > 0) parts.push(i === STARTER_CUES.length - 1 ? " or " : ", ");
    parts.push(
      <button key={starter} type="button" className="cues-starter" onClick={() => onPick(starter)}>
        “{starter}”
      </button>,
    );
  });
  return <p className="cues-starters">Not sure where to start? Try {parts}.</p>;
}

export function CuesPage({
  snippets,
  draft,
  isSyncing,
  canSync,
  onDraftChange,
  onSave,
  onDelete,
  onRefresh,
  confirm = (message) => window.confirm(message),
}: CuesPageProps) {
  const [search, setSearch] = useState("");
  const [operation, setOperation] = useState<"save" | "delete" | null>(null);
  const busy = operation !== null;
  const [error, setError] = useState<string | null>(null);
  const addText = useRef<HTMLInputElement>(null);

  const shown = useMemo(() => visibleCues(snippets, search), [snippets, search]);
  const newDraft = draft && draft.id === null ? draft : null;
  const saveable = canSave(draft, snippets, busy);

  const switchDraft = (next: CueDraft | null): boolean => {
    if (!mayLeaveDraft(draft, snippets, busy, confirm)) return false;
    setError(null);
    onDraftChange(next);
    return true;
  };

  const typeInAdd = (field: "trigger" | "expansion", value: string) => {
    if (newDraft) onDraftChange({ ...newDraft, [field]: value });
    else switchDraft({ id: null, trigger: "", expansion: "", [field]: value });
  };

  const save = async () => {
    if (!draft || !canSave(draft, snippets, busy)) return;
    setOperation("save");
    setError(null);
    try {
      await onSave(draft);
      setSearch("");
    } catch {
      setError(SAVE_FAILED_TEXT);
    } finally {
      setOperation(null);
    }
  };

  const remove = async (cue: Cue) => {
    if (busy || !confirm(`Delete “${cue.trigger}”?`)) return;
    setOperation("delete");
    setError(null);
    try {
      await onDelete(cue.id);
    } catch {
      setError(DELETE_FAILED_TEXT);
    } finally {
      setOperation(null);
    }
  };

  const escapeDiscards = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      switchDraft(null);
    }
  };

  const errorLine = error && (
    <p className="cues-error" role="alert">
      {error}
    </p>
  );
  const editing = draft !== null && draft.id !== null;

  return (
    <section
      className="main-page cues-page"
      data-page="snippets"
      aria-label="Saved cues"
      aria-busy={busy || undefined}
    >
      <PageHeader
        title="Cues"
        count={snippets.length}
        icon={<Icon name="cues" />}
        hue={pageHues.apricot}
      />
      <LeadCard />
      <div className="cues-table">
        <div className="cues-table__head">
          <span className="cues-table__lane" />
          <span className="cues-table__trigger">When you say</span>
          <span className="cues-table__text">Sondrel types</span>
          <span className="cues-table__tools">
            {snippets.length > SEARCH_THRESHOLD && (
              <input
                className="cues-search"
                type="search"
                placeholder="Find a cue"
                aria-label="Search cues"
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
            )}
            {canSync && (
              <button
                type="button"
                className="cues-sync"
                aria-label="Sync latest cues"
                title="Sync latest cues"
                disabled={isSyncing || busy}
                data-busy={isSyncing ? "true" : undefined}
                onClick={onRefresh}
              >
                <Icon name="sync" />
              </button>
            )}
          </span>
        </div>
        <form
          className="cues-add"
          onSubmit={(event) => {
            event.preventDefault();
            if (newDraft) void save();
          }}
          onKeyDown={(event) => {
            if (newDraft) escapeDiscards(event);
          }}
        >
          <Icon name="plus" className="cues-table__lane cues-add__plus" />
          <input
            className="cues-input cues-table__trigger"
            placeholder="“my phone number”"
            aria-label="Spoken cue"
            maxLength={MAX_TRIGGER_LENGTH}
            disabled={busy}
            value={newDraft?.trigger ?? ""}
            onChange={(event) => typeInAdd("trigger", event.target.value)}
          />
          <input
            ref={addText}
            className="cues-input cues-table__text"
            placeholder="Your phone number"
            aria-label="Inserted text"
            disabled={busy}
            value={newDraft?.expansion ?? ""}
            onChange={(event) => typeInAdd("expansion", event.target.value)}
          />
          <span className="cues-table__tools">
            <button type="submit" className="cues-add__button" disabled={!newDraft || !saveable}>
              {operation === "save" && newDraft ? "Adding…" : "Add"}
            </button>
          </span>
        </form>
        {newDraft && errorLine}
        {snippets.length === 0 ? (
          <Starters
            onPick={(starter) => {
              const base = newDraft ?? { id: null, trigger: "", expansion: "" };
              const next = { ...base, trigger: starter };
              if (newDraft) onDraftChange(next);
              else if (!switchDraft(next)) return;
              addText.current?.focus();
            }}
          />
        ) : shown.length === 0 ? (
          <p className="cues-none">{NO_MATCH_TEXT}</p>
        ) : (
          <ul className="cues-rows">
            {shown.map((cue) =>
              editing && draft.id === cue.id ? (
                <EditRow
                  key={cue.id}
                  cue={cue}
                  draft={draft}
                  busy={busy}
                  saving={operation === "save"}
                  saveable={saveable}
                  error={errorLine || null}
                  onChange={onDraftChange}
                  onSave={() => void save()}
                  onCancel={() => switchDraft(null)}
                  onRemove={() => void remove(cue)}
                  onKeyDown={escapeDiscards}
                />
              ) : (
                <li key={cue.id} className="cue-row">
                  <button
                    type="button"
                    className="cue-row__open"
                    disabled={busy}
                    onClick={() =>
                      switchDraft({ id: cue.id, trigger: cue.trigger, expansion: cue.expansion })
                    }
                  >
                    <CueGlyph trigger={cue.trigger} />
                    <span className="cues-table__trigger cue-row__trigger">“{cue.trigger}”</span>
                    <span className="cues-table__text cue-row__text">{cue.expansion}</span>
                    <span className="cues-table__tools cue-row__edit">Edit</span>
                  </button>
                </li>
              ),
            )}
          </ul>
        )}
        {!draft && errorLine}
      </div>
    </section>
  );
}

function EditRow({
  cue,
  draft,
  busy,
  saving,
  saveable,
  error,
  onChange,
  onSave,
  onCancel,
  onRemove,
  onKeyDown,
}: {
  cue: Cue;
  draft: CueDraft;
  busy: boolean;
  saving: boolean;
  saveable: boolean;
  error: ReactNode;
  onChange: (draft: CueDraft) => void;
  onSave: () => void;
  onCancel: () => void;
  onRemove: () => void;
  onKeyDown: (event: KeyboardEvent) => void;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(TEXT_AREA_MAX_PX, element.scrollHeight + 2)}px`;
  }, [draft.expansion]);
  const edited = editedDate(cue.updatedAt);
  return (
    <li className="cue-row cue-row--open">
      <form
        className="cue-edit"
        onSubmit={(event) => {
          event.preventDefault();
          onSave();
        }}
        onKeyDown={onKeyDown}
      >
        <CueGlyph trigger={draft.trigger} />
        <input
          autoFocus
          className="cues-input cues-table__trigger"
          placeholder="my address"
          aria-label="Spoken cue"
          maxLength={MAX_TRIGGER_LENGTH}
          disabled={busy}
          value={draft.trigger}
          onChange={(event) => onChange({ ...draft, trigger: event.target.value })}
        />
        <textarea
          ref={area}
          rows={2}
          className="cues-input cues-textarea cues-table__text"
          placeholder="The full text Sondrel types for you."
          aria-label="Inserted text"
          disabled={busy}
          value={draft.expansion}
          onChange={(event) => onChange({ ...draft, expansion: event.target.value })}
        />
        {error}
        <div className="cue-edit__actions">
          <button type="submit" className="cues-add__button" disabled={!saveable}>
            {saving ? "Saving…" : "Save"}
          </button>
          <button type="button" className="main-button" disabled={busy} onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="main-button"
            aria-label={`Delete ${cue.trigger}`}
            disabled={busy}
            onClick={onRemove}
          >
            Remove
          </button>
          {edited && <span className="cue-edit__date">Edited {edited}</span>}
        </div>
      </form>
    </li>
  );
}
