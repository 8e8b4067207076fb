// Hotkey texts as the settings hold them ("Control+Alt+Space"): the tokens a key press records,
// which sets of tokens the core can bind, the key caps, and the in-window match of a key event.
import type { HotkeyRole } from "../../../foundation/core/dictation";

export interface KeyPress {
  key: string;
  code?: string;
  location?: number;
  repeat?: boolean;
}

const LEFT = 1;
const RIGHT = 2;
const NO_BREAK_SPACE = "\u00a0";

// Web views name the Super key "Meta", and some versions "OS" or "Super".
const MODIFIER_TOKENS: Record<string, string> = {
  Meta: "Command",
  OS: "Command",
  Super: "Command",
  Alt: "Option",
  Control: "Control",
  Shift: "Shift",
};

export const isSpaceKey = (event: KeyPress) =>
  event.code === "Space" || event.key === " " || event.key === NO_BREAK_SPACE;

// The token one key-down event records.
export function captureToken(event: KeyPress): string {
  const modifier = MODIFIER_TOKENS[event.key];
  if (modifier) {
    const side = event.location === LEFT ? "Left" : event.location === RIGHT ? "Right" : "";
    return modifier + side;
  }
  if (isSpaceKey(event)) return "Space";
  if (event.key === "CapsLock" || event.key === "Fn") return event.key;
  if ([...event.key].length === 1) return event.key.toUpperCase();
  return event.key;
}

// Before every other token, in this order; the rest follow in locale order.
export const TOKEN_ORDER = [
  "ControlLeft",
  "ControlRight",
  "Control",
  "OptionLeft",
  "OptionRight",
  "Option",
  "ShiftLeft",
  "ShiftRight",
  "Shift",
  "CommandLeft",
  "CommandRight",
  "Command",
  "Fn",
  "CapsLock",
];

export function orderTokens(tokens: Iterable<string>): string[] {
  const all = [...tokens];
  const fixed = TOKEN_ORDER.filter((token) => all.includes(token));
  const rest = all
    .filter((token) => !TOKEN_ORDER.includes(token))
    .sort((a, b) => a.localeCompare(b));
  return [...fixed, ...rest];
}

export const isModifierToken = (token: string) => TOKEN_ORDER.includes(token);

// The keys the core's shortcut grammar reads by their browser key values: named keys, letters,
// digits, the punctuation of a US layout and what Shift gives on it, F1 to F24. "+" is the
// separator itself and never a key.
const NAMED_KEYS = new Set([
  "Space",
  "Enter",
  "Tab",
  "Escape",
  "Backspace",
  "Delete",
  "Insert",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "ArrowLeft",
  "ArrowUp",
  "ArrowRight",
  "ArrowDown",
  "Pause",
  "PrintScreen",
  "ContextMenu",
  "ScrollLock",
]);
const US_CHARACTERS = /^[A-Z0-9,./;'[\]\\\-=`!@#$%^&*()_{}|:"<>?~]$/;

export function isBindableKey(token: string): boolean {
  if (NAMED_KEYS.has(token) || US_CHARACTERS.test(token)) return true;
  const f = /^F([1-9][0-9]?)$/.exec(token);
  return f !== null && Number(f[1]) <= 24;
}

// The token that keeps a set from being bound: an unknown key, a second key, or a key beside
// Fn or Caps Lock (the core binds those two only as modifier-only hotkeys). Null when the core
// binds the set as it stands.
export function unbindableToken(tokens: readonly string[]): string | null {
  const keys = tokens.filter((token) => !isModifierToken(token));
  const unknown = keys.find((token) => !isBindableKey(token));
  if (unknown !== undefined) return unknown;
  if (keys.length > 1) return keys[1];
  if (keys.length === 1 && (tokens.includes("Fn") || tokens.includes("CapsLock"))) return keys[0];
  return null;
}

const DISPLAY_NAMES: Record<string, string> = {
  Command: "Super",
  CommandLeft: "L Super",
  CommandRight: "R Super",
  Option: "Alt",
  OptionLeft: "L Alt",
  OptionRight: "R Alt",
  Control: "Ctrl",
  ControlLeft: "L Ctrl",
  ControlRight: "R Ctrl",
  Shift: "Shift",
  ShiftLeft: "L Shift",
  ShiftRight: "R Shift",
  CapsLock: "Caps Lock",
  Fn: "Fn",
};

// The Super key carries the Windows logo on Windows keyboards.
export function keyCapName(token: string, platform: string): string {
  const name = DISPLAY_NAMES[token] ?? token;
  return platform === "windows" ? name.replace("Super", "Win") : name;
}

export const hotkeyTokens = (text: string) =>
  text
    .split("+")
    .map((token) => token.trim())
    .filter(Boolean);

const MODIFIER_ALIASES: Record<string, "control" | "alt" | "shift" | "meta"> = {};
for (const [kind, aliases] of [
  ["control", "control ctrl controlleft leftcontrol ctrlleft controlright rightcontrol ctrlright"],
  ["alt", "alt option altleft optionleft leftoption altright optionright rightoption"],
  ["shift", "shift shiftleft leftshift shiftright rightshift"],
  [
    "meta",
    "command meta super commandleft leftcommand metaleft commandright rightcommand metaright",
  ],
] as const) {
  for (const alias of aliases.split(" ")) MODIFIER_ALIASES[alias] = kind;
}

export interface KeyEventLike extends KeyPress {
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// Whether a key event is the hotkey: exactly its modifiers and its one key. Modifier-only
// hotkeys never match here; the core watches those itself.
export function matchesHotkey(text: string, event: KeyEventLike): boolean {
  const tokens = text
    .split("+")
    .map((token) => token.trim().toLowerCase())
    .filter(Boolean);
  const required = new Set<string>();
  const keys: string[] = [];
  for (const token of tokens) {
    const modifier = MODIFIER_ALIASES[token];
    if (modifier) required.add(modifier);
    else keys.push(token);
  }
  if (keys.length !== 1) return false;
  const flags: [string, boolean][] = [
    ["control", event.ctrlKey],
    ["alt", event.altKey],
    ["shift", event.shiftKey],
    ["meta", event.metaKey],
  ];
  if (flags.some(([name, down]) => required.has(name) !== down)) return false;
  const name = isSpaceKey(event) ? "space" : event.key.toLowerCase();
  return name === keys[0];
}

// Only Windows is named on Windows; elsewhere the same meaning, with the Super key's name.
export function fnAlert(platform: string): string {
  return platform === "windows"
    ? "Fn is handled by keyboard firmware and is not exposed reliably to Windows. Choose Win, Alt, Ctrl, Shift, Caps Lock, or another key."
    : "Fn is handled by keyboard firmware and is not exposed reliably to the system. Choose Super, Alt, Ctrl, Shift, Caps Lock, or another key.";
}

export const unusableKeyAlert = (key: string) =>
  `“${key}” can’t be used in a shortcut. Choose a letter, a number, a function key, Space or another key.`;

export const CAPTURE_FINISH_MS = 600;
export const CAPTURE_MAX_TOKENS = 4;

export interface CaptureOptions {
  write: (role: HotkeyRole, text: string) => void;
  alert: (message: string) => void;
  // Told whenever the captured role changes (null once the capture ends).
  changed: (role: HotkeyRole | null, tokens: readonly string[]) => void;
  fnAllowed?: boolean;
  platform?: string;
}

// One capture at a time: the role, the tokens so far and the finish timer.
export class HotkeyCapture {
  private role: HotkeyRole | null = null;
  private tokens: string[] = [];
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private options: CaptureOptions) {}

  configure(changes: Partial<CaptureOptions>) {
    this.options = { ...this.options, ...changes };
  }

  get capturing(): HotkeyRole | null {
    return this.role;
  }

  start(role: HotkeyRole) {
    this.stopTimer();
    this.role = role;
    this.tokens = [];
    this.options.changed(role, []);
  }

  // Ends the capture without writing anything.
  cancel() {
    if (this.role === null) return;
    this.stopTimer();
    this.role = null;
    this.tokens = [];
    this.options.changed(null, []);
  }

  keyDown(event: KeyPress) {
    if (this.role === null) return;
    const token = captureToken(event);
    // A global grab of bare Escape would take it from every application.
    if (token === "Escape" && this.tokens.length === 0) {
      this.cancel();
      return;
    }
    if (token === "Fn" && !this.options.fnAllowed) {
      this.cancel();
      this.options.alert(fnAlert(this.options.platform ?? "windows"));
      return;
    }
    if (!this.tokens.includes(token) && this.tokens.length < CAPTURE_MAX_TOKENS) {
      const refused = unbindableToken([...this.tokens, token]);
      if (refused !== null) {
        this.cancel();
        this.options.alert(unusableKeyAlert(refused));
        return;
      }
      this.tokens = [...this.tokens, token];
      this.options.changed(this.role, this.tokens);
    }
    if (this.tokens.length >= CAPTURE_MAX_TOKENS) {
      this.finish();
      return;
    }
    this.stopTimer();
    this.timer = setTimeout(() => this.finish(), CAPTURE_FINISH_MS);
  }

  keyUp() {
    if (this.role === null || this.tokens.length === 0) return;
    this.finish();
  }

  private finish() {
    const role = this.role;
    const tokens = this.tokens;
    this.cancel();
    if (role !== null && tokens.length > 0) this.options.write(role, orderTokens(tokens).join("+"));
  }

  private stopTimer() {
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}

export const FORWARDED_ORDER: HotkeyRole[] = ["translate", "command", "dictation"];

export interface ForwarderOptions {
  hotkeys: Record<HotkeyRole, string>;
  send: (role: HotkeyRole, pressed: boolean) => Promise<unknown>;
  target?: Window;
}

// Presses a role's hotkey that reaches the focused main window, and releases it at the next
// key-up, on blur and when removed. Returns the removal.
export function forwardFocusedHotkeys({ hotkeys, send, target = window }: ForwarderOptions) {
  let held: HotkeyRole | null = null;
  const release = () => {
    if (held === null) return;
    const role = held;
    held = null;
    send(role, false).catch(() => console.warn("focused hotkey release failed"));
  };
  const onDown = (event: KeyboardEvent) => {
    if (event.repeat || held !== null) return;
    const role = FORWARDED_ORDER.find((r) => matchesHotkey(hotkeys[r], event));
    if (role === undefined) return;
    event.preventDefault();
    held = role;
    send(role, true).catch(() => console.warn("focused hotkey press failed"));
  };
  const onUp = (event: KeyboardEvent) => {
    if (held === null) return;
    event.preventDefault();
    release();
  };
  target.addEventListener("keydown", onDown);
  target.addEventListener("keyup", onUp);
  target.addEventListener("blur", release);
  return () => {
    target.removeEventListener("keydown", onDown);
    target.removeEventListener("keyup", onUp);
    target.removeEventListener("blur", release);
    release();
  };
}

// Resetting dictation or the Assistant ends a capture in progress; resetting translate does not.
export const resetEndsCapture = (role: HotkeyRole) => role !== "translate";
