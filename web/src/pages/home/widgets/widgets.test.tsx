// @vitest-environment happy-dom
process.env.TZ = "Europe/Berlin";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { RecentRecord } from "../../../foundation/core/finishing";
import type { MeetingDetail, MeetingListItem } from "../../../foundation/core/meetingModel";
import type { HomeWidgetData } from "../HomePage";
import type { HomeWidgetId } from "../homeLayout";
import { homeWidgetRegistry } from "../homeLayout";
import { type DailyUsage, localDateOf } from "../homeMetrics";
import { useFakeCore } from "../../../foundation/testing/useFakeCore";
import { resetAppIconsForTests } from "./appIcon";
import { widgetBodies } from "./index";
import { widgetData } from "./testData";

const NOW = new Date(2026, 5, 17, 15, 0);
const day = (offset: number, words: number, fields: Partial<DailyUsage> = {}): DailyUsage => ({
  localDate: localDateOf(new Date(2026, 5, 17 + offset)),
  words,
  durationMs: 0,
  sessions: 1,
  apps: [],
  ...fields,
});
const app = (name: string, words: number) => ({
  app: name,
  words,
  durationMs: 0,
  sessions: 1,
  desktopWords: words,
  mobileWords: 0,
  desktopSessions: 1,
});
const listItem = (id: string, createdAtMs: number, fields: Partial<MeetingListItem> = {}) => ({
  id,
  title: "",
  createdAtMs,
  durationSeconds: null,
  status: "ready" as const,
  preview: "",
  tags: [],
  people: [],
  ...fields,
});

function show(id: HomeWidgetId, data: HomeWidgetData) {
  return render(<div className="home-widget__body">{widgetBodies[id](data)}</div>);
}

beforeEach(() => resetAppIconsForTests());
afterEach(() => cleanup());

describe("every widget", () => {
  // The weather card asks the core; here it never answers.
  const fake = useFakeCore();
  beforeEach(() => {
    fake.core.handle("get_home_weather", () => new Promise(() => {}));
  });

  it.each(homeWidgetRegistry.map((widget) => [widget.id]))(
    "%s draws before the statistics are ready without claiming there is no data",
    (id) => {
      const { container } = show(
        id,
        widgetData(NOW, [], { ready: false, recent: null, meetings: null }),
      );
      expect(container.textContent).not.toMatch(
        /No desktop dictation yet|Dictate into a few apps|Nothing dictated recently|will show up here|No recorded speaking|Use your Translate key/,
      );
      expect(container.querySelectorAll("[tabindex='0']")).toHaveLength(0);
    },
  );

  it.each([
    ["topApps", "No desktop dictation yet."],
    ["categories", "Dictate into a few apps to see your mix."],
    ["recent", "Nothing dictated recently."],
    ["spotlight", "Your latest meeting or dictations will show up here."],
    ["translations", "Use your Translate key and your languages show up here."],
    ["hours", "Your busiest hours show up here."],
    ["latestNote", "No notes yet."],
    ["wordsLearned", "Words you add to Dictionary show up here."],
    ["pace", "No recorded speaking time yet"],
  ] as const)("%s, ready and empty, says %s", (id, text) => {
    show(id, widgetData(NOW));
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("time saved", () => {
  it("labels the beads and marks meeting days, with the readout on focus", () => {
    const days = [day(0, 1200, { durationMs: 6 * 60_000 }), day(-1, 300)];
    // 23:30 UTC on the 15th is already the 16th in Berlin.
    const meetings = [listItem("m", Date.UTC(2026, 5, 15, 22, 30))];
    show("timeSaved", widgetData(NOW, days, { meetings }));
    const slots = screen.getByRole("group", {
      name: "Words per day for the last 30 days",
    }).children;
    expect(slots).toHaveLength(30);
    expect(slots[29].getAttribute("aria-label")).toBe("Jun 17: 1,200 words");
    expect(slots[28].getAttribute("aria-label")).toBe("Jun 16: 300 words, meeting day");
    expect(screen.getByText("Meeting day")).toBeTruthy();

    fireEvent.focus(slots[29]);
    expect(document.body.textContent).toContain("Today · 1,200 words · 24 min saved");
    fireEvent.focus(slots[28]);
    expect(document.body.textContent).toContain("Jun 16 · 300 words · Meeting");
    fireEvent.focus(slots[0]);
    expect(document.body.textContent).toContain("May 19 · No dictation");
  });

  it("shows no change without a previous figure", () => {
    const { container } = show(
      "timeSaved",
      widgetData(NOW, [day(0, 1200, { durationMs: 60_000 })]),
    );
    expect(container.textContent).toContain("29m");
    expect(container.textContent).not.toMatch(/[▲▼]/);
    expect(container.textContent).toContain("1200 wpm · 30.0× typing");
  });
});

describe("the statistics widgets", () => {
  it("puts a single top app on the podium with no list below", () => {
    const { container } = show(
      "topApps",
      widgetData(NOW, [day(0, 40, { apps: [app("Slack", 40)] })]),
    );
    expect(screen.getByText("Slack")).toBeTruthy();
    expect(screen.getByText("100%")).toBeTruthy();
    expect(container.querySelector(".widget-apps")).toBeNull();
  });

  it("lists apps four to eight below the podium", () => {
    const apps = Array.from({ length: 9 }, (_, i) => app(`App ${i + 1}`, 100 - i));
    const { container } = show("topApps", widgetData(NOW, [day(0, 900, { apps })]));
    const rows = [...container.querySelectorAll(".widget-apps__row")].map((row) => row.textContent);
    expect(rows).toEqual(["A" + "App 497", "AApp 596", "AApp 695", "AApp 794", "AApp 893"]);
  });

  it("fills the words ring with 500 words today and no earlier day, without an average", () => {
    const { container } = show("today", widgetData(NOW, [day(0, 500)]));
    expect(container.textContent).toContain("500words");
    expect(container.textContent).not.toContain(" / ");
    expect(container.querySelector(".widget-ring__arc")?.getAttribute("data-arc")).toBe("1.00");
    expect(screen.getByTitle("Best: 1 days").textContent).toBe("1-day streak");
  });

  it("names the peak and its period", () => {
    const hours = Array.from({ length: 24 }, (_, h) => (h === 23 ? 6 : h === 1 ? 2 : 0));
    show("hours", widgetData(NOW, [day(0, 8, { hours })]));
    expect(screen.getByRole("img", { name: "Busiest hour 11 PM" })).toBeTruthy();
    expect(screen.getByText("Late nights carry 100% of your words")).toBeTruthy();
  });

  it("shares the words between desktop and phone", () => {
    const entry = { ...app("Notes", 75), mobileWords: 25 };
    const { container } = show("devices", widgetData(NOW, [day(0, 100, { apps: [entry] })]));
    expect(container.textContent).toContain("75% PC · 75");
    expect(container.textContent).toContain("25% Phone · 25");
  });

  it("counts the year's active days", () => {
    show("year", widgetData(NOW, [day(0, 10), day(-1, 10), day(-5, 10)]));
    expect(screen.getByText("3 active days · best streak 2")).toBeTruthy();
    expect(
      screen.getByRole("img", { name: "3 days with dictation in the last year" }),
    ).toBeTruthy();
  });
});

describe("the content widgets", () => {
  const recent = (id: string, text: string, createdAtMs: number): RecentRecord => ({
    id,
    createdAtMs,
    mode: "dictation",
    text,
    appName: "Slack",
    pasted: true,
    reason: null,
  });

  it("copies a recent dictation and marks only the last copied one", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    const list = [
      recent("a", "first", NOW.getTime() - 60_000),
      recent("b", "second", NOW.getTime() - 3 * 86_400_000),
      recent("c", "third", 0),
      recent("d", "fourth", 0),
    ];
    show("recent", widgetData(NOW, [], { recent: list }));
    expect(screen.getByText("Sunday")).toBeTruthy();
    const buttons = screen.getAllByRole("button", { name: "Copy" });
    expect(buttons).toHaveLength(3);
    await act(async () => fireEvent.click(buttons[0]));
    expect(writeText).toHaveBeenCalledWith("first");
    expect(screen.getAllByRole("button", { name: "Copied" })).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]));
    expect(writeText).toHaveBeenLastCalledWith("second");
    expect(screen.getAllByRole("button", { name: "Copied" })).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Copy" })).toHaveLength(2);
  });

  it("does not claim a copy the clipboard refused", async () => {
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    show("recent", widgetData(NOW, [], { recent: [recent("a", "first", NOW.getTime())] }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(screen.queryByRole("button", { name: "Copied" })).toBeNull();
  });

  it("opens the latest meeting, without speaker markers, with its open action items", () => {
    const onOpenMeeting = vi.fn();
    const latest = {
      id: "m1",
      title: "",
      createdAtMs: NOW.getTime() - 86_400_000,
      durationSeconds: 1500,
      speakers: [
        { id: "s1", name: "Ada Lovelace" },
        { id: "s2", name: null },
        { id: "s3", name: "grace hopper" },
      ],
      summary: {
        overview: "{s1} agreed with {s12} on the plan",
        actionItems: [
          { task: "Done already", owner: "Ada", due: "", refs: [], done: true },
          { task: "Write the memo", owner: "Grace", due: "", refs: [], done: false },
        ],
      },
    } as unknown as MeetingDetail;
    show("spotlight", widgetData(NOW, [], { latestMeeting: latest, onOpenMeeting }));
    expect(screen.getByText("Latest meeting · Yesterday")).toBeTruthy();
    expect(screen.getByText("Untitled meeting")).toBeTruthy();
    expect(screen.getByText("agreed with on the plan")).toBeTruthy();
    expect(screen.getByTitle("grace hopper").textContent).toBe("GH");
    expect(screen.getByText("Write the memo")).toBeTruthy();
    expect(screen.queryByText("Done already")).toBeNull();
    expect(screen.queryByText("Open summary →")).toBeNull();
    fireEvent.click(screen.getByRole("button"));
    expect(onOpenMeeting).toHaveBeenCalledWith("m1");
  });

  it("gives the meeting's meta line when no action item is open", () => {
    const latest = {
      id: "m1",
      title: "Weekly",
      createdAtMs: NOW.getTime(),
      durationSeconds: 42,
      speakers: [{ id: "s1", name: null }],
      summary: null,
    } as unknown as MeetingDetail;
    const meetings = [listItem("m1", NOW.getTime(), { preview: "From the list {s1}" })];
    const { container } = show(
      "spotlight",
      widgetData(NOW, [], { latestMeeting: latest, meetings }),
    );
    expect(screen.getByText("From the list")).toBeTruthy();
    expect(container.querySelector(".widget-spotlight__meta")?.textContent).toBe(
      "42 sec1 speakerOpen summary →",
    );
  });

  it("counts only the words added in 30 days", () => {
    const dictionary = [
      {
        id: "1",
        word: "Kubernetes",
        updatedAt: "",
        addedAt: new Date(NOW.getTime() - 86_400_000).toISOString(),
      },
      { id: "2", word: "remembered", updatedAt: NOW.toISOString() },
    ];
    show("wordsLearned", widgetData(NOW, [], { dictionary }));
    expect(screen.getByText("+1")).toBeTruthy();
    expect(screen.getByText("2 in your dictionary")).toBeTruthy();
    expect(screen.getByText("Kubernetes")).toBeTruthy();
    expect(screen.queryByText("remembered")).toBeNull();
  });

  it("names a translation code outside the table by its code", () => {
    show("translations", widgetData(NOW, [day(0, 10, { translations: { sv: 1 } })]));
    expect(screen.getByText("SV")).toBeTruthy();
    expect(screen.getByTitle("1 into sv")).toBeTruthy();
    expect(screen.getByText("translation")).toBeTruthy();
  });

  it("opens the latest note", () => {
    const onOpenNote = vi.fn();
    const note = { id: "n", title: "", body: "line one\nline two", updatedAt: NOW.toISOString() };
    show("latestNote", widgetData(NOW, [], { notes: [note], onOpenNote }));
    expect(screen.getByText("Untitled")).toBeTruthy();
    expect(screen.getByText("3:00 PM")).toBeTruthy();
    fireEvent.click(screen.getByRole("button"));
    expect(onOpenNote).toHaveBeenCalledWith(note);
  });
});
