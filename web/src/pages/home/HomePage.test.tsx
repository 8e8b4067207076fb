// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { session } from "../../account/testSupport";
import { replaceCoreBridge } from "../../foundation/core/connection";
import { FakeCore } from "../../foundation/testing/fakeCore";
import { HomePage, greetingDate, greetingHeading } from "./HomePage";
import type { HomeStatistics } from "./HomeStatisticsCache";
import { resetHomeActivityForTests } from "./homeActivity";
import {
  DEFAULT_HOME_LAYOUT,
  type DragState,
  HOME_LAYOUT_KEY,
  type HomeWidgetId,
  cleanLayout,
  dragOver,
} from "./homeLayout";

let restore = () => {};
beforeEach(() => {
  resetHomeActivityForTests();
  localStorage.clear();
  restore = replaceCoreBridge(new FakeCore().window("main"));
});
afterEach(() => {
  cleanup();
  restore();
});

describe("the stored layout", () => {
  it.each([
    ["absent", null, [...DEFAULT_HOME_LAYOUT]],
    ["not JSON", "[weather", [...DEFAULT_HOME_LAYOUT]],
    ["not a list", '{"0":"weather"}', [...DEFAULT_HOME_LAYOUT]],
    ["the weather twice and an unknown id", '["weather","clock","weather"]', ["weather"]],
    ["only text entries count", '[3,"pace",null,"today"]', ["pace", "today"]],
    ["an empty list stays empty", "[]", []],
  ])("%s", (_name, stored, want) => {
    expect(cleanLayout(stored)).toEqual(want);
  });
});

describe("dragging a widget", () => {
  it("moves it into the place of each new widget under the pointer", () => {
    let state: DragState = {
      layout: ["a", "b", "c", "d"] as unknown as HomeWidgetId[],
      lastTarget: null,
    };
    const step = (target: string | null) => {
      state = dragOver(state, "a" as HomeWidgetId, target as HomeWidgetId | null);
      return state.layout.join("");
    };
    expect(step(null)).toBe("abcd");
    expect(step("c")).toBe("bcad");
    // The same target again changes nothing, though it now sits before the dragged one.
    expect(step("c")).toBe("bcad");
    // Over itself: the last target is forgotten, so "c" counts again.
    expect(step("a")).toBe("bcad");
    expect(state.lastTarget).toBeNull();
    expect(step("c")).toBe("bacd");
    expect(step("d")).toBe("bcda");
  });
});

describe("the greeting", () => {
  it.each([
    [11, 59, "Good morning, Ada"],
    [12, 0, "Good afternoon, Ada"],
    [16, 59, "Good afternoon, Ada"],
    [17, 0, "Good evening, Ada"],
  ])("%i:%i", (hour, minute, want) => {
    expect(greetingHeading(new Date(2026, 4, 20, hour, minute), "Ada")).toBe(want);
  });

  it("names the day in English", () => {
    expect(greetingDate(new Date(2026, 4, 20, 9))).toBe("Wednesday · May 20");
  });
});

function statistics(changes: Partial<HomeStatistics> = {}): HomeStatistics {
  return { data: null, now: new Date(2026, 4, 20, 9), error: false, retry: () => {}, ...changes };
}

function renderHome(snapshot = statistics()) {
  return render(
    <HomePage
      session={session("u1")}
      measurementSystem="metric"
      name="Ada"
      onDrag={() => {}}
      snapshot={snapshot}
      notes={[]}
      dictionary={[]}
      onOpenMeeting={() => {}}
      onOpenNote={() => {}}
    />,
  );
}

const shown = () => screen.queryAllByRole("region").map((r) => r.getAttribute("aria-label"));

describe("the Home page", () => {
  it("says why the figures are old or missing, with a retry", () => {
    const retry = vi.fn();
    const cached = { days: [], through: new Date(2026, 4, 21).toISOString() };
    const view = renderHome(statistics({ error: true, data: cached, retry }));
    expect(screen.getByRole("status").textContent).toContain(
      "Cached data · Unable to refresh metrics",
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(retry).toHaveBeenCalledOnce();
    view.rerender(
      <HomePage
        session={session("u1")}
        measurementSystem="metric"
        name="Ada"
        onDrag={() => {}}
        snapshot={statistics({ error: true })}
        notes={[]}
        dictionary={[]}
        onOpenMeeting={() => {}}
        onOpenNote={() => {}}
      />,
    );
    expect(screen.getByRole("status").textContent).toContain("Metrics unavailable");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Good morning, Ada");
  });

  it("shows the default widgets, busy until the statistics are ready", () => {
    renderHome();
    expect(shown()).toEqual([
      "Time saved",
      "Weather",
      "When you speak",
      "What you dictate",
      "Top apps",
      "Today",
      "Spotlight",
      "Where you speak",
    ]);
    expect(document.querySelector(".home-grid")?.getAttribute("aria-busy")).toBe("true");
    const delays = [...document.querySelectorAll<HTMLElement>(".home-widget")].map(
      (w) => w.style.animationDelay,
    );
    expect(delays.slice(0, 3)).toEqual(["0ms", "45ms", "90ms"]);
  });

  it("edits the layout: remove, add from the gallery, and the empty Home", () => {
    localStorage.setItem(HOME_LAYOUT_KEY, JSON.stringify(["weather", "pace"]));
    renderHome(statistics({ data: { days: [], through: new Date(2026, 4, 21).toISOString() } }));
    expect(document.querySelector(".home-grid")?.getAttribute("aria-busy")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Edit widgets" }));
    const gallery = screen.getByRole("complementary", { name: "Add widgets" });
    expect(within(gallery).getByText("Drag widgets on Home to rearrange them.")).toBeTruthy();
    const labels = within(gallery)
      .getAllByRole("button")
      .map((b) => b.textContent);
    expect(labels[0]).toBe("Time saved2×1+");
    expect(labels).toContain("Top apps1×2+");
    expect(labels).toContain("Today1×1+");
    expect(labels).toHaveLength(12);

    fireEvent.click(screen.getByRole("button", { name: "Remove Weather" }));
    expect(shown()).toEqual(["Speaking pace"]);
    fireEvent.click(within(gallery).getByRole("button", { name: /^Today/ }));
    expect(shown()).toEqual(["Speaking pace", "Today"]);
    expect(JSON.parse(localStorage.getItem(HOME_LAYOUT_KEY)!)).toEqual(["pace", "today"]);

    fireEvent.click(screen.getByRole("button", { name: "Remove Speaking pace" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove Today" }));
    expect(screen.queryByText(/Your Home is empty/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.getByText(/Your Home is empty/).textContent).toBe(
      "Your Home is empty. Choose Edit widgets to add some.",
    );
    expect(JSON.parse(localStorage.getItem(HOME_LAYOUT_KEY)!)).toEqual([]);
  });

  it("tells when every widget is on Home", () => {
    localStorage.setItem(
      HOME_LAYOUT_KEY,
      JSON.stringify([
        "timeSaved",
        "weather",
        "hours",
        "categories",
        "topApps",
        "today",
        "spotlight",
        "devices",
        "year",
        "recent",
        "pace",
        "latestNote",
        "wordsLearned",
        "translations",
      ]),
    );
    renderHome();
    fireEvent.click(screen.getByRole("button", { name: "Edit widgets" }));
    expect(screen.getByText("Every widget is on your Home.")).toBeTruthy();
  });
});
