// The body of every Home widget, by id.
import type { HomeWidgetId } from "../homeLayout";
import type { WidgetBody } from "../HomePage";
import {
  LatestNoteWidget,
  RecentWidget,
  SpotlightWidget,
  TranslationsWidget,
  WordsLearnedWidget,
} from "./ContentWidgets";
import {
  CategoriesWidget,
  DevicesWidget,
  HoursWidget,
  PaceWidget,
  TimeSavedWidget,
  TodayWidget,
  TopAppsWidget,
  YearWidget,
} from "./StatsWidgets";
import { WeatherWidget } from "./weather/WeatherWidget";
import "./widgets.css";

export const widgetBodies: Record<HomeWidgetId, WidgetBody> = {
  timeSaved: (data) => <TimeSavedWidget data={data} />,
  weather: (data) => <WeatherWidget data={data} />,
  hours: (data) => <HoursWidget data={data} />,
  categories: (data) => <CategoriesWidget data={data} />,
  topApps: (data) => <TopAppsWidget data={data} />,
  today: (data) => <TodayWidget data={data} />,
  spotlight: (data) => <SpotlightWidget data={data} />,
  devices: (data) => <DevicesWidget data={data} />,
  year: (data) => <YearWidget data={data} />,
  recent: (data) => <RecentWidget data={data} />,
  pace: (data) => <PaceWidget data={data} />,
  latestNote: (data) => <LatestNoteWidget data={data} />,
  wordsLearned: (data) => <WordsLearnedWidget data={data} />,
  translations: (data) => <TranslationsWidget data={data} />,
};
