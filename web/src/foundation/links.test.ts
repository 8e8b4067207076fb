// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";

import { replaceCoreBridge } from "./core/connection";
import { decideLink, installLinkGuard } from "./links";
import { FakeCore } from "./testing/fakeCore";

describe("links", () => {
  const origin = "http://127.0.0.1:4567";
  it.each([
    ["/settings", { kind: "follow" }],
    ["#top", { kind: "follow" }],
    ["https://example.org/a?b", { kind: "open", url: "https://example.org/a?b" }],
    ["http://127.0.0.1:9999/", { kind: "open", url: "http://127.0.0.1:9999/" }],
    ["mailto:someone@example.org", { kind: "open", url: "mailto:someone@example.org" }],
    ["javascript:alert(1)", { kind: "block" }],
    ["file:///etc/passwd", { kind: "block" }],
    ["sondrel://localhost/x", { kind: "block" }],
  ])("%s", (href, decision) => {
    expect(decideLink(href, origin)).toEqual(decision);
  });

  let undo = () => {};
  afterEach(() => undo());

  it("a click on a web link goes to the URL opener instead of leaving the page", () => {
    const core = new FakeCore();
    const restore = replaceCoreBridge(core.window("main"));
    const remove = installLinkGuard(document);
    undo = () => {
      remove();
      restore();
    };
    document.body.innerHTML = `<a id="out" href="https://example.org/x"><span id="inside">go</span></a>
      <a id="same" href="#here">here</a>`;
    const outside = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.getElementById("inside")!.dispatchEvent(outside);
    expect(outside.defaultPrevented).toBe(true);
    expect(core.recorded).toContainEqual(
      expect.objectContaining({
        command: "opener.open_url",
        args: { url: "https://example.org/x" },
      }),
    );
    const inside = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.getElementById("same")!.dispatchEvent(inside);
    expect(inside.defaultPrevented).toBe(false);
  });
});
