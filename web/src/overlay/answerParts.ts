// The answer bubble's rules that need no page: the conversation handed to the core, the one-line
// summary, the hotkey caps, the source rows and their avatars, the popover's side, the heading
// sizes, and which addresses an answer may link to or load.
import type { ConversationTurn } from "../foundation/core/commandMode";
import type { AnswerTurn } from "./overlayModel";

export function conversationOf(turns: AnswerTurn[]): ConversationTurn[] {
  return turns.flatMap((turn): ConversationTurn[] => [
    ...(turn.userText !== "" ? [{ role: "user" as const, text: turn.userText }] : []),
    { role: "assistant", text: turn.assistant.text },
  ]);
}

export function newTurnId(now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `${now}-${tail}`;
}

const LINE_MARKER = /^(?:[#>*+-]|\d+[.)])\s*/;
const MARKDOWN_LINK = /!?\[([^\]]*)\]\([^)]*\)/g;

export function firstAnswerLine(text: string): string {
  for (const raw of text.split(/\r?\n/)) {
    let line = raw.trimStart();
    // Markers nest ("> - ## x"), so they come off one after another.
    for (let marker = LINE_MARKER.exec(line); marker; marker = LINE_MARKER.exec(line)) {
      line = line.slice(marker[0].length);
    }
    line = line
      .replace(MARKDOWN_LINK, "$1")
      .replace(/[*_`~]/g, "")
      .trim();
    if (line) return line;
  }
  return "";
}

const KEY_LABELS: Record<string, string> = {
  Command: "Win",
  CommandLeft: "L Win",
  CommandRight: "R Win",
  Option: "Alt",
  OptionLeft: "L Alt",
  OptionRight: "R Alt",
  CapsLock: "Caps Lock",
  Fn: "Fn",
  Control: "Ctrl",
  ControlLeft: "L Ctrl",
  ControlRight: "R Ctrl",
  Shift: "Shift",
  ShiftLeft: "L Shift",
  ShiftRight: "R Shift",
  Space: "Space",
};

// The same key under the name a Linux desktop gives it.
const LINUX_KEY_LABELS: Record<string, string> = {
  Command: "Super",
  CommandLeft: "L Super",
  CommandRight: "R Super",
};

export function hotkeyLabels(hotkey: string, platform: string): string[] {
  const labels = platform === "linux" ? { ...KEY_LABELS, ...LINUX_KEY_LABELS } : KEY_LABELS;
  return hotkey
    .split("+")
    .filter((part) => part !== "")
    .map((part) => (Object.hasOwn(labels, part) ? labels[part] : part));
}

export function siteName(host: string): string {
  const labels = host.split(".");
  if (labels.length < 2) return host;
  const n = labels.length;
  // "bbc.co.uk" is named by "bbc": a commercial label under a country label.
  if (n >= 3 && labels[n - 1].length === 2 && labels[n - 2].length <= 3) return labels[n - 3];
  return labels[n - 2];
}

export const SITE_COLORS = ["#7CC4FF", "#B59CFF", "#7BE0B5", "#FFB27A", "#FF8A8A", "#F2C46D"];

export function siteColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return SITE_COLORS[h % SITE_COLORS.length];
}

// The search provider's grounding links all go through this host; what they point at is only
// known from the title.
export const GROUNDING_REDIRECT_HOST = "vertexaisearch.cloud.google.com";

export interface SourceRow {
  url: string;
  host: string;
  title: string;
  detail: string | null;
}

const DOMAIN_NAME = /^[a-z0-9-]+(?:\.[a-z0-9-]+)+$/i;
const DETAIL_MAX = 48;
const DETAIL_CUT = 47;

const parseUrl = (text: string): URL | null => {
  try {
    return new URL(text);
  } catch {
    return null;
  }
};

const withoutWww = (host: string) => host.replace(/^www\./i, "");

function isRedirectHost(host: string): boolean {
  const h = host.toLowerCase();
  return h === GROUNDING_REDIRECT_HOST || h.endsWith(`.${GROUNDING_REDIRECT_HOST}`);
}

function sourceRow(url: string, title: string | null): SourceRow {
  const parsed = parseUrl(url);
  const host = parsed ? withoutWww(parsed.hostname) : url;
  if (parsed && isRedirectHost(parsed.hostname)) {
    const named = withoutWww((title ?? "").trim().toLowerCase());
    const shown = DOMAIN_NAME.test(named) ? named : host;
    return { url, host: shown, title: shown, detail: null };
  }
  const path = parsed ? parsed.pathname.replace(/\/$/, "") : "";
  let detail = host + path;
  if (detail.length > DETAIL_MAX) detail = `${detail.slice(0, DETAIL_CUT)}…`;
  return { url, host, title: (title ?? "").trim() || host, detail };
}

export function sourcesOf(turn: AnswerTurn): SourceRow[] {
  const { citations, sourceUrl } = turn.assistant;
  const given =
    citations.length > 0
      ? citations
      : sourceUrl
        ? [{ url: sourceUrl, title: null as string | null }]
        : [];
  const seen = new Set<string>();
  const rows: SourceRow[] = [];
  for (const citation of given) {
    const row = sourceRow(citation.url, citation.title);
    const key = row.detail === null ? `redirect:${row.host}` : `url:${row.url}`;
    if (seen.has(key)) continue;
    seen.add(key);
    rows.push(row);
  }
  return rows;
}

export const sourceCountText = (n: number) => (n === 1 ? "1 source" : `${n} sources`);

export const POPOVER_ROW_HEIGHT = 52;
export const POPOVER_GAP = 8;

// Above the pill when the rows fit there, else below it; `bottom` is from the window's bottom.
export function popoverPlacement(
  pill: { left: number; top: number; bottom: number },
  count: number,
  windowHeight: number,
): { left: number; top?: number; bottom?: number } {
  if (pill.top - (POPOVER_ROW_HEIGHT * count + 20) > POPOVER_GAP) {
    return { left: pill.left, bottom: windowHeight - (pill.top - POPOVER_GAP) };
  }
  return { left: pill.left, top: pill.bottom + POPOVER_GAP };
}

export function questionHeadingSize(
  text: string,
  layout: "notch" | "bottom",
): { fontSize: number; lineHeight: number } {
  const n = text.length;
  if (layout === "notch")
    return n > 90 ? { fontSize: 16, lineHeight: 22 } : { fontSize: 18, lineHeight: 24 };
  if (n > 180) return { fontSize: 17, lineHeight: 24 };
  if (n > 90) return { fontSize: 20, lineHeight: 27 };
  return { fontSize: 24, lineHeight: 31 };
}

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

// Only absolute web and mail addresses: the page's own scheme carries the app's commands.
export function safeLinkHref(href: string | null | undefined): string | null {
  const url = parseUrl((href ?? "").trim());
  return url && LINK_SCHEMES.has(url.protocol) ? url.href : null;
}

function isThisMachine(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (host === "localhost" || host.endsWith(".localhost")) return true;
  if (/^127\.\d+\.\d+\.\d+$/.test(host) || host === "0.0.0.0") return true;
  if (host === "::1" || host === "::" || /^0*:?(?:0*:)*0*:?0*1$/.test(host)) return true;
  // IPv4 written inside IPv6, as the URL parser leaves it: ::ffff:7f00:1 and the like.
  const mapped = /^::ffff:([0-9a-f]{1,4}):[0-9a-f]{1,4}$/.exec(host);
  if (mapped) {
    const high = parseInt(mapped[1], 16);
    return high >> 8 === 127 || high === 0;
  }
  return false;
}

// Pictures come from the web, never from this machine, whose local listeners an answer must not
// be able to reach.
export function safeImageSrc(src: string | null | undefined): string | null {
  const url = parseUrl((src ?? "").trim());
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return null;
  return isThisMachine(url.hostname) ? null : url.href;
}
