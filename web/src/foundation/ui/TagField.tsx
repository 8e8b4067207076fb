// The tags of one item (a meeting, a note): coloured chips with a colour-and-remove menu, and a
// list to find, create or automatically pick a tag. The page owns the tags and the colours.
import {
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from "react";

import { type TagColorId, type TagCount, tagPalette } from "../textUtils";
import { Icon } from "./Icon";
import "./workspace.css";

export interface TagColor {
  id: TagColorId;
  hex: string;
}

export interface TagFieldProps {
  tags: readonly string[];
  // 1 keeps a single tag that a new one replaces; otherwise a tag past the maximum is not added.
  max?: number;
  vocabulary: readonly TagCount[];
  colorOf: (tag: string) => TagColor;
  onChange: (tags: string[]) => void;
  onSetColor: (tag: string, color: TagColorId) => void;
  // The page's automatic choice; none (or a failure) means it could not pick one.
  autoTag?: () => Promise<string | null | undefined>;
  autoTagUnavailable?: string | null;
}

export const TAG_NAME_LIMIT = 40;
const MATCH_LIMIT = 8;

export type TagOption =
  | { kind: "auto"; disabled: boolean; note: string }
  | { kind: "tag"; name: string; count: number }
  | { kind: "create"; name: string };

const lower = (text: string) => text.toLowerCase();

// The options of the tag list for a query.
export function tagOptions(
  query: string,
  tags: readonly string[],
  vocabulary: readonly TagCount[],
  auto: { offered: boolean; unavailable?: string | null },
): TagOption[] {
  const wanted = lower(query.trim());
  const onItem = new Set(tags.map((tag) => lower(tag.trim())));
  const options: TagOption[] = [];
  if (wanted === "" && auto.offered) {
    options.push({
      kind: "auto",
      disabled: Boolean(auto.unavailable),
      note: auto.unavailable || "Picks from what it says",
    });
  }
  let matches = 0;
  for (const entry of vocabulary) {
    if (matches === MATCH_LIMIT) break;
    const name = lower(entry.name.trim());
    if (onItem.has(name) || !name.includes(wanted)) continue;
    options.push({ kind: "tag", name: entry.name, count: entry.count });
    matches++;
  }
  const known = vocabulary.some((entry) => lower(entry.name.trim()) === wanted);
  if (wanted !== "" && !known && !onItem.has(wanted)) {
    options.push({ kind: "create", name: query.trim().slice(0, TAG_NAME_LIMIT) });
  }
  return options;
}

// The item's tags after taking a name, or null when nothing changes.
export function tagsAfterTaking(tags: readonly string[], name: string, max?: number) {
  const taken = name.trim();
  if (taken === "" || tags.some((tag) => lower(tag.trim()) === lower(taken))) return null;
  if (max === 1) return [taken];
  if (max !== undefined && max > 0 && tags.length >= max) return null;
  return [...tags, taken];
}

const tint = (hex: string) => ({ "--ws-tag": hex }) as CSSProperties;

type Status = "finding" | "failed" | null;

export function TagField({
  tags,
  max,
  vocabulary,
  colorOf,
  onChange,
  onSetColor,
  autoTag,
  autoTagUnavailable,
}: TagFieldProps) {
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const listId = useId();
  const [listOpen, setListOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [status, setStatus] = useState<Status>(null);
  const chips = useRef(new Map<string, HTMLButtonElement>());
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  // An automatic tag arrives later: it joins the tags the item has by then.
  const currentTags = useRef(tags);
  useEffect(() => {
    currentTags.current = tags;
  });

  const options = listOpen
    ? tagOptions(query, tags, vocabulary, {
        offered: Boolean(autoTag),
        unavailable: autoTagUnavailable,
      })
    : [];
  const single = max === 1;

  const openList = () => {
    setMenuFor(null);
    setQuery("");
    setActive(0);
    setStatus(null);
    setListOpen(true);
  };
  const closeList = (focusOpener: boolean) => {
    setListOpen(false);
    setQuery("");
    if (focusOpener) opener.current?.focus();
  };

  const take = (name: string) => {
    closeList(true);
    const next = tagsAfterTaking(tags, name, max);
    if (next) onChange(next);
  };

  const autoAssign = async () => {
    if (!autoTag) return;
    closeList(true);
    setStatus("finding");
    let name: string | null | undefined;
    try {
      name = await autoTag();
    } catch {
      name = null;
    }
    if (!alive.current) return;
    if (name && name.trim()) {
      setStatus(null);
      const next = tagsAfterTaking(currentTags.current, name, max);
      if (next) onChange(next);
    } else setStatus("failed");
  };

  const choose = (option: TagOption) => {
    if (option.kind === "auto") {
      if (!option.disabled) void autoAssign();
    } else take(option.name);
  };

  useLayoutEffect(() => {
    if (listOpen) input.current?.focus();
  }, [listOpen]);

  // A press anywhere else closes the list and the chip menu.
  useEffect(() => {
    if (!listOpen && menuFor === null) return;
    const outside = (event: MouseEvent) => {
      if (root.current?.contains(event.target as Node)) return;
      setListOpen(false);
      setQuery("");
      setMenuFor(null);
    };
    document.addEventListener("mousedown", outside, true);
    return () => document.removeEventListener("mousedown", outside, true);
  }, [listOpen, menuFor]);

  const onInputKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case "ArrowDown":
        setActive((at) => Math.min(at + 1, options.length - 1));
        break;
      case "ArrowUp":
        setActive((at) => Math.max(at - 1, 0));
        break;
      case "Enter":
        if (options[active]) choose(options[active]);
        break;
      case "Escape":
        closeList(true);
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const optionId = (index: number) => `${listId}-option-${index}`;
  const hasVocabulary = vocabulary.length > 0;

  return (
    <div ref={root} className="ws-tags">
      {tags.map((tag) => {
        const color = colorOf(tag);
        return (
          <span key={tag} className="ws-tags__chip-wrap">
            <button
              ref={(element) => {
                if (element) chips.current.set(tag, element);
                else chips.current.delete(tag);
              }}
              type="button"
              className="ws-tag-chip"
              style={tint(color.hex)}
              title="Change color or remove"
              aria-haspopup="dialog"
              aria-expanded={menuFor === tag}
              onClick={() => {
                setListOpen(false);
                setMenuFor((open) => (open === tag ? null : tag));
              }}
            >
              <span className="ws-tag-chip__dot" aria-hidden="true" />
              {tag}
            </button>
            {menuFor === tag && (
              <ChipMenu
                tag={tag}
                color={color.id}
                onColor={(id) => onSetColor(tag, id)}
                onRemove={() => {
                  setMenuFor(null);
                  onChange(tags.filter((other) => other !== tag));
                  opener.current?.focus();
                }}
                onClose={() => {
                  setMenuFor(null);
                  chips.current.get(tag)?.focus();
                }}
              />
            )}
          </span>
        );
      })}
      <button
        ref={opener}
        type="button"
        className={single && tags.length > 0 ? "ws-tags__add is-quiet" : "ws-tags__add"}
        aria-expanded={listOpen}
        aria-haspopup="listbox"
        onClick={() => (listOpen ? closeList(false) : openList())}
      >
        {single && tags.length > 0 ? (
          "Change"
        ) : (
          <>
            <Icon name="plus" />
            {tags.length > 0 ? "Tag" : "Add tag"}
          </>
        )}
      </button>
      {status && (
        <span className="ws-tags__status" role="status">
          {status === "finding" ? (
            <>
              <Icon name="sparkle" />
              Finding a tag…
            </>
          ) : (
            "Couldn’t pick a tag"
          )}
        </span>
      )}
      {listOpen && (
        <div className="ws-tag-list">
          <input
            ref={input}
            className="ws-tag-list__input"
            role="combobox"
            aria-label="Tag name"
            aria-expanded={options.length > 0}
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={options[active] ? optionId(active) : undefined}
            maxLength={TAG_NAME_LIMIT}
            placeholder={hasVocabulary ? "Find or create a tag" : "Name a new tag"}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setActive(0);
            }}
            onKeyDown={onInputKey}
          />
          {options.length === 0 ? (
            <p className="ws-tag-list__empty">Type to create a tag.</p>
          ) : (
            <div id={listId} role="listbox" aria-label="Tags" className="ws-tag-list__options">
              {options.map((option, index) => (
                <div
                  key={option.kind === "tag" ? `tag:${option.name}` : option.kind}
                  id={optionId(index)}
                  role="option"
                  aria-selected={index === active}
                  aria-disabled={option.kind === "auto" && option.disabled ? true : undefined}
                  title={option.kind === "auto" && option.disabled ? option.note : undefined}
                  className={`ws-tag-list__option is-${option.kind}`}
                  data-active={index === active ? "true" : undefined}
                  onMouseEnter={() => setActive(index)}
                  // The focus stays in the input, so typing and the keys go on working.
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => choose(option)}
                >
                  <OptionBody option={option} colorOf={colorOf} />
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function OptionBody({
  option,
  colorOf,
}: {
  option: TagOption;
  colorOf: (tag: string) => TagColor;
}) {
  switch (option.kind) {
    case "auto":
      return (
        <>
          <Icon name="sparkle" className="ws-tag-list__icon" />
          <span className="ws-tag-list__text">
            Auto-assign
            <small>{option.note}</small>
          </span>
        </>
      );
    case "tag":
      return (
        <>
          <span
            className="ws-tag-list__dot"
            style={{ background: colorOf(option.name).hex }}
            aria-hidden="true"
          />
          <span className="ws-tag-list__text">{option.name}</span>
          <span className="ws-tag-list__count">{option.count}</span>
        </>
      );
    case "create":
      return (
        <>
          <Icon name="plus" className="ws-tag-list__icon" />
          <span className="ws-tag-list__text">Create “{option.name}”</span>
        </>
      );
  }
}

const NEXT_KEYS: Record<string, number> = {
  ArrowRight: 1,
  ArrowDown: 1,
  ArrowLeft: -1,
  ArrowUp: -1,
};

function ChipMenu({
  tag,
  color,
  onColor,
  onRemove,
  onClose,
}: {
  tag: string;
  color: TagColorId;
  onColor: (id: TagColorId) => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const current = Math.max(
    0,
    tagPalette.findIndex((entry) => entry.id === color),
  );

  useLayoutEffect(() => {
    menu.current?.querySelector<HTMLElement>("[role=radio][tabindex='0']")?.focus();
  }, []);

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    const step = NEXT_KEYS[event.key];
    if (!step || !(event.target as HTMLElement).matches("[role=radio]")) return;
    event.preventDefault();
    const next = (current + step + tagPalette.length) % tagPalette.length;
    onColor(tagPalette[next].id);
    menu.current?.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
  };

  return (
    <div
      ref={menu}
      className="ws-tag-menu"
      role="dialog"
      aria-label={`Tag ${tag}`}
      onKeyDown={onKeyDown}
    >
      <div className="ws-tag-menu__swatches" role="radiogroup" aria-label="Tag color">
        {tagPalette.map((entry, index) => (
          <button
            key={entry.id}
            type="button"
            role="radio"
            aria-checked={index === current}
            aria-label={entry.label}
            title={entry.label}
            tabIndex={index === current ? 0 : -1}
            className="ws-tag-menu__swatch"
            style={{ background: entry.hex }}
            onClick={() => onColor(entry.id)}
          >
            {index === current && <Icon name="check" />}
          </button>
        ))}
      </div>
      <p className="ws-tag-menu__note">Color applies to this tag everywhere.</p>
      <button type="button" className="ws-tag-menu__remove" onClick={onRemove}>
        <Icon name="close" />
        Remove tag
      </button>
    </div>
  );
}
