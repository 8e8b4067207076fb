// The page bench/workspace_markup.mjs measures (never part of the shipped bundle): the fullest
// summary the meeting AI keeps and forty long answers, parsed and rendered with the markup
// components; and a tag field over a large vocabulary for typing into.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import "../../src/fonts.css";
import "../../src/index.css";
import type { Speaker, Summary, Turn } from "../../src/foundation/core/meetingModel";
import { TagField } from "../../src/foundation/ui/TagField";
import { hashTagColor, tagHex } from "../../src/foundation/textUtils";
import { AnswerText, CitationGroup, type MarkupContext, RichText } from "../../src/meetings/Markup";
import { parseMarkup, plainMarkup } from "../../src/meetings/markup";

const SPEAKERS: Speaker[] = Array.from({ length: 6 }, (_, i) => ({
  id: `s${i + 1}`,
  name: i % 2 ? null : `Person ${i + 1}`,
}));
const TURNS: Turn[] = Array.from({ length: 900 }, (_, i) => ({
  speakerId: `s${(i % 6) + 1}`,
  start: i * 4.2,
  end: i * 4.2 + 4,
  text: `Turn ${i}: we talked about the rollout plan, the budget and who follows up on the open points.`,
}));
const context: MarkupContext = {
  speakers: SPEAKERS,
  turns: TURNS,
  speakerColor: (id) =>
    ["#78b9ff", "#7fd6a8", "#f6a15b", "#f28bb3", "#b89cf5", "#f4d35e"][Number(id.slice(1)) % 6],
  cite: () => {},
};

const refs = (i: number) => [(i * 7) % 900, (i * 7 + 3) % 900, (i * 7 + 11) % 900];
const sentence = (i: number) =>
  `{s${(i % 6) + 1}} explained why the **${["pricing", "launch", "hiring", "design"][i % 4]} plan** changes the order of work [${refs(i)[0]}], and the group agreed to check it again next week [${refs(i)[1]}, ${refs(i)[2]}].`;
const points = (n: number, base: number) =>
  Array.from({ length: n }, (_, i) => ({ text: sentence(base + i), refs: refs(base + i) }));

const SUMMARY: Summary = {
  title: "Quarterly planning",
  overview: Array.from({ length: 4 }, (_, i) => sentence(i)).join(" "),
  highlights: points(16, 0),
  decisions: points(12, 20),
  openQuestions: points(10, 40),
  actionItems: Array.from({ length: 20 }, (_, i) => ({
    task: sentence(60 + i),
    owner: i % 3 ? `{s${(i % 6) + 1}}` : `{s${(i % 6) + 1}} and Bo`,
    due: i % 2 ? "Friday" : "",
    refs: refs(60 + i),
    done: i % 4 === 0,
  })),
  topics: Array.from({ length: 40 }, (_, i) => ({
    title: `Topic ${i + 1}: {s${(i % 6) + 1}} on the **roadmap**`,
    points: Array.from({ length: 6 }, (_, p) => sentence(100 + i * 6 + p)),
    refs: refs(100 + i),
  })),
  speakerGuesses: [],
  namesHeard: [],
  engine: "cloud",
  createdAtMs: 0,
};

// Forty answers of 2,000 characters: a paragraph, then bullets, every line with markup.
const ANSWERS = Array.from({ length: 40 }, (_, a) => {
  const lines = [sentence(a)];
  let i = 0;
  while (lines.join("\n").length < 2000) lines.push(`- ${sentence(a * 31 + i++)}`);
  return lines.join("\n").slice(0, 2000);
});

function SummaryView() {
  const s = SUMMARY;
  const item = (point: { text: string; refs: number[] }, key: number) => (
    <li key={key}>
      <RichText text={point.text} context={context} />
      <CitationGroup refs={point.refs} context={context} />
    </li>
  );
  return (
    <article>
      <p>
        <RichText text={s.overview} context={context} />
      </p>
      <ul>{s.highlights.map(item)}</ul>
      <table>
        <tbody>
          {s.actionItems.map((action, i) => (
            <tr key={i}>
              <td>
                <input
                  type="checkbox"
                  aria-label={`Done: ${plainMarkup(action.task, SPEAKERS)}`}
                  defaultChecked={action.done}
                />
              </td>
              <td>
                <RichText text={action.task} context={context} />
              </td>
              <td>
                <RichText text={action.owner} context={context} />
              </td>
              <td>{action.due || "—"}</td>
              <td>
                <CitationGroup refs={action.refs.slice(0, 1)} context={context} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <ul>{s.decisions.map(item)}</ul>
      {s.topics.map((topic, i) => (
        <section key={i}>
          <h4>
            <RichText text={topic.title} context={context} />
            <CitationGroup refs={topic.refs.slice(0, 1)} context={context} />
          </h4>
          <ul>
            {topic.points.map((point, p) => (
              <li key={p}>
                <RichText text={point} context={context} />
              </li>
            ))}
          </ul>
        </section>
      ))}
      <ul>{s.openQuestions.map(item)}</ul>
    </article>
  );
}

function Answers() {
  return (
    <div>
      {ANSWERS.map((answer, i) => (
        <AnswerText key={i} text={answer} context={context} />
      ))}
    </div>
  );
}

const allTexts = () => [
  SUMMARY.overview,
  ...SUMMARY.highlights.map((p) => p.text),
  ...SUMMARY.decisions.map((p) => p.text),
  ...SUMMARY.openQuestions.map((p) => p.text),
  ...SUMMARY.actionItems.flatMap((a) => [a.task, a.owner]),
  ...SUMMARY.topics.flatMap((t) => [t.title, ...t.points]),
];

declare global {
  interface Window {
    benchMarkup: (what: "summary" | "answers" | "both") => {
      parseMs: number;
      renderMs: number;
      reactMs: number;
      nodes: number;
    };
    benchBaseline: (what: "summary" | "answers" | "both") => number;
    showTagField: () => void;
  }
}

window.benchMarkup = (what) => {
  const texts =
    what === "answers" ? ANSWERS : what === "summary" ? allTexts() : [...allTexts(), ...ANSWERS];
  const t0 = performance.now();
  let pieces = 0;
  for (const text of texts) pieces += parseMarkup(text).length;
  const t1 = performance.now();
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const t2 = performance.now();
  flushSync(() =>
    root.render(
      <>
        {what !== "answers" && <SummaryView />}
        {what !== "summary" && <Answers />}
      </>,
    ),
  );
  const rendered = performance.now();
  // Style and layout of what was rendered belong to the first render.
  void host.offsetHeight;
  const t3 = performance.now();
  const nodes = host.querySelectorAll("*").length;
  root.unmount();
  host.remove();
  return { parseMs: t1 - t0, renderMs: t3 - t2, reactMs: rendered - t2, nodes, pieces };
};

// The same texts as plain paragraphs built without React or markup: what this browser on this
// machine needs for the text alone.
window.benchBaseline = (what) => {
  const texts =
    what === "answers" ? ANSWERS : what === "summary" ? allTexts() : [...allTexts(), ...ANSWERS];
  const host = document.createElement("div");
  document.body.append(host);
  const t0 = performance.now();
  for (const text of texts) {
    const p = document.createElement("p");
    p.textContent = text;
    host.append(p);
  }
  void host.offsetHeight;
  const t1 = performance.now();
  host.remove();
  return t1 - t0;
};

const VOCABULARY = Array.from({ length: 2000 }, (_, i) => ({
  name: `${["Project", "Client", "Team", "Topic", "Review"][i % 5]} ${i.toString(36)} ${["alpha", "beta", "gamma"][i % 3]}`,
  count: 2000 - i,
}));

window.showTagField = () => {
  const host = document.createElement("div");
  document.body.append(host);
  createRoot(host).render(
    <TagField
      tags={["Project 0 alpha"]}
      vocabulary={VOCABULARY}
      colorOf={(tag) => {
        const id = hashTagColor(tag);
        return { id, hex: tagHex(id) };
      }}
      onChange={() => {}}
      onSetColor={() => {}}
      autoTag={async () => null}
    />,
  );
};
