// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Speaker, Turn } from "../foundation/core/meetingModel";
import { AnswerText, CitationGroup, type MarkupContext, RichText } from "./Markup";

afterEach(() => cleanup());

const TURNS: Turn[] = [
  { speakerId: "s1", start: 65, end: 70, text: "We ship on Friday, after the review." },
  { speakerId: "s2", start: 3725, end: 3730, text: null },
  { speakerId: "s2", start: 80, end: 90, text: "   " },
  { speakerId: "s2", start: 95, end: 99, text: "I will send the notes." },
];

function context(
  speakers: Speaker[] = [
    { id: "s1", name: "Ada" },
    { id: "s2", name: null },
  ],
) {
  const cite = vi.fn();
  const value: MarkupContext = {
    speakers,
    turns: TURNS,
    speakerColor: (id) => (id === "s1" ? "#78b9ff" : "#7fd6a8"),
    cite,
  };
  return { value, cite };
}

describe("the rich form", () => {
  it("shows bold runs, speakers by their current name in their colour, and citations", () => {
    const { value } = context();
    const { container, rerender } = render(
      <p>
        <RichText text="**Plan:** {s2} will send it [3]." context={value} />
      </p>,
    );
    expect(container.querySelector("strong")!.textContent).toBe("Plan:");
    const name = container.querySelector(".mk-speaker") as HTMLElement;
    expect(name.textContent).toBe("Speaker 2");
    expect(name.style.getPropertyValue("--mk-speaker")).toBe("#7fd6a8");
    expect(container.textContent).toBe("Plan: Speaker 2 will send it.1:35");

    const renamed = context([
      { id: "s1", name: "Ada" },
      { id: "s2", name: "Bo" },
    ]).value;
    rerender(
      <p>
        <RichText text="**Plan:** {s2} will send it [3]." context={renamed} />
      </p>,
    );
    expect(container.querySelector(".mk-speaker")!.textContent).toBe("Bo");
  });

  it.each(["<img src=x onerror=alert(1)>", "<script>window.ran = 1</script>", "<b>not bold</b>"])(
    "shows %j as text",
    (hostile) => {
      const { container } = render(<RichText text={`${hostile} [0]`} context={context().value} />);
      expect(container.querySelector("img, script, b")).toBeNull();
      expect(container.textContent).toBe(`${hostile}1:05`);
    },
  );
});

describe("the answer form", () => {
  it("renders paragraphs and one list per run of items, each in the rich form", () => {
    const { container } = render(
      <AnswerText
        text={"Two things:\n- **Ship** it [0]\n• {s1} reviews\nThat is all."}
        context={context().value}
      />,
    );
    const blocks = [...container.querySelector(".mk-answer")!.children].map((el) => el.tagName);
    expect(blocks).toEqual(["P", "UL", "P"]);
    const items = [...container.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual(["Ship it1:05", "Ada reviews"]);
    expect(container.querySelector("li strong")!.textContent).toBe("Ship");
  });
});

describe("the citation group", () => {
  it("draws one button per turn with text and none for missing or empty turns", () => {
    const { value } = context();
    render(<CitationGroup refs={[0, 1, 2, 3, 9, -1]} context={value} />);
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => [b.textContent, b.getAttribute("aria-label")])).toEqual([
      ["1:05", "Ada at 1:05"],
      ["1:35", "Speaker 2 at 1:35"],
    ]);
    cleanup();
    const { container } = render(<CitationGroup refs={[1, 2, 40]} context={value} />);
    expect(container.innerHTML).toBe("");
  });

  it("runs the cite action with the ref and its turn", () => {
    const { value, cite } = context();
    render(<CitationGroup refs={[3]} context={value} />);
    fireEvent.click(screen.getByRole("button"));
    expect(cite).toHaveBeenCalledWith(3, TURNS[3]);
  });

  it("opens the turn's tooltip on focus or hover at its place, and closes it on blur or leave", () => {
    const { value } = context();
    render(<CitationGroup refs={[0]} context={value} />);
    const button = screen.getByRole("button");
    button.getBoundingClientRect = () =>
      ({ left: 980, right: 1010, top: 40, bottom: 58, width: 30, height: 18 }) as DOMRect;
    Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });

    act(() => button.focus());
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe("Ada1:05We ship on Friday, after the review.");
    expect(button.getAttribute("aria-describedby")).toBe(tip.id);
    expect([tip.style.left, tip.style.top, tip.dataset.side]).toEqual(["696px", "64px", "below"]);
    act(() => button.blur());
    expect(screen.queryByRole("tooltip")).toBeNull();

    fireEvent.pointerEnter(button);
    expect(screen.getByRole("tooltip")).toBeTruthy();
    fireEvent.pointerLeave(button);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});
