import { describe, expect, it } from "vitest";

import { decideLink } from "./links";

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
});
