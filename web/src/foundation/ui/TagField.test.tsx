// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { type TagColorId, type TagCount, tagHex } from "../textUtils";
import { type TagFieldProps, TagField, tagOptions, tagsAfterTaking } from "./TagField";

afterEach(() => cleanup());

const VOCABULARY: TagCount[] = [
  { name: "Design", count: 9 },
  { name: "Sales", count: 7 },
  { name: "Hiring", count: 5 },
  { name: "Roadmap", count: 3 },
];

const summary = (options: ReturnType<typeof tagOptions>) =>
  options.map((o) =>
    o.kind === "auto" ? `auto:${o.note}${o.disabled ? ":off" : ""}` : `${o.kind}:${o.name}`,
  );

describe("the tag list's options", () => {
  const many = Array.from({ length: 12 }, (_, i) => ({ name: `Team ${i}`, count: 12 - i }));
  it.each<
    [string, string, string[], TagCount[], { offered: boolean; unavailable?: string }, string[]]
  >([
    [
      "an empty query offers auto-assign and the tags not on the item",
      "",
      ["sales"],
      VOCABULARY,
      { offered: true },
      ["auto:Picks from what it says", "tag:Design", "tag:Hiring", "tag:Roadmap"],
    ],
    [
      "auto-assign carries the reason when unavailable",
      "",
      [],
      [],
      { offered: true, unavailable: "Available once there’s a transcript" },
      ["auto:Available once there’s a transcript:off"],
    ],
    [
      "no auto-assign once typing",
      "  ",
      [],
      [],
      { offered: true },
      ["auto:Picks from what it says"],
    ],
    ["nothing without auto-assign or vocabulary", "", [], [], { offered: false }, []],
    [
      "matches inside a name, ignoring case",
      "ES",
      [],
      VOCABULARY,
      { offered: true },
      ["tag:Design", "tag:Sales", "create:ES"],
    ],
    [
      "no Create for a vocabulary name in another case",
      " design ",
      [],
      VOCABULARY,
      { offered: false },
      ["tag:Design"],
    ],
    [
      "neither the tag nor Create for a tag on the item",
      "SALES",
      ["Sales"],
      VOCABULARY,
      { offered: false },
      [],
    ],
    [
      "Create for a tag only on the item is not offered either",
      "Ops",
      ["ops"],
      VOCABULARY,
      { offered: false },
      [],
    ],
    [
      "at most 8 matches",
      "team",
      [],
      many,
      { offered: false },
      [...many.slice(0, 8).map((t) => `tag:${t.name}`), "create:team"],
    ],
    [
      "Create cuts the query to 40 characters",
      "x".repeat(45),
      [],
      [],
      { offered: false },
      [`create:${"x".repeat(40)}`],
    ],
  ])("%s", (_name, query, tags, vocabulary, auto, expected) => {
    expect(summary(tagOptions(query, tags, vocabulary, auto))).toEqual(expected);
  });
});

describe("taking a tag", () => {
  it.each<[string[], string, number | undefined, string[] | null]>([
    [["Design"], "Sales", 1, ["Sales"]],
    [[], " Sales ", 1, ["Sales"]],
    [["Design"], "Sales", undefined, ["Design", "Sales"]],
    [["Design"], "design", undefined, null],
    [["Design"], "   ", undefined, null],
    [["Design", "Sales"], "Ops", 2, null],
  ])("%j taking %j with maximum %s gives %j", (tags, name, max, next) => {
    expect(tagsAfterTaking(tags, name, max)).toEqual(next);
  });
});

const colorOf = (tag: string) => {
  const id: TagColorId = tag === "Design" ? "blue" : "yellow";
  return { id, hex: tagHex(id) };
};

function Field(
  props: Partial<TagFieldProps> & { start?: string[]; spy?: (tags: string[]) => void },
) {
  const { start = [], spy, ...rest } = props;
  const [tags, setTags] = useState<string[]>(start);
  return (
    <div>
      <TagField
        tags={tags}
        vocabulary={VOCABULARY}
        colorOf={colorOf}
        onChange={(next) => {
          spy?.(next);
          setTags(next);
        }}
        onSetColor={() => {}}
        {...rest}
      />
      <button>elsewhere</button>
    </div>
  );
}

const input = () => screen.getByRole("combobox", { name: "Tag name" });
const activeText = () =>
  screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")
    ?.textContent;

describe("the tag field", () => {
  it("labels the add button by the tags there are and the mode", () => {
    const { rerender } = render(
      <TagField
        tags={[]}
        vocabulary={[]}
        colorOf={colorOf}
        onChange={() => {}}
        onSetColor={() => {}}
      />,
    );
    expect(screen.getByRole("button").textContent).toBe("Add tag");
    rerender(
      <TagField
        tags={["Design"]}
        vocabulary={[]}
        colorOf={colorOf}
        onChange={() => {}}
        onSetColor={() => {}}
      />,
    );
    expect(screen.getAllByRole("button")[1].textContent).toBe("Tag");
    rerender(
      <TagField
        tags={["Design"]}
        max={1}
        vocabulary={[]}
        colorOf={colorOf}
        onChange={() => {}}
        onSetColor={() => {}}
      />,
    );
    expect(screen.getAllByRole("button")[1].textContent).toBe("Change");
  });

  it("opens the list with the input focused and the placeholder for the vocabulary", () => {
    render(<Field />);
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    expect(document.activeElement).toBe(input());
    expect(input().getAttribute("placeholder")).toBe("Find or create a tag");
    expect(input().getAttribute("maxlength")).toBe("40");
    expect(screen.getByRole("listbox", { name: "Tags" })).toBeTruthy();
    cleanup();
    render(<Field vocabulary={[]} />);
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    expect(input().getAttribute("placeholder")).toBe("Name a new tag");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByText("Type to create a tag.")).toBeTruthy();
  });

  it("moves the active option without wrapping, back to the first on typing, and takes it with Enter", () => {
    const spy = vi.fn();
    render(<Field spy={spy} />);
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    expect(activeText()).toBe("Design9");
    fireEvent.keyDown(input(), { key: "ArrowUp" });
    expect(activeText()).toBe("Design9");
    for (let i = 0; i < 6; i++) fireEvent.keyDown(input(), { key: "ArrowDown" });
    expect(activeText()).toBe("Roadmap3");
    expect(input().getAttribute("aria-activedescendant")).toBe(screen.getAllByRole("option")[3].id);
    fireEvent.change(input(), { target: { value: "a" } });
    expect(activeText()).toBe("Sales7");
    fireEvent.keyDown(input(), { key: "ArrowDown" });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(spy).toHaveBeenCalledWith(["Roadmap"]);
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("makes a hovered option active, keeps the focus in the input on a press, and creates a tag", () => {
    const spy = vi.fn();
    render(<Field start={["Design"]} spy={spy} />);
    fireEvent.click(screen.getByRole("button", { name: "Tag" }));
    fireEvent.change(input(), { target: { value: "ops review" } });
    const create = screen.getByRole("option", { name: "Create “ops review”" });
    fireEvent.mouseEnter(create);
    expect(create.getAttribute("aria-selected")).toBe("true");
    expect(fireEvent.mouseDown(create)).toBe(false);
    fireEvent.click(create);
    expect(spy).toHaveBeenCalledWith(["Design", "ops review"]);
  });

  it("replaces the tag in single-tag mode", () => {
    const spy = vi.fn();
    render(<Field start={["Design"]} max={1} spy={spy} />);
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    fireEvent.click(screen.getByRole("option", { name: /^Sales/ }));
    expect(spy).toHaveBeenCalledWith(["Sales"]);
    expect(screen.getByRole("button", { name: "Sales" })).toBeTruthy();
  });

  it("closes and clears the query on Escape, and on a press outside", () => {
    render(<Field />);
    const add = screen.getByRole("button", { name: "Add tag" });
    fireEvent.click(add);
    fireEvent.change(input(), { target: { value: "zz" } });
    fireEvent.keyDown(input(), { key: "Escape" });
    expect(screen.queryByRole("combobox")).toBeNull();
    fireEvent.click(add);
    expect((input() as HTMLInputElement).value).toBe("");
    fireEvent.mouseDown(input());
    expect(screen.getByRole("combobox")).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole("button", { name: "elsewhere" }));
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("picks a tag automatically, showing that it looks", async () => {
    let answer: (name: string | null) => void = () => {};
    const autoTag = vi.fn(() => new Promise<string | null>((settle) => (answer = settle)));
    const spy = vi.fn();
    render(<Field start={["Sales"]} autoTag={autoTag} spy={spy} />);
    fireEvent.click(screen.getByRole("button", { name: "Tag" }));
    expect(activeText()).toBe("Auto-assignPicks from what it says");
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Finding a tag…");
    await act(async () => answer("Roadmap"));
    expect(spy).toHaveBeenCalledWith(["Sales", "Roadmap"]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each<[string, () => Promise<string | null>]>([
    ["nothing", async () => null],
    ["a failure", async () => Promise.reject(new Error("offline"))],
  ])("shows that it could not pick a tag on %s and keeps the tags", async (_name, autoTag) => {
    const spy = vi.fn();
    render(<Field start={["Sales"]} autoTag={autoTag} spy={spy} />);
    fireEvent.click(screen.getByRole("button", { name: "Tag" }));
    await act(async () => fireEvent.click(screen.getAllByRole("option")[0]));
    expect(screen.getByRole("status").textContent).toBe("Couldn’t pick a tag");
    expect(spy).not.toHaveBeenCalled();
  });

  it("offers auto-assign disabled, with the reason as its tooltip", () => {
    const autoTag = vi.fn(async () => "Design");
    render(
      <Field autoTag={autoTag} autoTagUnavailable="Fully Local meetings stay on this computer" />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    const auto = screen.getAllByRole("option")[0];
    expect(auto.getAttribute("aria-disabled")).toBe("true");
    expect(auto.title).toBe("Fully Local meetings stay on this computer");
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.click(auto);
    expect(autoTag).not.toHaveBeenCalled();
  });

  it("opens a chip's menu to set its colour or remove it", () => {
    const setColor = vi.fn();
    const spy = vi.fn();
    render(<Field start={["Design", "Sales"]} onSetColor={setColor} spy={spy} />);
    const chip = screen.getByRole("button", { name: "Design" });
    expect(chip.title).toBe("Change color or remove");
    expect((chip as HTMLElement).style.getPropertyValue("--ws-tag")).toBe("#78b9ff");
    fireEvent.click(chip);
    const menu = screen.getByRole("dialog", { name: "Tag Design" });
    const radios = screen.getAllByRole("radio");
    expect(screen.getByRole("radiogroup", { name: "Tag color" })).toBeTruthy();
    expect(radios.map((r) => r.getAttribute("aria-label"))).toEqual([
      "Yellow",
      "Orange",
      "Pink",
      "Purple",
      "Blue",
      "Green",
    ]);
    expect(screen.getByRole("radio", { checked: true }).getAttribute("aria-label")).toBe("Blue");
    expect(document.activeElement).toBe(radios[4]);
    expect(menu.textContent).toContain("Color applies to this tag everywhere.");
    fireEvent.click(radios[2]);
    expect(setColor).toHaveBeenLastCalledWith("Design", "pink");
    fireEvent.keyDown(radios[4], { key: "ArrowRight" });
    expect(setColor).toHaveBeenLastCalledWith("Design", "green");

    fireEvent.keyDown(radios[4], { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(chip);

    fireEvent.click(chip);
    fireEvent.click(screen.getByRole("button", { name: "Remove tag" }));
    expect(spy).toHaveBeenCalledWith(["Sales"]);
    fireEvent.click(screen.getByRole("button", { name: "Sales" }));
    fireEvent.mouseDown(screen.getByRole("button", { name: "elsewhere" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
