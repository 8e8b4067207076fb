// A page built only for the browser tests (never part of the shipped bundle): every workspace
// control in its states and the meeting markup in each of its forms, on each page tone. The
// chrome theme comes from the address (?theme=highContrast). What the controls report is kept in
// window.__harness for the tests to read.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";

import "../../src/fonts.css";
import "../../src/index.css";
import type { Speaker, Turn } from "../../src/foundation/core/meetingModel";
import type { PageTone } from "../../src/foundation/settings/localStorage";
import { ConfirmDialog } from "../../src/foundation/ui/ConfirmDialog";
import {
  PAGE_TONES,
  PageTonePicker,
  pageToneAttribute,
  usePageTone,
} from "../../src/foundation/ui/PageTonePicker";
import { Slider } from "../../src/foundation/ui/Slider";
import { SlidingIndicator } from "../../src/foundation/ui/SlidingIndicator";
import { TagField } from "../../src/foundation/ui/TagField";
import { TagFilterMenu } from "../../src/foundation/ui/TagFilterMenu";
import { type TagColorId, hashTagColor, tagHex } from "../../src/foundation/textUtils";
import { AnswerText, type MarkupContext, RichText } from "../../src/meetings/Markup";
import { plainMarkup, soleSpeaker } from "../../src/meetings/markup";
import { formatClock, speakerName } from "../../src/meetings/meetingText";
import "./workspace.css";

interface HarnessLog {
  cited: number[];
  confirmed: string[];
  filter: string[];
}
declare global {
  interface Window {
    __harness: HarnessLog;
  }
}
window.__harness = { cited: [], confirmed: [], filter: [] };

const theme = new URLSearchParams(location.search).get("theme");
document.documentElement.dataset.chromeTheme = theme === "highContrast" ? "highContrast" : "dark";

const SPEAKERS: Speaker[] = [
  { id: "s1", name: "Ada" },
  { id: "s2", name: null },
  { id: "s3", name: "Grace" },
];
const TURNS: Turn[] = [
  { speakerId: "s1", start: 4, end: 9, text: "Let's go through the launch checklist first." },
  { speakerId: "s2", start: 65, end: 80, text: "The pricing page still needs the new tiers." },
  { speakerId: "s3", start: 125, end: 140, text: null },
  {
    speakerId: "s3",
    start: 3725,
    end: 3740,
    text: "I'll send the notes to everyone by Friday, and I'll copy the design team so they can check the screenshots before the release goes out.",
  },
];
const SPEAKER_COLORS = ["#78b9ff", "#7fd6a8", "#f6a15b", "#f28bb3", "#b89cf5", "#f4d35e"];

const context: MarkupContext = {
  speakers: SPEAKERS,
  turns: TURNS,
  speakerColor: (id) =>
    SPEAKER_COLORS[
      Math.max(
        0,
        SPEAKERS.findIndex((s) => s.id === id),
      ) % SPEAKER_COLORS.length
    ],
  cite: (ref) => {
    window.__harness.cited.push(ref);
    document.getElementById("cite-log")!.textContent = `Cited turn ${ref}`;
  },
};

const OVERVIEW =
  "{s1} walked through the **launch checklist** [0]. {s2} flagged the pricing page [1], and {s3} will send the notes [3].";
const ANSWER = [
  "Here is what was decided:",
  "- **Ship** on Friday [0, 3].",
  "* {s2} updates the pricing tiers [1]",
  "• A ref past the end shows nothing [9]",
  "Plain paragraph with <img src=x onerror=alert(1)> and <script>alert(1)</script> as text.",
].join("\n");
const ACTIONS = [
  { task: "Send the notes to **everyone** [3]", owner: "{s3}", due: "Friday" },
  { task: "Update the pricing tiers [1]", owner: "{s2} and Bo", due: "" },
];

const VOCABULARY = [
  { name: "Launch", count: 12 },
  { name: "Pricing", count: 8 },
  { name: "Design", count: 5 },
  { name: "Hiring", count: 2 },
];

function useColors() {
  const [colors, setColors] = useState<Record<string, TagColorId>>({ launch: "green" });
  const colorOf = (tag: string) => {
    const id = colors[tag.trim().toLowerCase()] ?? hashTagColor(tag);
    return { id, hex: tagHex(id) };
  };
  const setColor = (tag: string, id: TagColorId) =>
    setColors((all) => ({ ...all, [tag.trim().toLowerCase()]: id }));
  return { colorOf, setColor };
}

function Field({
  label,
  start,
  ...rest
}: {
  label: string;
  start: string[];
  max?: number;
  autoTag?: () => Promise<string | null>;
  autoTagUnavailable?: string;
}) {
  const [tags, setTags] = useState(start);
  const { colorOf, setColor } = useColors();
  return (
    <div className="hx-row" data-field={label}>
      <span className="hx-row__label">{label}</span>
      <TagField
        tags={tags}
        vocabulary={VOCABULARY}
        colorOf={colorOf}
        onChange={setTags}
        onSetColor={setColor}
        {...rest}
      />
    </div>
  );
}

const wait = (ms: number) => new Promise((settle) => setTimeout(settle, ms));

function Document({ tone }: { tone: PageTone }) {
  const { colorOf, setColor } = useColors();
  const [tags, setTags] = useState(["Launch", "Pricing"]);
  return (
    <section className="hx-column" {...pageToneAttribute(tone)} data-tone-column={tone}>
      <div className="ws-sheet hx-sheet">
        <h3 className="hx-sheet__title">{PAGE_TONES.find((t) => t.tone === tone)!.label} page</h3>
        <TagField
          tags={tags}
          vocabulary={VOCABULARY}
          colorOf={colorOf}
          onChange={setTags}
          onSetColor={setColor}
        />
        <p className="hx-overview">
          <RichText text={OVERVIEW} context={context} />
        </p>
        <table className="hx-table">
          <thead>
            <tr>
              <th>Task</th>
              <th>Owner</th>
              <th>Due</th>
            </tr>
          </thead>
          <tbody>
            {ACTIONS.map((item) => {
              const sole = soleSpeaker(item.owner);
              return (
                <tr key={item.task}>
                  <td>
                    <RichText text={item.task} context={context} />
                  </td>
                  <td>
                    {sole ? (
                      speakerName(SPEAKERS, sole)
                    ) : (
                      <RichText text={item.owner} context={context} />
                    )}
                  </td>
                  <td>{item.due || "—"}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <AnswerText text={ANSWER} context={context} />
        <p className="hx-plain" data-plain>
          {plainMarkup("Ship it [2] . {s2} agreed , {s9} too [0]!", SPEAKERS)}
        </p>
      </div>
    </section>
  );
}

const NAV = ["Home", "Notes", "Meetings", "Style"];
const TABS = ["Summary", "Transcript", "People"];

function Harness() {
  const [navActive, setNavActive] = useState("Home");
  const [tab, setTab] = useState<string | null>("Summary");
  const [confirm, setConfirm] = useState(false);
  const [filter, setFilter] = useState("");
  const [filterTwo, setFilterTwo] = useState("pricing");
  const [slider, setSlider] = useState(40);
  const [tone, setTone] = usePageTone("meetings");

  const filterOptions = [
    { value: "", label: "All tags" },
    ...VOCABULARY.map((entry) => {
      const id = hashTagColor(entry.name);
      return {
        value: entry.name.toLowerCase(),
        label: entry.name,
        count: entry.count,
        color: tagHex(id),
      };
    }),
  ];

  return (
    <main className="window-glass hx">
      <h1 className="hx-title">Workspace controls</h1>

      <section className="hx-panel" aria-labelledby="hx-confirm">
        <h2 id="hx-confirm">Confirm dialog</h2>
        <button type="button" className="hx-button" onClick={() => setConfirm(true)}>
          Delete meeting…
        </button>
        <span id="confirm-log" className="hx-log" />
        {confirm && (
          <ConfirmDialog
            title="Delete “Launch sync”?"
            body="The recording, transcript and summary are removed from this computer."
            actions={[
              {
                label: "Delete audio only",
                tone: "secondary",
                action: () => {
                  window.__harness.confirmed.push("audio");
                  setConfirm(false);
                },
              },
              {
                label: "Delete",
                tone: "danger",
                action: () => {
                  window.__harness.confirmed.push("delete");
                  setConfirm(false);
                },
              },
            ]}
            onCancel={() => {
              window.__harness.confirmed.push("cancel");
              setConfirm(false);
            }}
          />
        )}
      </section>

      <section className="hx-panel" aria-labelledby="hx-indicator">
        <h2 id="hx-indicator">Sliding indicator</h2>
        <nav className="hx-nav" aria-label="Glass indicator">
          <SlidingIndicator activityKey={navActive} className="hx-nav__indicator" glass />
          {NAV.map((item) => (
            <button
              key={item}
              type="button"
              className={item === navActive ? "nav-item active" : "nav-item"}
              aria-current={item === navActive ? "page" : undefined}
              onClick={() => setNavActive(item)}
            >
              {item}
            </button>
          ))}
        </nav>
        <div className="hx-tabs" role="tablist" aria-label="Plain indicator">
          <SlidingIndicator
            activityKey={tab}
            selector="[aria-selected='true']"
            className="hx-tabs__indicator"
          />
          {TABS.map((item) => (
            <button
              key={item}
              type="button"
              role="tab"
              aria-selected={item === tab}
              className="hx-tabs__tab"
              onClick={() => setTab(item)}
            >
              {item}
            </button>
          ))}
        </div>
        <button type="button" className="hx-button" onClick={() => setTab(null)}>
          No tab
        </button>
      </section>

      <section className="hx-panel" aria-labelledby="hx-tags">
        <h2 id="hx-tags">Tag field</h2>
        <Field label="Empty" start={[]} />
        <Field
          label="Tags"
          start={["Launch", "Design"]}
          autoTag={async () => (await wait(300), "Hiring")}
        />
        <Field label="Single" start={["Pricing"]} max={1} />
        <Field
          label="Unavailable"
          start={[]}
          autoTag={async () => "Launch"}
          autoTagUnavailable="Available once there’s a transcript"
        />
        <Field label="Failing" start={["Launch"]} autoTag={async () => (await wait(200), null)} />
      </section>

      <section className="hx-panel hx-panel--split" aria-labelledby="hx-filter">
        <h2 id="hx-filter">Tag filter menu</h2>
        <TagFilterMenu
          value={filter}
          options={filterOptions}
          onChange={(value) => {
            window.__harness.filter.push(value);
            setFilter(value);
          }}
        />
        <span className="hx-push" />
        <TagFilterMenu
          value={filterTwo}
          options={filterOptions}
          onChange={setFilterTwo}
          label="Tag"
        />
      </section>

      <section className="hx-panel" aria-labelledby="hx-slider">
        <h2 id="hx-slider">Slider</h2>
        <div className="hx-row">
          <span className="hx-row__label">{formatClock(slider)}</span>
          <Slider
            value={slider}
            max={180}
            onChange={setSlider}
            label="Playback position"
            valueText={`${formatClock(slider)} of ${formatClock(180)}`}
            className="hx-slider"
          />
        </div>
        <div className="hx-row">
          <span className="hx-row__label">Empty</span>
          <Slider
            value={0}
            max={0}
            onChange={() => {}}
            label="Nothing to play"
            className="hx-slider"
          />
        </div>
      </section>

      <section className="hx-panel" aria-labelledby="hx-tone">
        <h2 id="hx-tone">Page tone</h2>
        <PageTonePicker tone={tone} onChange={setTone} />
        <span id="cite-log" className="hx-log" role="status" />
      </section>

      <div className="hx-documents">
        <Document tone={tone} />
        {PAGE_TONES.filter((entry) => entry.tone !== tone).map((entry) => (
          <Document key={entry.tone} tone={entry.tone} />
        ))}
      </div>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
