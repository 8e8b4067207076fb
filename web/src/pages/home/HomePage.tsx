// The Home page: the greeting, the status of the statistics, and the grid of widgets the user
// picks and arranges.
import {
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  useMemo,
  useRef,
  useState,
} from "react";

import type { AccountSession } from "../../foundation/core/account";
import type { RecentRecord } from "../../foundation/core/finishing";
import type { MeetingDetail, MeetingListItem } from "../../foundation/core/meetingModel";
import type { PersonalDictionaryEntry } from "../../foundation/core/finishing";
import { bounce } from "../../foundation/motion";
import { pageGuess } from "../../foundation/platform";
import type { LocalNote, MeasurementSystem } from "../../foundation/settings/normalize";
import type { HomeStatistics } from "./HomeStatisticsCache";
import { useHomeActivity } from "./homeActivity";
import {
  type DragState,
  type HomeWidgetId,
  SIZE_TEXT,
  dragOver,
  homeWidget,
  homeWidgetRegistry,
  readLayout,
  writeLayout,
} from "./homeLayout";
import { type DailyUsage, type HomeMetrics, computeHomeMetrics } from "./homeMetrics";
import { widgetBodies } from "./widgets";
import "./home.css";

export const CACHED_STATUS_TEXT = "Cached data · Unable to refresh metrics";
export const UNAVAILABLE_STATUS_TEXT = "Metrics unavailable";
export const ENTRANCE_STEP_MS = 45;

// The shared input of every widget body.
export interface HomeWidgetData {
  metrics: HomeMetrics;
  ready: boolean;
  now: Date;
  history: DailyUsage[];
  platform: string;
  meetings: MeetingListItem[] | null;
  latestMeeting: MeetingDetail | null;
  recent: RecentRecord[] | null;
  notes: LocalNote[];
  dictionary: PersonalDictionaryEntry[];
  session: AccountSession;
  measurementSystem: MeasurementSystem;
  onOpenMeeting: (id: string) => void;
  onOpenNote: (note: LocalNote) => void;
}

export type WidgetBody = (data: HomeWidgetData) => ReactNode;

export function greetingHeading(now: Date, name: string): string {
  const hour = now.getHours();
  const part = hour < 12 ? "Good morning" : hour < 17 ? "Good afternoon" : "Good evening";
  return name ? `${part}, ${name}` : part;
}

export function greetingDate(now: Date): string {
  const weekday = now.toLocaleDateString("en-US", { weekday: "long" });
  const day = now.toLocaleDateString("en-US", { month: "long", day: "numeric" });
  return `${weekday} · ${day}`;
}

export interface HomePageProps {
  session: AccountSession;
  measurementSystem: MeasurementSystem;
  name: string;
  onDrag: (event: MouseEvent) => void;
  snapshot: HomeStatistics;
  notes: LocalNote[];
  dictionary: PersonalDictionaryEntry[];
  onOpenMeeting: (id: string) => void;
  onOpenNote: (note: LocalNote) => void;
}

function GridGlyph() {
  return (
    <svg
      width="14"
      height="14"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      aria-hidden="true"
    >
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
    </svg>
  );
}

function WidgetCard({ id, data }: { id: HomeWidgetId; data: HomeWidgetData }) {
  // Each body draws its own head.
  return (
    <div className="home-widget__card">
      <div className="home-widget__body">{widgetBodies[id](data)}</div>
    </div>
  );
}

const widgetUnder = (x: number, y: number): HomeWidgetId | null => {
  const hit =
    typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
  const element = hit?.closest<HTMLElement>("[data-widget-id]");
  return (element?.dataset.widgetId as HomeWidgetId | undefined) ?? null;
};

export function HomePage({
  session,
  measurementSystem,
  name,
  onDrag,
  snapshot,
  notes,
  dictionary,
  onOpenMeeting,
  onOpenNote,
}: HomePageProps) {
  const [layout, setLayout] = useState<HomeWidgetId[]>(readLayout);
  const [editing, setEditing] = useState(false);
  const [dragged, setDragged] = useState<HomeWidgetId | null>(null);
  const drag = useRef<DragState | null>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const activity = useHomeActivity();
  const { data, now, error, retry } = snapshot;

  const days = data?.days;
  const metrics = useMemo(
    () => computeHomeMetrics(days ?? [], now, pageGuess().platform),
    [days, now],
  );
  const ready = Boolean(data?.through);
  const widgetData: HomeWidgetData = {
    metrics,
    ready,
    now,
    history: days ?? [],
    platform: pageGuess().platform,
    meetings: activity.meetings?.list ?? null,
    latestMeeting: activity.meetings?.latest ?? null,
    recent: activity.recent,
    notes,
    dictionary,
    session,
    measurementSystem,
    onOpenMeeting,
    onOpenNote,
  };

  const change = (next: HomeWidgetId[]) => {
    setLayout(next);
    writeLayout(next);
  };

  const startDrag = (event: ReactPointerEvent<HTMLElement>, id: HomeWidgetId) => {
    if (!editing || event.button !== 0) return;
    if ((event.target as Element).closest(".home-widget__remove")) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { layout, lastTarget: null };
    setDragged(id);
  };
  const moveDrag = (event: ReactPointerEvent<HTMLElement>) => {
    if (!drag.current || !dragged) return;
    const next = dragOver(drag.current, dragged, widgetUnder(event.clientX, event.clientY));
    if (next.layout !== drag.current.layout) change(next.layout);
    drag.current = next;
  };
  const endDrag = () => {
    drag.current = null;
    setDragged(null);
  };

  const missing = homeWidgetRegistry.filter((widget) => !layout.includes(widget.id));
  const pressHeader = (event: ReactMouseEvent) => {
    if ((event.target as Element).closest("button")) return;
    onDrag(event.nativeEvent);
  };

  return (
    <div className={`home-page${editing ? " home-page--editing" : ""}`}>
      <header className="home-header" onMouseDown={pressHeader}>
        <div>
          <div className="home-header__date">{greetingDate(now)}</div>
          <h1 className="home-header__greeting">{greetingHeading(now, name)}</h1>
        </div>
        <button
          ref={editButton}
          className="home-edit"
          aria-pressed={editing}
          onClick={() => {
            setEditing((value) => !value);
            if (editButton.current) bounce(editButton.current, 0.08, "x");
          }}
        >
          {!editing && <GridGlyph />}
          <span>{editing ? "Done" : "Edit widgets"}</span>
        </button>
      </header>
      {error && (
        <div className="home-status" role="status">
          <span>{data ? CACHED_STATUS_TEXT : UNAVAILABLE_STATUS_TEXT}</span>
          <button className="home-status__retry" onClick={retry}>
            Retry
          </button>
        </div>
      )}
      {layout.length === 0 && !editing && (
        <p className="home-empty">
          Your Home is empty. Choose <b>Edit widgets</b> to add some.
        </p>
      )}
      <div className="home-grid" aria-busy={!ready}>
        {layout.map((id, position) => {
          const { title, size } = homeWidget(id);
          return (
            <section
              key={id}
              aria-label={title}
              data-widget-id={id}
              className={`home-widget home-widget--${size}${dragged === id ? " home-widget--dragging" : ""}`}
              style={{ animationDelay: `${position * ENTRANCE_STEP_MS}ms` }}
              onPointerDown={(event) => startDrag(event, id)}
              onPointerMove={moveDrag}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
            >
              {editing && (
                <button
                  className="home-widget__remove"
                  aria-label={`Remove ${title}`}
                  onClick={() => change(layout.filter((other) => other !== id))}
                >
                  <svg width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">
                    <path
                      d="M5 12h14"
                      stroke="currentColor"
                      strokeWidth={3}
                      strokeLinecap="round"
                    />
                  </svg>
                </button>
              )}
              <WidgetCard id={id} data={widgetData} />
            </section>
          );
        })}
      </div>
      {editing && (
        <aside className="home-gallery" aria-label="Add widgets">
          <div className="home-gallery__top">
            <h2 className="home-gallery__title">Add widgets</h2>
            <p className="home-gallery__hint">
              {missing.length > 0
                ? "Drag widgets on Home to rearrange them."
                : "Every widget is on your Home."}
            </p>
          </div>
          <div className="home-gallery__list">
            {missing.map(({ id, title, size }) => (
              <div key={id} className={`home-gallery__item home-gallery__item--${size}`}>
                <div className="home-gallery__preview" onClick={() => change([...layout, id])}>
                  <div
                    className={`home-gallery__scaled home-widget home-widget--${size}`}
                    aria-hidden="true"
                    inert
                  >
                    <WidgetCard id={id} data={widgetData} />
                  </div>
                </div>
                <button className="home-gallery__label" onClick={() => change([...layout, id])}>
                  <span className="home-gallery__name">{title}</span>
                  <span className="home-gallery__size">{SIZE_TEXT[size]}</span>
                  <span className="home-gallery__plus" aria-hidden="true">
                    +
                  </span>
                </button>
              </div>
            ))}
          </div>
        </aside>
      )}
    </div>
  );
}
