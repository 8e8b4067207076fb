// A widget input for tests: the metrics of the given days at `now`, with nothing else loaded.
import { session } from "../../../account/testSupport";
import type { HomeWidgetData } from "../HomePage";
import { type DailyUsage, computeHomeMetrics } from "../homeMetrics";

export function widgetData(
  now: Date,
  days: DailyUsage[] = [],
  fields: Partial<HomeWidgetData> = {},
): HomeWidgetData {
  return {
    metrics: computeHomeMetrics(days, now, "linux"),
    ready: true,
    now,
    history: days,
    platform: "linux",
    meetings: [],
    latestMeeting: null,
    recent: [],
    notes: [],
    dictionary: [],
    session: session("u1"),
    measurementSystem: "metric",
    onOpenMeeting: () => {},
    onOpenNote: () => {},
    ...fields,
  };
}
