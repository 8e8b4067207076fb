// The note editor's document model: the elements a note may hold, Markdown in and out with lists
// indented by two spaces, and note bodies that can never turn into markup. Bodies arrive through
// account sync from other devices, so raw HTML in them is shown as the text it is.
import type { AnyExtension, Editor, JSONContent } from "@tiptap/core";
import { Placeholder } from "@tiptap/extensions";
import { Markdown, type MarkdownManager } from "@tiptap/markdown";
import StarterKit from "@tiptap/starter-kit";

export const NOTE_PLACEHOLDER = "Start writing, or hold your dictation key…";

const LINK_PROTOCOL = /^(?:https?:|mailto:)/i;

export function isNoteLink(url: string): boolean {
  return LINK_PROTOCOL.test(url.trim());
}

export function noteExtensions(): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        defaultProtocol: "https",
        protocols: ["mailto"],
        isAllowedUri: (url) => isNoteLink(url),
        HTMLAttributes: { rel: "noopener noreferrer nofollow", target: null },
      },
    }),
    Placeholder.configure({ placeholder: NOTE_PLACEHOLDER }),
    Markdown.configure({ indentation: { style: "space", size: 2 } }),
  ];
}

interface HtmlToken {
  raw?: string;
  text?: string;
  block?: boolean;
}

// Raw HTML becomes literal text: a block of it a paragraph of its source, inline HTML its source.
function htmlAsText(token: HtmlToken): JSONContent | null {
  const raw = String(token.raw ?? token.text ?? "");
  const text = token.block ? raw.replace(/\n+$/, "") : raw;
  if (text === "") return null;
  const node: JSONContent = { type: "text", text };
  return token.block ? { type: "paragraph", content: [node] } : node;
}

export function markdownManager(editor: Editor): MarkdownManager {
  const storage = editor.storage as unknown as { markdown: { manager: MarkdownManager } };
  return storage.markdown.manager;
}

// Turns HTML parsing off for this editor's Markdown reader; run before any content goes in.
export function disableRawHtml(editor: Editor) {
  const manager = markdownManager(editor) as unknown as {
    parseHTMLToken: (token: HtmlToken) => JSONContent | null;
  };
  manager.parseHTMLToken = htmlAsText;
}

export function setNoteMarkdown(editor: Editor, markdown: string) {
  editor.commands.setContent(markdown, { contentType: "markdown", emitUpdate: false });
}

export function noteMarkdown(editor: Editor): string {
  return editor.getMarkdown();
}
