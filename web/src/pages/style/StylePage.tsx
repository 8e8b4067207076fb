// The Style page: how dictated text is written in four kinds of application, how much the
// cleanup may change, and "Say a list, get a list". Everything but the three settings is
// illustration, shown at once in a mock application window.
import { type ReactNode, useId, useRef } from "react";

import { squishFromEvent } from "../../foundation/motion";
import type { StylePreferences } from "../../foundation/settings/normalize";
import { SaveNotice } from "../../foundation/ui/SaveNotice";
import { CurvedArrow, LeadHeading, VoiceQuote } from "../../foundation/ui/decorations";
import { Icon } from "../../foundation/ui/Icon";
import { PageHeader, pageHues } from "../../foundation/ui/PageTitle";
import { SlidingIndicator } from "../../foundation/ui/SlidingIndicator";
import { Switch } from "../../foundation/ui/Switch";
import {
  CATEGORIES,
  CLEANUP_LEVELS,
  CLEANUP_PHRASE,
  type CleanupLevel,
  type DictationStyle,
  STYLE_CARDS,
  STYLE_TABS,
  type StyleCategory,
  type StyleTab,
  tabAfterKey,
  typedLine,
} from "./styleModel";
import "./style.css";

export interface StylePageProps {
  tab: StyleTab;
  onTab: (tab: StyleTab) => void;
  preferences: StylePreferences;
  onStyle: (category: StyleCategory, style: DictationStyle) => void;
  onCleanup: (level: CleanupLevel) => void;
  autoFormatting: boolean;
  onAutoFormatting: (on: boolean) => void;
  // "Couldn't save" after a failed write, until the next one.
  notice?: string | null;
}

function LineIcon({ path, size = 18, colour }: { path: string; size?: number; colour?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke={colour ?? "currentColor"}
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={path} />
    </svg>
  );
}

// A neutral glyph for each application: its initial on a soft tile.
function AppGlyph({ name }: { name: string }) {
  return (
    <svg viewBox="0 0 22 22" width={22} height={22} aria-hidden="true" className="sw-app__glyph">
      <rect x="1" y="1" width="20" height="20" rx="6" fill="rgba(255,255,255,0.14)" />
      <text x="11" y="15" textAnchor="middle" fontSize="11" fontWeight="700" fill="#fff">
        {name[0]}
      </text>
    </svg>
  );
}

function StyleMark({ style, colour }: { style: DictationStyle; colour: string }) {
  return (
    <svg viewBox="0 0 24 24" width={26} height={26} aria-hidden="true" className="sw-card__mark">
      {style === "formal" && <circle cx="12" cy="16" r="3.2" fill={colour} />}
      {style === "casual" && (
        <path
          d="M12 12.5a3 3 0 1 1 0 6c0 2-1.2 3.6-3 4.5"
          fill={colour}
          stroke={colour}
          strokeWidth="1.6"
          strokeLinecap="round"
        />
      )}
      {style === "veryCasual" && (
        <circle cx="12" cy="14" r="4.5" fill="none" stroke={colour} strokeWidth="2.2" />
      )}
      {style === "excited" && (
        <>
          <path d="M12 4v10" stroke={colour} strokeWidth="3" strokeLinecap="round" />
          <circle cx="12" cy="19.5" r="1.9" fill={colour} />
        </>
      )}
    </svg>
  );
}

function Lights() {
  return (
    <span className="sw-lights" aria-hidden="true">
      <i style={{ background: "#ff5f57" }} />
      <i style={{ background: "#febc2e" }} />
      <i style={{ background: "#28c840" }} />
    </span>
  );
}

function MockWindow({ category, sample }: { category: StyleCategory; sample: string }) {
  switch (category) {
    case "personal":
      return (
        <div className="sw-mock sw-mock--messages" aria-label="Messages app" role="img">
          <aside>
            <Lights />
            <div className="sw-mock__search">Search</div>
            {[
              ["M", "Maya", sample, "#9aa0a6", true],
              ["M", "Mom", "Call me when you land", "#f48fb1", false],
              ["BC", "Book club", "Jess: chapter 9 was wild", "#66bb6a", false],
            ].map(([initial, name, preview, colour, selected]) => (
              <div key={String(name)} className="sw-contact" data-selected={selected || undefined}>
                <span className="sw-avatar" style={{ background: String(colour) }}>
                  {initial}
                </span>
                <span className="sw-contact__text">
                  <b>{name}</b>
                  <span>{preview}</span>
                </span>
              </div>
            ))}
          </aside>
          <div className="sw-mock__main">
            <div className="sw-mock__to">
              To:<b> Maya</b>
            </div>
            <div className="sw-mock__stamp">Today 6:42 PM</div>
            <div className="sw-bubble sw-bubble--in">are you still coming tonight?</div>
            <div className="sw-bubble sw-bubble--out">{sample}</div>
            <div className="sw-mock__delivered">Delivered</div>
            <div className="sw-mock__composer">iMessage</div>
          </div>
        </div>
      );
    case "work":
      return (
        <div className="sw-mock sw-mock--chat" aria-label="Team chat app" role="img">
          <aside>
            <Lights />
            <b className="sw-team">Northwind</b>
            <span className="sw-mock__heading">Channels</span>
            {["general", "launch", "design", "random"].map((channel) => (
              <span
                key={channel}
                className="sw-channel"
                data-selected={channel === "launch" || undefined}
              >
                # {channel}
              </span>
            ))}
          </aside>
          <div className="sw-mock__main">
            <div className="sw-mock__channel"># launch</div>
            <div className="sw-message">
              <span className="sw-avatar sw-avatar--square" style={{ background: "#f59e0b" }}>
                P
              </span>
              <div>
                <b>Priya Shah </b>
                <small>11:52 AM</small>
                <p>can you send the notes after lunch?</p>
              </div>
            </div>
            <div className="sw-message">
              <span className="sw-avatar sw-avatar--square" style={{ background: "#8b5cf6" }}>
                A
              </span>
              <div>
                <b>Alex </b>
                <small>11:53 AM</small>
                <p>{sample}</p>
              </div>
            </div>
            <div className="sw-mock__composer">Message #launch</div>
          </div>
        </div>
      );
    case "email":
      return (
        <div className="sw-mock sw-mock--mail" aria-label="Mail reply" role="img">
          <div className="sw-mail__bar">
            <span>Re: Q3 plan</span>
            <span>
              –{"\u00a0\u00a0"}⤢{"\u00a0\u00a0"}✕
            </span>
          </div>
          <div className="sw-mail__field">
            <small>To</small> Dana Whitfield
          </div>
          <div className="sw-mail__field">Re: Q3 plan</div>
          <div className="sw-mail__body">
            <p>Hi Dana,</p>
            <p>{sample}</p>
            <p>Alex</p>
          </div>
          <span className="sw-mail__send">Send</span>
        </div>
      );
    case "other":
      return (
        <div className="sw-mock sw-mock--notes" aria-label="Notes app" role="img">
          <aside>
            <Lights />
            <span className="sw-mock__heading">iCloud</span>
            {["Notes", "Shopping", "Trip ideas"].map((folder) => (
              <span
                key={folder}
                className="sw-folder"
                data-selected={folder === "Notes" || undefined}
              >
                <svg viewBox="0 0 16 16" width={13} height={13} aria-hidden="true">
                  <path d="M1 4h5l1.5 1.5H15V13H1z" fill="#f5c542" />
                </svg>
                {folder}
              </span>
            ))}
          </aside>
          <div className="sw-mock__main">
            <small className="sw-mock__stamp">Saturday, 9:14 AM</small>
            <b className="sw-note__title">Saturday</b>
            <p className="sw-note__text">
              {sample}
              <span className="sw-caret" />
            </p>
          </div>
        </div>
      );
  }
}

interface ChoiceCard<T extends string> {
  id: T;
  title: ReactNode;
  caption: string;
  colour: string;
  strong: string;
  mark: (colour: string) => ReactNode;
}

function ChoiceCards<T extends string>({
  name,
  labelledBy,
  value,
  cards,
  onChange,
}: {
  name: string;
  labelledBy: string;
  value: T;
  cards: readonly ChoiceCard<T>[];
  onChange: (value: T) => void;
}) {
  return (
    <div className="sw-cards" role="radiogroup" aria-labelledby={labelledBy}>
      <SlidingIndicator activityKey={value} selector=".sw-card[data-checked]" glass />
      {cards.map((card) => {
        const checked = card.id === value;
        return (
          <label
            key={card.id}
            className="sw-card lg-squish"
            data-checked={checked || undefined}
            style={{ ["--card-colour" as string]: checked ? card.strong : card.colour }}
          >
            <input
              type="radio"
              name={name}
              value={card.id}
              checked={checked}
              onChange={() => onChange(card.id)}
              className="sw-card__input"
            />
            {card.mark(checked ? card.strong : card.colour)}
            <span className="sw-card__title">{card.title}</span>
            <span className="sw-card__caption">{card.caption}</span>
          </label>
        );
      })}
    </div>
  );
}

function StylePanel({
  category,
  preferences,
  onStyle,
}: {
  category: StyleCategory;
  preferences: StylePreferences;
  onStyle: StylePageProps["onStyle"];
}) {
  const questionId = useId();
  const entry = CATEGORIES[category];
  const chosen = preferences[category] as DictationStyle;
  return (
    <>
      <div className="sw-lead">
        <LeadHeading first="Sound like yourself," second="in every app." hue={pageHues.sky} />
        <p>
          You don’t write to your boss the way you text your mum. Pick a look for each kind of app.
        </p>
      </div>
      <h3 id={questionId} className="sw-question">
        {entry.question}
      </h3>
      <p className="sw-apps">
        Sondrel switches on its own in
        {entry.apps.map((app) => (
          <span key={app} className="sw-app">
            <AppGlyph name={app} />
            {app}
          </span>
        ))}
      </p>
      <ChoiceCards
        name={category}
        labelledBy={questionId}
        value={chosen}
        onChange={(style) => onStyle(category, style)}
        cards={STYLE_CARDS.map((card) => ({
          ...card,
          mark: (colour: string) => <StyleMark style={card.id} colour={colour} />,
        }))}
      />
      <div className="sw-stage" aria-live="polite">
        <div className="sw-stage__app">
          <MockWindow category={category} sample={entry.samples[chosen]} />
        </div>
        <div className="sw-stage__said">
          <span className="sw-stage__label">You said</span>
          <VoiceQuote text={entry.youSaid} hue={pageHues.sky} />
          <CurvedArrow direction="downLeft" className="sw-stage__arrow" />
          <p>
            <b>Sondrel adds the capitals and punctuation.</b> Your words stay exactly as you said
            them.
          </p>
        </div>
      </div>
    </>
  );
}

function CleanupPanel({
  level,
  onCleanup,
  autoFormatting,
  onAutoFormatting,
}: {
  level: CleanupLevel;
  onCleanup: StylePageProps["onCleanup"];
  autoFormatting: boolean;
  onAutoFormatting: StylePageProps["onAutoFormatting"];
}) {
  const headingId = useId();
  const listsId = useId();
  const chosen = CLEANUP_LEVELS.find((l) => l.id === level) ?? CLEANUP_LEVELS[1];
  const typed = typedLine(chosen.pieces);
  return (
    <>
      <div className="sw-lead">
        <LeadHeading first="Say it messy." second="Send it clean." hue={pageHues.lilac} />
        <p>
          Sondrel takes out the ums and slip-ups for you. <b>Works the same in every app.</b>
        </p>
      </div>
      <h3 id={headingId} className="sw-question">
        How much should Sondrel tidy up?
      </h3>
      <ChoiceCards
        name="cleanup-level"
        labelledBy={headingId}
        value={level}
        onChange={onCleanup}
        cards={CLEANUP_LEVELS.map((entry) => {
          const look = STYLE_CARDS.find((card) => card.id === entry.look)!;
          return {
            id: entry.id,
            title: (
              <>
                {entry.name} <small className="sw-card__small">{entry.label}</small>
              </>
            ),
            caption: entry.detail,
            colour: look.colour,
            strong: look.strong,
            mark: (colour: string) => <LineIcon path={entry.icon} size={24} colour={colour} />,
          };
        })}
      />
      <div className="sw-cleanup" aria-live="polite">
        <div className="sw-cleanup__row">
          <span className="sw-stage__label">You said</span>
          <VoiceQuote text={CLEANUP_PHRASE} hue={pageHues.lilac} />
        </div>
        <div className="sw-cleanup__row" aria-hidden="true">
          <span className="sw-stage__label">Sondrel edits</span>
          <p className="sw-edits">
            {chosen.pieces.map((piece, index) => (
              <span key={index} className={piece.kind ? `sw-edit--${piece.kind}` : undefined}>
                {piece.text}
              </span>
            ))}
          </p>
        </div>
        <div className="sw-cleanup__row">
          <span className="sw-stage__label">and types</span>
          <p className="sw-typed" aria-hidden="true">
            {typed}
            <span className="sw-caret sw-caret--lavender" />
          </p>
          <span className="sw-visually-hidden">{typed}</span>
        </div>
      </div>
      <section className="sw-lists" aria-labelledby={listsId}>
        <div className="sw-lists__text">
          <div className="sw-lists__head">
            <h3 id={listsId}>Say a list, get a list</h3>
            <Switch
              look="toggle"
              checked={autoFormatting}
              label="Say a list, get a list"
              onChange={() => onAutoFormatting(!autoFormatting)}
            />
          </div>
          <p>
            List things out loud and <b>Sondrel writes a tidy list</b>: numbers for steps, bullets
            for to-dos. Short messages stay as sentences.
          </p>
        </div>
        <div className="sw-lists__scene">
          <VoiceQuote
            text="for the party we need a venue, invites and a cake"
            hue={pageHues.lilac}
          />
          <CurvedArrow direction="right" />
          <div className="sw-mini-notes" data-on={autoFormatting || undefined}>
            <span className="sw-mini-notes__title">Notes</span>
            {autoFormatting ? (
              <>
                <b>For the party we need:</b>
                <ul>
                  <li>A venue</li>
                  <li>Invites</li>
                  <li>A cake</li>
                </ul>
              </>
            ) : (
              <p>For the party we need a venue, invites and a cake.</p>
            )}
          </div>
        </div>
      </section>
    </>
  );
}

export function StylePage({
  tab,
  onTab,
  preferences,
  onStyle,
  onCleanup,
  autoFormatting,
  onAutoFormatting,
  notice = null,
}: StylePageProps) {
  const page = useRef<HTMLElement>(null);
  const tabsId = useId();
  const focusTab = (next: StyleTab) => {
    onTab(next);
    document.getElementById(`${tabsId}-${next}`)?.focus();
  };
  return (
    <section
      ref={page}
      className="main-page style-page"
      data-page="style"
      aria-label="Style"
      onPointerDown={(event) => page.current && squishFromEvent(event.nativeEvent, page.current)}
    >
      <PageHeader
        title="Style"
        icon={<Icon name="voice" />}
        hue={pageHues.sky}
        action={<SaveNotice text={notice} />}
      />
      <div className="style-page__frame">
        <div className="sw-tabs" role="tablist" aria-label="Dictation style areas">
          <SlidingIndicator activityKey={tab} selector=".sw-tab[aria-selected='true']" glass />
          {STYLE_TABS.map((entry) => {
            const selected = entry.id === tab;
            return (
              <button
                key={entry.id}
                id={`${tabsId}-${entry.id}`}
                type="button"
                role="tab"
                className="sw-tab lg-squish"
                aria-selected={selected}
                aria-controls="sw-panel"
                tabIndex={selected ? 0 : -1}
                onClick={() => onTab(entry.id)}
                onKeyDown={(event) => {
                  const next = tabAfterKey(entry.id, event.key);
                  if (next === null) return;
                  event.preventDefault();
                  focusTab(next);
                }}
              >
                <LineIcon path={entry.icon} colour={selected ? "#9c7bff" : undefined} />
                {entry.label}
              </button>
            );
          })}
        </div>
        <div
          id="sw-panel"
          role="tabpanel"
          aria-labelledby={`${tabsId}-${tab}`}
          className="sw-panel"
        >
          {tab === "autoCleanup" ? (
            <CleanupPanel
              level={preferences.autoCleanup as CleanupLevel}
              onCleanup={onCleanup}
              autoFormatting={autoFormatting}
              onAutoFormatting={onAutoFormatting}
            />
          ) : (
            <StylePanel category={tab} preferences={preferences} onStyle={onStyle} />
          )}
        </div>
      </div>
    </section>
  );
}
