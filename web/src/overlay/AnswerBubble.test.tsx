// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { replaceCoreBridge } from "../foundation/core/connection";
import { FakeCore } from "../foundation/testing/fakeCore";
import { AnswerBubble } from "./AnswerBubble";
import { OverlayModel } from "./overlayModel";

let restore = () => {};
let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  restore = replaceCoreBridge(core.window("visualizer"));
});
afterEach(() => {
  cleanup();
  restore();
  vi.restoreAllMocks();
});

function Bubble({ model, layout }: { model: OverlayModel; layout: "notch" | "bottom" }) {
  const state = useSyncExternalStore(model.subscribe, () => model.state);
  return <AnswerBubble state={state} model={model} layout={layout} onClose={() => {}} />;
}

function answered(
  text: string,
  extra: Record<string, unknown> = {},
  layout: "notch" | "bottom" = "bottom",
) {
  const model = new OverlayModel();
  model.commandModeAnswer({
    text,
    source_url: null,
    citations: [],
    cards: [],
    mode: "initial",
    allow_follow_up: true,
    ...extra,
  } as Parameters<OverlayModel["commandModeAnswer"]>[0]);
  const view = render(<Bubble model={model} layout={layout} />);
  return { model, ...view };
}

const opened = () =>
  core.recorded.flatMap((r) =>
    r.kind === "invoke" && r.command === "opener.open_url" ? [r.args] : [],
  );

describe("hostile Markdown stays inert", () => {
  it.each([
    ["an image with onerror", '<img src=x onerror="window.__pwned=1">', "img"],
    ["a script", "<script>window.__pwned=1</script>", "script"],
    ["an inline event handler", 'Hi <b onclick="window.__pwned=1">there</b>', "b"],
    ["an iframe", '<iframe src="javascript:window.__pwned=1"></iframe>', "iframe"],
  ])("%s shows as text", (_, markdown, tag) => {
    const { container } = answered(markdown);
    const body = container.querySelector(".ov-markdown")!;
    expect(body.querySelector(tag)).toBeNull();
    expect(body.textContent).toContain(
      markdown.includes("Hi") ? "<b onclick" : markdown.slice(0, 8),
    );
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it.each([
    ["[x](javascript:alert(1))", "x"],
    ["[x](JAVASCRIPT:alert(1))", "x"],
    ["[x](data:text/html,hi)", "x"],
    ["[x](sondrel://quit)", "x"],
    ["[x](/relative)", "x"],
  ])("the link %s is plain text", (markdown, text) => {
    const { container } = answered(markdown);
    expect(container.querySelector(".ov-markdown a")).toBeNull();
    expect(container.querySelector(".ov-markdown")!.textContent).toBe(text);
  });

  it.each([
    ["![local](http://127.0.0.1:4000/pixel.png)", "local"],
    ["![](http://localhost/p.png)", "Image unavailable"],
    ["![file](file:///etc/passwd)", "file"],
  ])("the image %s is refused and noted", (markdown, note) => {
    const { container } = answered(markdown);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector(".ov-image-note")!.textContent).toBe(note);
    expect(container.querySelector(".ov-image-note a")).toBeNull();
  });
});

describe("the answer's Markdown", () => {
  it("opens web and mail links through the URL opener without a referrer", () => {
    const { container } = answered(
      "See [docs](https://example.com/a), <mailto:ada@example.com> and www.example.org",
    );
    const links = [...container.querySelectorAll<HTMLAnchorElement>(".ov-markdown a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual([
      "https://example.com/a",
      "mailto:ada@example.com",
      "http://www.example.org/",
    ]);
    for (const link of links) expect(link.rel).toContain("noreferrer");
    fireEvent.click(links[0]);
    expect(opened()).toEqual([{ url: "https://example.com/a" }]);
  });

  it("wraps tables in a focusable scrolling region and renders GFM", () => {
    answered("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~\n\n- [x] done");
    const region = screen.getByRole("region", { name: "Scrollable answer table" });
    expect(region.tabIndex).toBe(0);
    expect(region.querySelector("table td")!.textContent).toBe("1");
    expect(document.querySelector(".ov-markdown del")!.textContent).toBe("old");
    expect(
      document.querySelector<HTMLInputElement>('.ov-markdown input[type="checkbox"]')!.checked,
    ).toBe(true);
  });

  it("a web image loads lazily without a referrer; a failed one becomes the note with its source", () => {
    const { container } = answered("![A cat](https://images.example.com/cat.png)");
    const img = container.querySelector("img")!;
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    fireEvent.error(img);
    const note = container.querySelector(".ov-image-note")!;
    expect(note.textContent).toBe("A cat · View source");
    fireEvent.click(note.querySelector("a")!);
    expect(opened()).toEqual([{ url: "https://images.example.com/cat.png" }]);
  });
});

describe("the bubble's views", () => {
  it("sources open a menu whose rows open the URL and close it", () => {
    answered("Answer", {
      citations: [
        { url: "https://a.example.com/x", title: "A" },
        { url: "https://a.example.com/x", title: "A again" },
        { url: "https://b.example.org/", title: null },
      ],
    });
    const pill = screen.getByRole("button", { name: /2 sources/ });
    expect(pill.getAttribute("aria-haspopup")).toBe("menu");
    fireEvent.click(pill);
    const rows = screen.getAllByRole("menuitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "EAa.example.com/x",
      "Eb.example.orgb.example.org",
    ]);
    fireEvent.click(rows[1]);
    expect(opened()).toEqual([{ url: "https://b.example.org/" }]);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(pill);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(pill);
    fireEvent.scroll(document);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("the collapsed view shows the question, the count and the first answer line", () => {
    const { model, container } = answered("## **Sunny** all day\nMore");
    act(() => model.collapseAnswer());
    expect(container.querySelector('[data-view="collapsed"]')).toBeTruthy();
    expect(container.querySelector(".ov-collapsed-question")!.textContent).toBe("Assistant");
    expect(container.querySelector(".ov-collapsed-answer")!.textContent).toBe("Sunny all day");
    act(() => model.commandModeWorking({ active: true, question: "Next?" }));
    expect(container.querySelector(".ov-collapsed")).toBeNull();
    act(() => model.collapseAnswer());
    expect(container.querySelector(".ov-collapsed")).toBeNull();
  });

  it("Copy writes the answer and reads Copied; a refused write is logged and keeps Copy", async () => {
    const writeText = vi
      .fn()
      .mockResolvedValueOnce(undefined)
      .mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    answered("**Hi**");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByRole("button", { name: "Copied" });
    expect(writeText).toHaveBeenCalledWith("**Hi**");
    cleanup();
    answered("Again");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith("Clipboard write failed", expect.any(Error)),
    );
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("the pasted view says where it was written, with 'your app' for no name", () => {
    const model = new OverlayModel();
    model.commandModePasted({ app: "", text: "Dear Ada" });
    render(<Bubble model={model} layout="bottom" />);
    expect(screen.getByRole("status").textContent).toContain("Written into your app");
    expect(screen.queryByRole("button", { name: /Done/ })).toBeNull();
  });

  it("the notch layout has no header and collapses from the dock; hints only with follow-ups", () => {
    const { container } = answered("x", { allow_follow_up: false }, "notch");
    expect(container.querySelector(".ov-answer-header")).toBeNull();
    expect(container.querySelector(".ov-dock .ov-dock-collapse")).toBeTruthy();
    expect(screen.queryByText("Ask more")).toBeNull();
  });

  it("notice cards are notes styled by severity", () => {
    answered("x", {
      cards: [
        { type: "notice", title: "Heads up", body: "a  b\nc", severity: "warning" },
        { type: "weather", location_label: "Oslo", latitude: 1, longitude: 2 },
      ],
    });
    const [note] = screen.getAllByRole("note");
    expect(note.dataset.severity).toBe("warning");
    expect(note.textContent).toBe("Heads upa  b\nc");
    expect(screen.getAllByRole("note")).toHaveLength(1);
  });
});
