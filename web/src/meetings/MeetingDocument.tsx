// The selected meeting as a document: date, title, facts, tags, status, the meeting-app offer,
// the view bar, the transcript with its time buttons and speaker chips, and the player below.
import { type Range, useVirtualizer } from "@tanstack/react-virtual";
import {
  type ReactNode,
  type RefObject,
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";

import { coreBridge } from "../foundation/core/connection";
import type { MeetingDetail } from "../foundation/core/meetingModel";
import {
  meetingSetSpeakerName,
  meetingSetTags,
  meetingSetTitle,
  meetingTagTurns,
  meetingWaveform,
} from "../foundation/core/meetingStore";
import type { RecorderStatus } from "../foundation/core/recorder";
import { meetingScreenHintsApp } from "../foundation/core/screenHints";
import { errorText } from "../foundation/errors";
import type { TagColorId, TagCount } from "../foundation/textUtils";
import { Icon } from "../foundation/ui/Icon";
import { Slider } from "../foundation/ui/Slider";
import { SlidingIndicator } from "../foundation/ui/SlidingIndicator";
import { type TagColor, TagField } from "../foundation/ui/TagField";
import { formatClock, speakerName } from "./meetingText";
import {
  APP_POLL_MS,
  type SpeakerBlock,
  SPEAKER_NAME_LIMIT,
  TITLE_LIMIT,
  autoTagText,
  autoTagUnavailable,
  chipCommit,
  chipPrefill,
  cleanTitleInput,
  dateFormat,
  emptyTranscriptText,
  factItems,
  isSingleVoice,
  meterBarHeight,
  meterLevels,
  rowsDrawn,
  sourceHost,
  speakerColor,
  speakerBlocks,
  timeTooltip,
  titleToCommit,
} from "./meetingsModel";
import type { MeetingView } from "./meetingsController";

export interface MeetingDocumentProps {
  detail: MeetingDetail;
  view: MeetingView;
  onView: (view: MeetingView) => void;
  playable: boolean;
  time: number;
  flashTurn: number | null;
  liveStatus: RecorderStatus | null;
  liveText: string | null;
  screenHints: boolean;
  onScreenHints: (on: boolean) => void;
  tagVocabulary: readonly TagCount[];
  tagColorOf: (tag: string) => TagColor;
  onSetTagColor: (tag: string, color: TagColorId) => void;
  suggestTag: (text: string) => Promise<string | null>;
  onSeek: (seconds: number) => void;
  onNotice: (text: string) => void;
  // Runs an edit; a failure shows the core's text and the stored value again.
  onEdit: (work: Promise<unknown>) => void;
  summaryView?: ReactNode;
  peopleStrip?: ReactNode;
  // The document's scrolling area, which a long transcript draws only the visible part of.
  scroller?: RefObject<HTMLElement | null>;
}

// From this many turns the transcript draws only the speaker blocks in view, and those holding
// the playing, flashed or focused turn, each block measured as drawn.
export const VIRTUAL_TURNS_FROM = 400;

const DATE_LINE: Intl.DateTimeFormatOptions = {
  weekday: "long",
  month: "long",
  day: "numeric",
  year: "numeric",
  hour: "numeric",
  minute: "2-digit",
};

const dateLine = (ms: number) => dateFormat(undefined, DATE_LINE).format(ms);

function TitleField({ id, title, onEdit }: { id: string; title: string; onEdit: MeetingDocumentProps["onEdit"] }) {
  const [text, setText] = useState(title);
  const [shownTitle, setShownTitle] = useState(title);
  const field = useRef<HTMLTextAreaElement>(null);
  // A new title from the core replaces whatever the field holds.
  if (shownTitle !== title) {
    setShownTitle(title);
    setText(title);
  }
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    const fit = () => {
      element.style.height = "auto";
      element.style.height = `${element.scrollHeight}px`;
    };
    fit();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [text]);
  const commit = () => {
    const next = titleToCommit(text, title);
    if (next === null) {
      setText(title);
      return;
    }
    setText(next);
    // A refused title goes back to the stored one, which the page fetches again.
    onEdit(
      meetingSetTitle(id, next).catch((error: unknown) => {
        setText(title);
        throw error;
      }),
    );
  };
  return (
    <textarea
      ref={field}
      className="mt-page__title"
      rows={1}
      aria-label="Meeting title"
      maxLength={TITLE_LIMIT}
      value={text}
      placeholder="Untitled meeting"
      onChange={(event) => setText(cleanTitleInput(event.target.value))}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          event.currentTarget.blur();
        }
      }}
      onBlur={commit}
    />
  );
}

function SpeakerChip({
  detail,
  block,
  recording,
  onEdit,
}: {
  detail: MeetingDetail;
  block: SpeakerBlock;
  recording: boolean;
  onEdit: MeetingDocumentProps["onEdit"];
}) {
  const name = speakerName(detail.speakers, block.speakerId);
  const [editing, setEditing] = useState<string | null>(null);
  const done = useRef(false);
  const commit = () => {
    if (done.current || editing === null) return;
    done.current = true;
    const change = chipCommit(detail.id, block, name, editing, recording);
    setEditing(null);
    if (!change) return;
    onEdit(
      change.command === "meeting_tag_turns"
        ? meetingTagTurns(change.args.id, change.args.turnIndexes, change.args.name)
        : meetingSetSpeakerName(change.args.id, change.args.speakerId, change.args.name),
    );
  };
  const dot = (
    <span
      className="mt-chip__dot"
      style={{ background: speakerColor(detail.speakers, block.speakerId) }}
      aria-hidden="true"
    />
  );
  if (editing !== null) {
    return (
      <span className="mt-chip is-editing">
        {dot}
        <input
          className="mt-chip__input"
          aria-label="Speaker name"
          maxLength={SPEAKER_NAME_LIMIT}
          placeholder={recording ? "Who’s speaking?" : undefined}
          autoFocus
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              commit();
            } else if (event.key === "Escape") {
              event.preventDefault();
              done.current = true;
              setEditing(null);
            }
          }}
          onBlur={commit}
        />
      </span>
    );
  }
  return (
    <button
      type="button"
      className="mt-chip"
      title={
        recording
          ? "Who’s speaking? Name them here, and the name follows their voice when the meeting ends."
          : "Rename this speaker everywhere in the meeting. Use another speaker’s name to merge them."
      }
      onClick={() => {
        done.current = false;
        setEditing(chipPrefill(name, recording));
      }}
    >
      {dot}
      {name}
    </button>
  );
}

interface BlockProps {
  detail: MeetingDetail;
  block: SpeakerBlock;
  showChips: boolean;
  tooltip: string | undefined;
  playable: boolean;
  time: number;
  flashTurn: number | null;
  onSeek: MeetingDocumentProps["onSeek"];
  onEdit: MeetingDocumentProps["onEdit"];
}

// Drawn again only when what it shows changes: a long transcript's list draws at every step of
// a scroll, and the blocks that stay in view need none of it.
const Block = memo(function Block({
  detail,
  block,
  showChips,
  tooltip,
  playable,
  time,
  flashTurn,
  onSeek,
  onEdit,
}: BlockProps) {
  return (
    <>
      {showChips && (
        <SpeakerChip
          detail={detail}
          block={block}
          recording={detail.status === "recording"}
          onEdit={onEdit}
        />
      )}
      {block.indexes.map((index) => {
        const turn = detail.turns[index];
        const playing = playable && time > 0 && time >= turn.start && time < turn.end;
        const classes = ["mt-turn"];
        if (playing) classes.push("is-playing");
        if (flashTurn === index) classes.push("is-flash");
        return (
          <div className={classes.join(" ")} data-turn={index} key={index}>
            <button
              type="button"
              className="mt-turn__time"
              disabled={!playable}
              title={tooltip}
              onClick={() => onSeek(turn.start)}
            >
              {formatClock(turn.start)}
            </button>
            {turn.text === null ? (
              <p className="mt-turn__text is-missing">Couldn’t transcribe this part.</p>
            ) : (
              <p className="mt-turn__text">{turn.text}</p>
            )}
          </div>
        );
      })}
    </>
  );
});

const blockHolding = (blocks: readonly SpeakerBlock[], turn: number | null) =>
  turn === null ? -1 : blocks.findIndex((block) => block.indexes.includes(turn));

// What every block of one transcript is drawn with.
type SharedBlockProps = Omit<BlockProps, "block">;

function VirtualBlocks({
  shared,
  blocks,
  scroller,
}: {
  shared: SharedBlockProps;
  blocks: SpeakerBlock[];
  scroller: RefObject<HTMLElement | null>;
}) {
  const { detail, playable, time, flashTurn, showChips } = shared;
  const root = useRef<HTMLDivElement>(null);
  // Where the transcript starts in the scrolling area, below the title, facts and tabs.
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const area = scroller.current;
    const list = root.current;
    if (!area || !list) return;
    const measure = () => {
      const top =
        list.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
      setMargin((shown) => (Math.abs(top - shown) > 1 ? top : shown));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    // Anything above the list that changes (a wrapped title, new tags) resizes one of the
    // list's holders, so watching them stands in for measuring after every drawing, which would
    // lay the page out once more in every frame of a scroll.
    const observer = new ResizeObserver(measure);
    for (let node = list.parentElement; node && node !== area; node = node.parentElement) {
      observer.observe(node);
    }
    return () => observer.disconnect();
  }, [scroller]);
  const [focused, setFocused] = useState(-1);
  const playingTurn =
    playable && time > 0 ? detail.turns.findIndex((t) => time >= t.start && time < t.end) : -1;
  const playingBlock = blockHolding(blocks, playingTurn < 0 ? null : playingTurn);
  const flashBlock = blockHolding(blocks, flashTurn);
  // The virtualiser measures all blocks again whenever these change, so they change only with
  // the blocks, and the kept ones only when one of them does. The estimate is the gap above a
  // block, its chip and one line a turn, as drawn, so that the list's length hardly moves as
  // blocks are measured.
  const estimateSize = useCallback(
    (index: number) => (showChips ? 50 : 22) + blocks[index].indexes.length * 30,
    [blocks, showChips],
  );
  const getItemKey = useCallback((index: number) => blocks[index].indexes[0], [blocks]);
  const rangeExtractor = useCallback(
    (range: Range) => rowsDrawn(range, [playingBlock, flashBlock, focused]),
    [playingBlock, flashBlock, focused],
  );
  // The virtualiser's object changes in place, so this component is left as it is written.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: blocks.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    scrollMargin: margin,
    overscan: 4,
    rangeExtractor,
    // Blocks are placed and the list sized by the virtualiser itself, so that a block measured
    // during a scroll moves the others without drawing the list again; placed by their top, as
    // a transform would give each block a compositing layer of its own.
    directDomUpdates: true,
    directDomUpdatesMode: "position",
  });
  const listRef = useCallback(
    (node: HTMLDivElement | null) => {
      root.current = node;
      virtualizer.containerRef(node);
    },
    [virtualizer],
  );
  // A flashed turn far from the view is drawn first, then brought to the middle.
  useEffect(() => {
    if (flashBlock < 0) return;
    virtualizer.scrollToIndex(flashBlock, { align: "center" });
  }, [flashBlock, virtualizer]);
  return (
    <div
      ref={listRef}
      role="list"
      aria-label="Transcript"
      className="mt-virtual"
      onFocus={(event) => {
        const item = (event.target as HTMLElement).closest<HTMLElement>("[data-index]");
        setFocused(item ? Number(item.dataset.index) : -1);
      }}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(-1);
      }}
    >
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          ref={virtualizer.measureElement}
          data-index={item.index}
          role="listitem"
          aria-setsize={blocks.length}
          aria-posinset={item.index + 1}
          className="mt-virtual__item mt-block"
        >
          <Block {...shared} block={blocks[item.index]} />
        </div>
      ))}
    </div>
  );
}

function Transcript(props: MeetingDocumentProps) {
  const { detail, playable, time, flashTurn, liveText, liveStatus } = props;
  const recording = detail.status === "recording";
  const showChips = recording || !isSingleVoice(detail.speakers);
  const blocks = useMemo(() => speakerBlocks(detail.turns), [detail.turns]);
  const shared: SharedBlockProps = {
    detail,
    showChips,
    tooltip: timeTooltip(playable, detail.audioElsewhere),
    playable,
    time,
    flashTurn,
    onSeek: props.onSeek,
    onEdit: props.onEdit,
  };
  const root = useRef<HTMLDivElement>(null);
  const virtual = props.scroller !== undefined && detail.turns.length >= VIRTUAL_TURNS_FROM;
  // A flashed turn is brought to the middle of the view.
  useEffect(() => {
    if (flashTurn === null) return;
    root.current
      ?.querySelector(`[data-turn="${flashTurn}"]`)
      ?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  }, [flashTurn]);
  if (detail.turns.length === 0 && !liveText) {
    return <p className="mt-transcript__empty">{emptyTranscriptText(detail.status, liveStatus)}</p>;
  }
  return (
    <div className="mt-transcript" ref={root}>
      {virtual && props.scroller ? (
        <VirtualBlocks shared={shared} blocks={blocks} scroller={props.scroller} />
      ) : (
        blocks.map((block) => (
          <div className="mt-block" key={block.indexes[0]}>
            <Block {...shared} block={block} />
          </div>
        ))
      )}
      {recording && liveText && (
        <p className="mt-live-partial">
          <span className="mt-pulse" aria-hidden="true" />
          {liveText}
        </p>
      )}
    </div>
  );
}

// Asks which meeting app is open, at once and every ten seconds, while it can be offered.
function useMeetingAppOffer(active: boolean): string | null {
  const [app, setApp] = useState<string | null>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    const ask = () =>
      meetingScreenHintsApp().then(
        (reply) => {
          if (live) setApp(typeof reply === "string" && reply ? reply : null);
        },
        () => {},
      );
    void ask();
    const timer = setInterval(() => void ask(), APP_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      setApp(null);
    };
  }, [active]);
  return active ? app : null;
}

// The page draws again at every key typed in the search and every list the core sends; the
// document is drawn again only when one of its own props changes.
export const MeetingDocument = memo(function MeetingDocument(props: MeetingDocumentProps) {
  const { detail, view } = props;
  const recording = detail.status === "recording";
  const transcribing = detail.status === "transcribing";
  const app = useMeetingAppOffer(recording && !props.screenHints);
  const facts = factItems(detail);
  const showPeople =
    !recording && !transcribing && (!isSingleVoice(detail.speakers) || detail.engine === "cloud");
  return (
    <article className="ws-page mt-page" aria-label={detail.title || "Untitled meeting"}>
      <p className="mt-page__date">{dateLine(detail.createdAtMs)}</p>
      <TitleField id={detail.id} title={detail.title} onEdit={props.onEdit} />
      <p className="mt-facts">
        {facts.map((item, index) => (
          <span key={item}>
            {index > 0 && " · "}
            {item}
          </span>
        ))}
        {detail.sourceUrl && (
          <>
            {" · "}
            <a
              className="mt-facts__link"
              href={detail.sourceUrl}
              title={detail.sourceUrl}
              onClick={(event) => {
                event.preventDefault();
                coreBridge()
                  .openUrl(detail.sourceUrl ?? "")
                  .catch(() => {});
              }}
            >
              From {sourceHost(detail.sourceUrl)}
            </a>
            {detail.sourceChannel && ` · ${detail.sourceChannel}`}
          </>
        )}
      </p>
      <div className="mt-tags">
        <TagField
          tags={detail.tags}
          vocabulary={props.tagVocabulary}
          colorOf={props.tagColorOf}
          onChange={(tags) =>
            meetingSetTags(detail.id, tags).catch((error: unknown) =>
              props.onNotice(errorText(error)),
            )
          }
          onSetColor={props.onSetTagColor}
          autoTag={() => props.suggestTag(autoTagText(detail))}
          autoTagUnavailable={autoTagUnavailable(detail)}
        />
      </div>
      {detail.statusMessage && !transcribing && (
        <p className={`mt-status is-${detail.status}`}>
          <Icon name="info" />
          {detail.statusMessage}
        </p>
      )}
      {app && (
        <div className="mt-offer">
          <p>
            Sondrel can name the people on this {app} call by reading who is highlighted as
            speaking. It happens on this computer, and no pictures are kept.
          </p>
          <button type="button" className="mt-button" onClick={() => props.onScreenHints(true)}>
            Name speakers
          </button>
        </div>
      )}
      <div className="mt-viewbar">
        <div className="mt-tabs" role="tablist" aria-label="Meeting views">
          <SlidingIndicator
            activityKey={view}
            selector=".mt-tab.is-active"
            className="mt-tabs__indicator"
            glass
          />
          <button
            type="button"
            role="tab"
            aria-selected={view === "transcript"}
            className={view === "transcript" ? "mt-tab is-active is-transcript" : "mt-tab is-transcript"}
            onClick={() => props.onView("transcript")}
          >
            <Icon name="note" /> Transcript
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={view === "notes"}
            className={view === "notes" ? "mt-tab is-active is-notes" : "mt-tab is-notes"}
            onClick={() => props.onView("notes")}
          >
            <Icon name="sparkle" /> AI Summary
          </button>
        </div>
        {showPeople && props.peopleStrip}
      </div>
      <div role="tabpanel" className="mt-viewpanel">
        {view === "notes" ? (
          recording ? (
            <p className="mt-waiting">
              The AI summary is written when the meeting ends. Ask Sondrel AI about it so far
              anytime.
            </p>
          ) : transcribing ? (
            <p className="mt-waiting">The AI summary is written when the transcript is ready.</p>
          ) : (
            props.summaryView
          )
        ) : (
          <Transcript {...props} />
        )}
      </div>
    </article>
  );
});

export interface MeetingPlayerProps {
  detail: MeetingDetail;
  onAudio: (audio: HTMLAudioElement | null) => void;
  onTime: (seconds: number) => void;
  time: number;
}

// The audio with its toggle, meter, position and slider. A new source for the same meeting (the
// stored audio was converted) keeps the position and whether it was playing.
export function MeetingPlayer({ detail, onAudio, onTime, time }: MeetingPlayerProps) {
  const source = detail.audioPath ? coreBridge().convertFileSrc(detail.audioPath) : "";
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [waveform, setWaveform] = useState<{ id: string; data: number[] } | null>(null);
  const [levels, setLevels] = useState(() => meterLevels(null, 0, false));
  // Where the audio was and whether it played, as its events last said.
  const heard = useRef({ time: 0, playing: false });
  const carried = useRef<{ time: number; playing: boolean } | null>(null);
  const shown = useRef<{ id: string; source: string } | null>(null);

  // Runs before the new source's load resets the element's position.
  useLayoutEffect(() => {
    const before = shown.current;
    carried.current =
      before && before.id === detail.id && before.source !== source ? { ...heard.current } : null;
    shown.current = { id: detail.id, source };
  }, [detail.id, source]);

  useEffect(() => {
    let current = true;
    meetingWaveform(detail.id).then(
      (data) => {
        if (current && Array.isArray(data)) setWaveform({ id: detail.id, data });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [detail.id, source]);

  const data = waveform?.id === detail.id ? waveform.data : null;
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const tick = () => {
      setLevels(meterLevels(data, audioRef.current?.currentTime ?? 0, true));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, data]);
  const shownLevels = playing ? levels : meterLevels(null, 0, false);

  const duration = detail.durationSeconds ?? 0;
  const toggle = () => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.paused) void audio.play()?.catch(() => {});
    else audio.pause();
  };
  return (
    <div className="mt-player">
      <audio
        ref={(audio) => {
          audioRef.current = audio;
          onAudio(audio);
        }}
        src={source}
        preload="metadata"
        onPlay={() => {
          heard.current.playing = true;
          setPlaying(true);
        }}
        onPause={() => {
          heard.current.playing = false;
          setPlaying(false);
        }}
        onEnded={() => {
          heard.current.playing = false;
          setPlaying(false);
        }}
        onTimeUpdate={(event) => {
          heard.current.time = event.currentTarget.currentTime;
          onTime(event.currentTarget.currentTime);
        }}
        onLoadedMetadata={(event) => {
          const keep = carried.current;
          carried.current = null;
          if (!keep) return;
          event.currentTarget.currentTime = keep.time;
          if (keep.playing) void event.currentTarget.play()?.catch(() => {});
        }}
      />
      <button
        type="button"
        className="mt-player__toggle"
        aria-label={playing ? "Pause" : "Play"}
        title={playing ? "Pause" : "Play"}
        onClick={toggle}
      >
        {playing ? (
          <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
            <rect x="3.5" y="3" width="3" height="10" rx="1" fill="currentColor" />
            <rect x="9.5" y="3" width="3" height="10" rx="1" fill="currentColor" />
          </svg>
        ) : (
          <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
            <path
              d="M5 3.2v9.6a.6.6 0 0 0 .9.5l7.6-4.8a.6.6 0 0 0 0-1L5.9 2.7a.6.6 0 0 0-.9.5z"
              fill="currentColor"
            />
          </svg>
        )}
      </button>
      <span className="mt-meter" aria-hidden="true">
        {shownLevels.map((level, index) => (
          <span
            key={index}
            className={playing ? "mt-meter__bar is-playing" : "mt-meter__bar"}
            style={{ height: `${meterBarHeight(level)}px` }}
          />
        ))}
      </span>
      <span className="mt-player__time">{formatClock(time)}</span>
      <Slider
        className="mt-player__slider"
        label="Playback position"
        value={Math.min(time, Math.max(1, duration))}
        max={Math.max(1, duration)}
        valueText={`${formatClock(time)} of ${formatClock(duration)}`}
        onChange={(seconds) => {
          const audio = audioRef.current;
          if (audio) audio.currentTime = seconds;
          onTime(seconds);
        }}
      />
      <span className="mt-player__time">{formatClock(duration)}</span>
    </div>
  );
}

export function AwayNote({ elsewhere }: { elsewhere: string }) {
  return (
    <p className="mt-away">
      <strong>Playback is on {elsewhere}.</strong> Sondrel syncs transcripts and notes between your
      computers, but audio stays on the computer that recorded it.
    </p>
  );
}
