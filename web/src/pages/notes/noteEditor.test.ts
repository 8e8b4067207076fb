// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";

import { disableRawHtml, noteExtensions, noteMarkdown, setNoteMarkdown } from "./noteEditorSetup";

const editors: Editor[] = [];
function editorWith(markdown: string) {
  const editor = new Editor({ extensions: noteExtensions() });
  disableRawHtml(editor);
  setNoteMarkdown(editor, markdown);
  editors.push(editor);
  return editor;
}
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});

const fixture = readFileSync(join(process.cwd(), "src/pages/notes/fixtures/roundtrip.md"), "utf8");

describe("Markdown in and out", () => {
  it("writes the same bytes after reading its own output again", () => {
    const once = noteMarkdown(editorWith(fixture));
    expect(once).toBe(fixture.replace(/\n$/, ""));
    expect(noteMarkdown(editorWith(once))).toBe(once);
  });

  it("indents nested bullet lists by two spaces", () => {
    const editor = editorWith("- a\n    - b\n        - c");
    expect(noteMarkdown(editor).trimEnd()).toBe("- a\n  - b\n    - c");
  });
});

describe("hostile Markdown", () => {
  it.each([
    ["<img src=x onerror=alert(1)>", "img"],
    ["<script>alert(1)</script>", "script"],
    ["text <b onclick=alert(1)>bold</b> more", "b"],
    ["<iframe src=https://example.com></iframe>", "iframe"],
  ])("%j stays text", (markdown, tag) => {
    const editor = editorWith(markdown);
    const dom = editor.view.dom;
    expect(dom.querySelector(tag)).toBeNull();
    expect(dom.querySelector("[onerror],[onclick],[src]")).toBeNull();
    expect(dom.textContent).toContain(
      markdown.includes("<b") ? "<b onclick" : markdown.slice(0, 8),
    );
  });

  it.each([
    ["[x](javascript:alert(1))", false],
    ["[x](data:text/html,hi)", false],
    ["[x](https://example.com)", true],
    ["[x](mailto:me@example.com)", true],
  ])("%j makes a link: %s", (markdown, linked) => {
    const dom = editorWith(markdown).view.dom;
    const anchors = [...dom.querySelectorAll("a")];
    if (linked) expect(anchors).toHaveLength(1);
    else expect(anchors.filter((a) => (a.getAttribute("href") ?? "") !== "")).toEqual([]);
    expect(dom.textContent).toContain("x");
  });
});
