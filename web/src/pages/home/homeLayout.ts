// The widgets Home can show, the layout the user picked, and its editing.

export type HomeWidgetSize = "small" | "wide" | "tall";

export type HomeWidgetId =
  | "timeSaved"
  | "weather"
  | "hours"
  | "categories"
  | "topApps"
  | "today"
  | "spotlight"
  | "devices"
  | "year"
  | "recent"
  | "pace"
  | "latestNote"
  | "wordsLearned"
  | "translations";

// In this order; the "Add widgets" gallery lists them the same way.
export const homeWidgetRegistry: readonly {
  id: HomeWidgetId;
  title: string;
  size: HomeWidgetSize;
}[] = [
  { id: "timeSaved", title: "Time saved", size: "wide" },
  { id: "weather", title: "Weather", size: "small" },
  { id: "hours", title: "When you speak", size: "small" },
  { id: "categories", title: "What you dictate", size: "wide" },
  { id: "topApps", title: "Top apps", size: "tall" },
  { id: "today", title: "Today", size: "small" },
  { id: "spotlight", title: "Spotlight", size: "wide" },
  { id: "devices", title: "Where you speak", size: "small" },
  { id: "year", title: "Your year", size: "wide" },
  { id: "recent", title: "Recent dictations", size: "wide" },
  { id: "pace", title: "Speaking pace", size: "small" },
  { id: "latestNote", title: "Latest note", size: "small" },
  { id: "wordsLearned", title: "Words learned", size: "small" },
  { id: "translations", title: "Translations", size: "small" },
];

export const DEFAULT_HOME_LAYOUT: readonly HomeWidgetId[] = [
  "timeSaved",
  "weather",
  "hours",
  "categories",
  "topApps",
  "today",
  "spotlight",
  "devices",
];

export const HOME_LAYOUT_KEY = "sondrel:home:widgets:v1";

export const SIZE_TEXT: Record<HomeWidgetSize, string> = { wide: "2×1", tall: "1×2", small: "1×1" };

export function homeWidget(id: HomeWidgetId) {
  return homeWidgetRegistry.find((widget) => widget.id === id)!;
}

const isWidgetId = (value: unknown): value is HomeWidgetId =>
  homeWidgetRegistry.some((widget) => widget.id === value);

// A stored list keeps its known ids once each, in order; an empty list stays empty. Anything
// that is no list gives the default.
export function cleanLayout(stored: string | null): HomeWidgetId[] {
  if (stored === null) return [...DEFAULT_HOME_LAYOUT];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [...DEFAULT_HOME_LAYOUT];
  }
  if (!Array.isArray(value)) return [...DEFAULT_HOME_LAYOUT];
  const layout: HomeWidgetId[] = [];
  for (const entry of value) {
    if (typeof entry === "string" && isWidgetId(entry) && !layout.includes(entry))
      layout.push(entry);
  }
  return layout;
}

export function readLayout(): HomeWidgetId[] {
  try {
    return cleanLayout(localStorage.getItem(HOME_LAYOUT_KEY));
  } catch {
    return [...DEFAULT_HOME_LAYOUT];
  }
}

export function writeLayout(layout: readonly HomeWidgetId[]) {
  try {
    localStorage.setItem(HOME_LAYOUT_KEY, JSON.stringify(layout));
  } catch {
    // The layout still shows; it is just not kept.
  }
}

export interface DragState {
  layout: HomeWidgetId[];
  lastTarget: HomeWidgetId | null;
}

// One pointer move of a drag: the widget under the pointer takes the dragged one's place,
// unless it is none, the dragged one itself (which forgets the last target) or the same target
// as before.
export function dragOver(
  state: DragState,
  dragged: HomeWidgetId,
  target: HomeWidgetId | null,
): DragState {
  if (target === null) return state;
  if (target === dragged) return { ...state, lastTarget: null };
  if (target === state.lastTarget) return state;
  const index = state.layout.indexOf(target);
  if (index < 0) return state;
  const layout = state.layout.filter((id) => id !== dragged);
  layout.splice(index, 0, dragged);
  return { layout, lastTarget: target };
}
