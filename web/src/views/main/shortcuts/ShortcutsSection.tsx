// The Shortcuts section: the three role hotkeys as key caps with their reset and change
// buttons, and "Act on selected text". The capture itself belongs to the main window.
import { useEffect, useId, useRef } from "react";

import type { HotkeyRole } from "../../../foundation/core/dictation";
import { isWindowsLike } from "../../../foundation/platform";
import { Section } from "../../../foundation/ui/Section";
import { SettingRow } from "../../../foundation/ui/SettingRow";
import { DialogSwitchRow } from "../settings/SettingsSections";
import { hotkeyTokens, keyCapName } from "./hotkeyText";

export const HOTKEY_ROLES: {
  role: HotkeyRole;
  settingKey: "hotkey" | "commandHotkey" | "translateHotkey";
  label: string;
  description: string;
  name: string;
}[] = [
  {
    role: "dictation",
    settingKey: "hotkey",
    label: "Dictation",
    description: "Hold to type what you say in the active app.",
    name: "dictation",
  },
  {
    role: "command",
    settingKey: "commandHotkey",
    label: "Assistant",
    description: "Ask a question, or select text and say how to rewrite it.",
    name: "Assistant",
  },
  {
    role: "translate",
    settingKey: "translateHotkey",
    label: "Translate",
    description: "Speak in any language. Sondrel inserts it in the language you choose below.",
    name: "translate",
  },
];

export function selectedTextTooltip(platform: string): string {
  const copy = isWindowsLike(platform) ? "Ctrl+C" : "Cmd+C";
  return `When on, holding the dictation hotkey while text is selected copies that text (${copy}) and may route the session through AI powered actions instead of plain dictation.

When off (default), the dictation hotkey is always plain dictation with no copy step on press. Use the Command hotkey for AI rewrites or answers on a selection.`;
}

export interface ShortcutsSectionProps {
  platform: string;
  hotkeys: Record<HotkeyRole, string>;
  defaults: Record<HotkeyRole, string>;
  capturing: HotkeyRole | null;
  alert: string | null;
  promotesWithSelection: boolean;
  onChange: (role: HotkeyRole) => void;
  onReset: (role: HotkeyRole) => void;
  onPromotesWithSelection: (on: boolean) => void;
}

function Glyph({ d }: { d: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={16}
      height={16}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}

const PENCIL = "M4 20l1-4L15.5 5.5a2.1 2.1 0 0 1 3 3L8 19zM13.5 7.5l3 3";
const CLOSE = "M6 6l12 12M18 6 6 18";
const UNDO = "M9 14 4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11";

export function ShortcutsSection(props: ShortcutsSectionProps) {
  const alertBox = useRef<HTMLDivElement>(null);
  // The alert sits above the rows; a narrow window may have scrolled it away.
  useEffect(() => {
    if (props.alert) alertBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [props.alert]);
  const row = (role: (typeof HOTKEY_ROLES)[number]) => (
    <HotkeyRow key={role.role} {...role} {...props} />
  );
  return (
    <>
      {props.alert && (
        <div ref={alertBox} className="sd-alert" role="alert">
          {props.alert}
        </div>
      )}
      <Section title="Keyboard shortcuts" subtitle="Dictate, ask the Assistant, or translate">
        {row(HOTKEY_ROLES[0])}
        <DialogSwitchRow
          title="Act on selected text"
          description="Off by default. When on, holding the dictation shortcut with text selected can run AI actions on that selection instead of plain dictation."
          tooltip={selectedTextTooltip(props.platform)}
          checked={props.promotesWithSelection}
          onChange={() => props.onPromotesWithSelection(!props.promotesWithSelection)}
        />
        {row(HOTKEY_ROLES[1])}
        {row(HOTKEY_ROLES[2])}
      </Section>
    </>
  );
}

function HotkeyRow({
  role,
  label,
  description,
  name,
  platform,
  hotkeys,
  defaults,
  capturing,
  onChange,
  onReset,
}: (typeof HOTKEY_ROLES)[number] & ShortcutsSectionProps) {
  const titleId = useId();
  const listening = capturing === role;
  const value = hotkeys[role];
  return (
    <SettingRow
      look="dialog"
      title={label}
      titleId={titleId}
      description={description}
      control={
        <>
          {listening ? (
            <span className="sd-listening" role="status">
              Listening (up to 3 keys)…
            </span>
          ) : (
            <span className="sd-keys" aria-label={`${label} shortcut`} role="group">
              {hotkeyTokens(value).map((token, i) => (
                <kbd key={i} className="sd-key">
                  {keyCapName(token, platform)}
                </kbd>
              ))}
            </span>
          )}
          {!listening && value !== defaults[role] && (
            <button
              type="button"
              className="sd-icon-button"
              title="Reset to default"
              aria-label={`Reset ${name} shortcut to default`}
              onClick={() => onReset(role)}
            >
              <Glyph d={UNDO} />
            </button>
          )}
          <button
            type="button"
            className="sd-icon-button"
            title={listening ? "Cancel" : "Change shortcut"}
            aria-label={listening ? `Cancel changing ${name} shortcut` : `Change ${name} shortcut`}
            onClick={() => onChange(role)}
          >
            <Glyph d={listening ? CLOSE : PENCIL} />
          </button>
        </>
      }
    />
  );
}
