// A button that picks one filter value from a short list of tags. The list opens under the
// button, right edges aligned and kept inside the window, with the focus on the selected option.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { createPortal } from "react-dom";

import { Icon } from "./Icon";
import "./workspace.css";

export interface TagFilterOption {
  value: string;
  label: string;
  count?: number;
  color?: string;
}

export interface TagFilterMenuProps {
  value: string;
  options: readonly TagFilterOption[];
  onChange: (value: string) => void;
  label?: string;
}

export const FILTER_MENU_WIDTH = 220;

// Left edge of the list for a button whose right edge is at buttonRight.
export const filterMenuLeft = (buttonRight: number, windowWidth: number) =>
  Math.max(8, Math.min(buttonRight - FILTER_MENU_WIDTH, windowWidth - FILTER_MENU_WIDTH - 8));

export function TagFilterMenu({
  value,
  options,
  onChange,
  label = "Filter by tag",
}: TagFilterMenuProps) {
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listId = useId();
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const selectedIndex = Math.max(
    0,
    options.findIndex((option) => option.value === value),
  );
  const selected = options[selectedIndex] as TagFilterOption | undefined;
  const open = place !== null;

  const openMenu = () => {
    const box = button.current?.getBoundingClientRect();
    if (!box) return;
    setPlace({ left: filterMenuLeft(box.right, window.innerWidth), top: box.bottom + 6 });
  };
  const close = (focusButton: boolean) => {
    setPlace(null);
    if (focusButton) button.current?.focus();
  };
  const pick = (option: TagFilterOption) => {
    close(true);
    if (option.value !== value) onChange(option.value);
  };

  useLayoutEffect(() => {
    if (!open) return;
    list.current?.querySelectorAll<HTMLElement>("[role=option]")[selectedIndex]?.focus();
    // Only on opening: the focus then moves with the keys.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) setPlace(null);
    };
    const dismiss = () => setPlace(null);
    document.addEventListener("mousedown", outside, true);
    window.addEventListener("blur", dismiss);
    window.addEventListener("resize", dismiss);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      window.removeEventListener("blur", dismiss);
      window.removeEventListener("resize", dismiss);
    };
  }, [open]);

  const onListKey = (event: ReactKeyboardEvent) => {
    const items = [...(list.current?.querySelectorAll<HTMLElement>("[role=option]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => items[(to + items.length) % items.length]?.focus();
    switch (event.key) {
      case "ArrowDown":
        move(at + 1);
        break;
      case "ArrowUp":
        move(at < 0 ? items.length - 1 : at - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(items.length - 1);
        break;
      case "Enter":
      case " ":
        if (at >= 0) pick(options[at]);
        break;
      case "Escape":
      case "Tab":
        close(true);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="ws-filter"
        title={label}
        aria-label={selected ? `${label}: ${selected.label}` : label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => (open ? close(false) : openMenu())}
      >
        {selected?.color && (
          <span className="ws-filter__dot" style={{ background: selected.color }} />
        )}
        <span className="ws-filter__label">{selected?.label ?? label}</span>
        <svg className="ws-filter__caret" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3 4.5 6 7.5 9 4.5" />
        </svg>
      </button>
      {place &&
        createPortal(
          <div
            ref={list}
            id={listId}
            className="ws-filter-menu"
            role="listbox"
            aria-label={label}
            style={{ left: place.left, top: place.top, width: FILTER_MENU_WIDTH }}
            onKeyDown={onListKey}
          >
            {options.map((option, index) => (
              <div
                key={option.value}
                role="option"
                tabIndex={-1}
                aria-selected={index === selectedIndex}
                className="ws-filter-menu__option"
                onClick={() => pick(option)}
              >
                <span
                  className={option.color ? "ws-filter__dot" : "ws-filter__dot is-hollow"}
                  style={option.color ? { background: option.color } : undefined}
                />
                <span className="ws-filter-menu__label">{option.label}</span>
                {option.count !== undefined && (
                  <span className="ws-filter-menu__count">{option.count}</span>
                )}
                <span className="ws-filter-menu__tick">
                  {index === selectedIndex && <Icon name="check" />}
                </span>
              </div>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
