// The widgets of meetings, dictations, notes, the dictionary and translations.
import type { HomeWidgetData } from "../HomePage";
import { RecentList } from "./RecentList";
import {
  AVATAR_COLORS,
  HOME_COLORS,
  TRANSLATION_COLORS,
  cycleColor,
  groupWords,
  homeTimeLabel,
  initials,
  meetingDuration,
} from "./format";
import { learnedWords, translationChip } from "./rules";
import { Dot, WidgetEmpty, WidgetHead } from "./WidgetHead";

type Props = { data: HomeWidgetData };

const SPEAKER_MARKER = /\{s\d+\}/g;
const SPEAKERS_SHOWN = 4;

export function SpotlightWidget({ data }: Props) {
  const { latestMeeting: meeting, meetings, recent, now } = data;
  if (!meeting) {
    return (
      <>
        <WidgetHead
          title={
            <>
              <Dot color={HOME_COLORS.lilac} />
              Recent dictations
            </>
          }
        />
        {recent && recent.length > 0 ? (
          <RecentList recent={recent} now={now} />
        ) : (
          <WidgetEmpty
            text={recent ? "Your latest meeting or dictations will show up here." : ""}
          />
        )}
      </>
    );
  }
  const named = meeting.speakers.filter((speaker) => speaker.name?.trim());
  const preview = meetings?.find((item) => item.id === meeting.id)?.preview ?? "";
  const text = (meeting.summary?.overview || preview).replace(SPEAKER_MARKER, "");
  const open = (meeting.summary?.actionItems ?? []).filter((item) => !item.done).slice(0, 2);
  const duration = meetingDuration(meeting.durationSeconds);
  const speakers = meeting.speakers.length;
  return (
    <button
      type="button"
      className="widget-spotlight"
      onClick={() => data.onOpenMeeting(meeting.id)}
    >
      <WidgetHead
        title={
          <>
            <Dot color={HOME_COLORS.apricot} />
            Latest meeting · {homeTimeLabel(meeting.createdAtMs, now)}
          </>
        }
      >
        {named.length > 0 ? (
          <span className="widget-avatars">
            {named.slice(0, SPEAKERS_SHOWN).map((speaker, index) => (
              <span
                key={speaker.id}
                className="widget-avatar"
                style={{ background: cycleColor(AVATAR_COLORS, index) }}
                title={speaker.name ?? ""}
              >
                {initials(speaker.name ?? "")}
              </span>
            ))}
          </span>
        ) : null}
      </WidgetHead>
      <div className="widget-spotlight__title widget-ellipsis">
        {meeting.title || "Untitled meeting"}
      </div>
      <div
        className="widget-spotlight__text widget-clamp"
        style={{ WebkitLineClamp: open.length > 0 ? 2 : 3 }}
      >
        {text}
      </div>
      {open.length > 0 ? (
        <ul className="widget-actions">
          {open.map((item, index) => (
            <li key={index}>
              <span className="widget-actions__box" aria-hidden="true" />
              <span className="widget-ellipsis">{item.task}</span>
              {item.owner && (
                <span style={{ color: cycleColor(AVATAR_COLORS, index) }}>{item.owner}</span>
              )}
            </li>
          ))}
        </ul>
      ) : (
        <div className="widget-spotlight__meta">
          {duration && <span>{duration}</span>}
          {speakers > 0 && <span>{`${speakers} ${speakers === 1 ? "speaker" : "speakers"}`}</span>}
          <span className="widget-spotlight__open">Open summary →</span>
        </div>
      )}
    </button>
  );
}

export function RecentWidget({ data }: Props) {
  const { recent, now } = data;
  return (
    <>
      <WidgetHead
        title={
          <>
            <Dot color={HOME_COLORS.lilac} />
            Recent dictations
          </>
        }
      >
        Last 24 hours
      </WidgetHead>
      {recent && recent.length > 0 ? (
        <RecentList recent={recent} now={now} />
      ) : (
        <WidgetEmpty text={recent ? "Nothing dictated recently." : ""} />
      )}
    </>
  );
}

export function LatestNoteWidget({ data }: Props) {
  const note = data.notes[0];
  const title = (
    <>
      <Dot color={HOME_COLORS.apricot} />
      Latest note
    </>
  );
  if (!note) {
    return (
      <>
        <WidgetHead title={title} />
        <WidgetEmpty text="No notes yet." />
      </>
    );
  }
  return (
    <button type="button" className="widget-note" onClick={() => data.onOpenNote(note)}>
      <WidgetHead title={title}>{homeTimeLabel(note.updatedAt, data.now)}</WidgetHead>
      <div className="widget-note__title widget-ellipsis">{note.title || "Untitled"}</div>
      <div className="widget-note__body widget-clamp" style={{ WebkitLineClamp: 5 }}>
        {note.body}
      </div>
    </button>
  );
}

export function WordsLearnedWidget({ data }: Props) {
  const learned = learnedWords(data.dictionary, data.now);
  return (
    <>
      <WidgetHead title="Words learned">30 days</WidgetHead>
      <div className="widget-big">
        <span className="widget-big__figure" style={{ color: HOME_COLORS.lilac }}>
          +{learned.length}
        </span>
        <span className="widget-muted">
          {groupWords(data.dictionary.length)} in your dictionary
        </span>
      </div>
      {learned.length > 0 ? (
        <ul className="widget-chips">
          {learned.slice(0, 4).map((entry) => (
            <li key={entry.id} className="widget-chip widget-ellipsis">
              {entry.word}
            </li>
          ))}
        </ul>
      ) : (
        <WidgetEmpty text="Words you add to Dictionary show up here." />
      )}
    </>
  );
}

export function TranslationsWidget({ data }: Props) {
  const entries = data.metrics.translations ?? [];
  const total = entries.reduce((sum, entry) => sum + entry.count, 0);
  return (
    <>
      <WidgetHead title="Translations">30 days</WidgetHead>
      <div className="widget-big">
        <span className="widget-big__figure" style={{ color: HOME_COLORS.sky }}>
          {data.ready ? groupWords(total) : "—"}
        </span>
        <span className="widget-muted">{total === 1 ? "translation" : "translations"}</span>
      </div>
      {total > 0 ? (
        <ul className="widget-chips">
          {entries.slice(0, 4).map((entry, index) => {
            const chip = translationChip(entry.code, entry.count);
            return (
              <li key={entry.code} className="widget-chip" title={chip.tooltip}>
                <Dot color={cycleColor(TRANSLATION_COLORS, index)} />
                <span className="widget-ellipsis">{chip.label}</span>
                <b>{groupWords(entry.count)}</b>
              </li>
            );
          })}
        </ul>
      ) : (
        <WidgetEmpty
          text={data.ready ? "Use your Translate key and your languages show up here." : ""}
        />
      )}
    </>
  );
}
