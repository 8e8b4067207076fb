// A page built only for the browser tests (never part of the shipped bundle): the Home page with
// every widget, its data chosen by the address (?state=loading|empty|full, ?theme=highContrast),
// and (?view=weather) the weather card in each sky, by day and by night, in both phases, wet,
// with High and Low, loading and failed. The core is an in-page fake.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "../../src/fonts.css";
import "../../src/index.css";
import { session } from "../../src/account/testSupport";
import type { HomeWeather } from "../../src/foundation/core/commandMode";
import { replaceCoreBridge } from "../../src/foundation/core/connection";
import { FakeCore } from "../../src/foundation/testing/fakeCore";
import { HomePage } from "../../src/pages/home/HomePage";
import { HOME_LAYOUT_KEY, homeWidgetRegistry } from "../../src/pages/home/homeLayout";
import { type DailyUsage, localDateOf } from "../../src/pages/home/homeMetrics";
import { WeatherCard, WeatherStatus } from "../../src/pages/home/widgets/weather/WeatherWidget";
import "../../src/pages/home/widgets/widgets.css";
import "../../src/pages/home/home.css";

const params = new URLSearchParams(location.search);
const theme = params.get("theme");
document.documentElement.dataset.chromeTheme = theme === "highContrast" ? "highContrast" : "dark";
const state = params.get("state") ?? "full";
const view = params.get("view") ?? "home";

const NOW = new Date(2026, 5, 17, 15, 0);
const H = 3_600_000;
const APPS = [
  "Slack",
  "Google Chrome",
  "Mail",
  "Visual Studio Code with a very long application name indeed",
  "Terminal",
  "Notes",
  "Figma",
  "Zoom",
];
// A small red square, as the core would send an icon.
const ICON =
  "data:image/svg+xml;base64," +
  btoa(
    '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" rx="2" fill="#e0524a"/></svg>',
  );

function history(): DailyUsage[] {
  const days: DailyUsage[] = [];
  for (let back = 400; back >= 0; back--) {
    if (back % 4 === 3) continue;
    const words = 200 + ((back * 37) % 900);
    const hours = Array.from({ length: 24 }, (_, h) =>
      h >= 9 && h <= 11 ? words / 6 : h === 22 ? words / 4 : 0,
    );
    days.push({
      localDate: localDateOf(new Date(2026, 5, 17 - back)),
      words,
      durationMs: words * 450,
      sessions: 4,
      hours,
      translations: back % 5 === 0 ? { de: 2, sv: 1 } : { es: 1 },
      apps: APPS.map((app, i) => ({
        app,
        words: Math.round(words / (i + 2)),
        durationMs: 0,
        sessions: 1,
        desktopWords: Math.round(words / (i + 2)),
        mobileWords: i === 0 ? 40 : 0,
        desktopSessions: 1,
      })),
    });
  }
  return days;
}

function weather(fields: Partial<HomeWeather>): HomeWeather {
  const start = new Date(2026, 5, 17, 15).getTime();
  return {
    location: "San Francisco de Asís del Valle Largo, California, United States",
    temperature: 64,
    high: 70,
    low: 55,
    condition: "Partly cloudy",
    code: 1003,
    isDay: true,
    hourly: Array.from({ length: 9 }, (_, i) => ({
      time: start + (i + 1) * H,
      temperature: 64 - i,
      code: 1003,
      isDay: true,
      chance: 0,
    })),
    sunrise: new Date(2026, 5, 17, 6, 20).getTime(),
    sunset: new Date(2026, 5, 17, 20, 40).getTime(),
    expiresAt: Date.now() + H,
    ...fields,
  };
}

const full = state === "full";
const core = new FakeCore()
  .handle("get_home_app_icon", (args) =>
    ["Slack", "Mail"].includes((args as { name: string }).name) ? ICON : null,
  )
  .handle("get_home_weather", () =>
    state === "loading"
      ? new Promise(() => {})
      : state === "empty"
        ? Promise.reject("down")
        : weather({}),
  )
  .handle("recent_list", () =>
    full
      ? [
          {
            id: "r1",
            createdAtMs: NOW.getTime() - 600_000,
            mode: "dictation",
            text: "Let's move the launch review to Thursday afternoon so design can join, and send the deck round before.",
            appName: "Slack",
            pasted: true,
            reason: null,
          },
          {
            id: "r2",
            createdAtMs: NOW.getTime() - 86_400_000,
            mode: "dictation",
            text: "Remember to book the venue.",
            appName: "Mail",
            pasted: true,
            reason: null,
          },
          {
            id: "r3",
            createdAtMs: NOW.getTime() - 3 * 86_400_000,
            mode: "dictation",
            text: "git rebase the feature branch",
            appName: "Terminal",
            pasted: true,
            reason: null,
          },
        ]
      : [],
  )
  .handle("meetings_list", () =>
    full
      ? [
          {
            id: "m1",
            title: "Launch sync",
            createdAtMs: NOW.getTime() - 2 * H,
            durationSeconds: 1830,
            status: "ready",
            preview: "",
            tags: [],
            people: [],
          },
        ]
      : [],
  )
  .handle("meeting_get", () => ({
    id: "m1",
    title: "Launch sync with the whole product and design group",
    createdAtMs: NOW.getTime() - 2 * H,
    durationSeconds: 1830,
    speakers: [
      { id: "s1", name: "Ada Lovelace" },
      { id: "s2", name: "Grace Hopper" },
      { id: "s3", name: "Alan Turing" },
    ],
    summary: {
      overview:
        "{s1} walked through the checklist; {s2} flagged the pricing page, which still needs the new tiers before the release can go out next week.",
      actionItems: [
        {
          task: "Update the pricing page with the new tiers",
          owner: "Grace",
          due: "",
          refs: [],
          done: false,
        },
        { task: "Send the notes to everyone", owner: "Ada", due: "", refs: [], done: false },
      ],
    },
  }));
replaceCoreBridge(core.window("main"));

if (params.get("layout") !== "default") {
  localStorage.setItem(HOME_LAYOUT_KEY, JSON.stringify(homeWidgetRegistry.map((w) => w.id)));
} else {
  localStorage.removeItem(HOME_LAYOUT_KEY);
}
localStorage.removeItem("sondrel:glide-home:weather:v1");

const days = history();
const notes = full
  ? [
      {
        id: "n1",
        title: "Trip ideas",
        body: "- Porto in October\n- Ask Sam about the train\n- Book the flat by Friday\n- Pack the good camera\n- Check the museum hours\n- One more line",
        updatedAt: new Date(NOW.getTime() - H).toISOString(),
      },
    ]
  : [];
const dictionary = full
  ? ["Kubernetes", "Sondrel", "Aoife", "Nguyen", "Okonkwo"].map((word, i) => ({
      id: word,
      word,
      updatedAt: NOW.toISOString(),
      addedAt: new Date(NOW.getTime() - i * 86_400_000).toISOString(),
    }))
  : [];

function Home() {
  return (
    <HomePage
      session={session("u1")}
      measurementSystem="metric"
      name="Ada"
      onDrag={() => {}}
      snapshot={{
        data: state === "loading" ? null : { days: full ? days : [], through: localDateOf(NOW) },
        now: NOW,
        error: false,
        retry: () => {},
      }}
      notes={notes}
      dictionary={dictionary}
      onOpenMeeting={() => {}}
      onOpenNote={() => {}}
    />
  );
}

const wet = (code: number) =>
  weather({
    code,
    condition: "Rain",
    hourly: weather({}).hourly.map((entry, i) => ({
      ...entry,
      code: i < 5 ? code : 1003,
      chance: i < 5 ? 80 - i * 10 : 10,
    })),
  });
const WEATHER: [string, HomeWeather, Date][] = [
  ["partly by day", weather({}), NOW],
  ["clear by day", weather({ code: 1000, condition: "Sunny" }), NOW],
  ["cloudy by day", weather({ code: 1009, condition: "Overcast" }), NOW],
  ["fog by day", weather({ code: 1135, condition: "Fog" }), NOW],
  ["rain with chances", wet(1183), NOW],
  ["storm", wet(1276), NOW],
  ["snow by day", weather({ code: 1213, condition: "Light snow" }), NOW],
  [
    "clear night",
    weather({ code: 1000, isDay: false, condition: "Clear" }),
    new Date(2026, 5, 17, 23),
  ],
  ["partly night", weather({ code: 1003, isDay: false }), new Date(2026, 5, 17, 23)],
  [
    "cloudy night",
    weather({ code: 1006, isDay: false, condition: "Cloudy" }),
    new Date(2026, 5, 17, 23),
  ],
  ["rain night", { ...wet(1189), isDay: false }, new Date(2026, 5, 17, 23)],
  [
    "snow night",
    weather({ code: 1066, isDay: false, condition: "Patchy snow" }),
    new Date(2026, 5, 17, 23),
  ],
  ["sunrise", weather({ code: 1000, condition: "Sunny" }), new Date(2026, 5, 17, 6, 50)],
  ["sunset", weather({ code: 1003 }), new Date(2026, 5, 17, 20, 30)],
  ["high and low", weather({ hourly: [weather({}).hourly[0]] }), NOW],
];

function Weather() {
  return (
    <div className="home-page">
      <div className="home-grid">
        {WEATHER.map(([name, answer, now]) => (
          <section
            key={name}
            className="home-widget home-widget--small"
            aria-label={name}
            data-case={name}
          >
            <div className="home-widget__card">
              <div className="home-widget__body">
                <WeatherCard answer={answer} now={now} system="metric" />
              </div>
            </div>
          </section>
        ))}
        {[false, true].map((failed) => (
          <section
            key={String(failed)}
            className="home-widget home-widget--small"
            aria-label={failed ? "failed" : "loading"}
          >
            <div className="home-widget__card">
              <div className="home-widget__body">
                <WeatherStatus failed={failed} onRetry={() => {}} />
              </div>
            </div>
          </section>
        ))}
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>{view === "weather" ? <Weather /> : <Home />}</StrictMode>,
);
