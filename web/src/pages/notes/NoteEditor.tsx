// The rich-text editor of one note: Markdown in, Markdown out after every change, and the
// formatting toolbar. The page gives it a new key for every note, so each note gets a fresh
// editor with its own undo history.
import type { Editor } from "@tiptap/core";
import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import {
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  useLayoutEffect,
  useRef,
  useState,
} from "react";

import { disableRawHtml, noteExtensions, noteMarkdown, setNoteMarkdown } from "./noteEditorSetup";

export interface NoteEditorProps {
  value: string;
  onChange: (markdown: string) => void;
  actions?: ReactNode;
  header?: ReactNode;
  onDrag?: (event: MouseEvent) => void;
  autoFocus?: boolean;
}

interface ToolbarButton {
  key: string;
  glyph: ReactNode;
  label: string;
  tooltip: string;
  active: (editor: Editor) => boolean;
  run: (editor: Editor) => void;
}

const HeadingGlyph = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
    <path d="M3 2.5v11M11 2.5v11M3 8h8" stroke="currentColor" strokeWidth="1.8" fill="none" />
  </svg>
);
const BulletGlyph = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" fill="currentColor">
    <circle cx="3" cy="4" r="1.4" />
    <circle cx="3" cy="8" r="1.4" />
    <circle cx="3" cy="12" r="1.4" />
    <path d="M6.5 3.2h7.5v1.6H6.5zM6.5 7.2h7.5v1.6H6.5zM6.5 11.2h7.5v1.6H6.5z" />
  </svg>
);
const NumberGlyph = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" fill="currentColor">
    <text x="0.5" y="6" fontSize="5.5" fontFamily="inherit">
      1
    </text>
    <text x="0.5" y="13" fontSize="5.5" fontFamily="inherit">
      2
    </text>
    <path d="M6.5 3.2h7.5v1.6H6.5zM6.5 10.2h7.5v1.6H6.5z" />
  </svg>
);

const INLINE: ToolbarButton[] = [
  {
    key: "bold",
    glyph: <b>B</b>,
    label: "Bold",
    tooltip: "Bold (Ctrl+B)",
    active: (e) => e.isActive("bold"),
    run: (e) => e.chain().focus().toggleBold().run(),
  },
  {
    key: "italic",
    glyph: <i>I</i>,
    label: "Italic",
    tooltip: "Italic (Ctrl+I)",
    active: (e) => e.isActive("italic"),
    run: (e) => e.chain().focus().toggleItalic().run(),
  },
];

const BLOCK: ToolbarButton[] = [
  {
    key: "heading",
    glyph: <HeadingGlyph />,
    label: "Heading",
    tooltip: "Heading",
    active: (e) => e.isActive("heading", { level: 2 }),
    run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(),
  },
  {
    key: "bullet",
    glyph: <BulletGlyph />,
    label: "Bullet list",
    tooltip: "Bullet list (Ctrl+Shift+8)",
    active: (e) => e.isActive("bulletList"),
    run: (e) => e.chain().focus().toggleBulletList().run(),
  },
  {
    key: "numbered",
    glyph: <NumberGlyph />,
    label: "Numbered list",
    tooltip: "Numbered list (Ctrl+Shift+7)",
    active: (e) => e.isActive("orderedList"),
    run: (e) => e.chain().focus().toggleOrderedList().run(),
  },
];

const ALL_BUTTONS = [...INLINE, ...BLOCK];

function Toolbar({ editor, onDrag }: { editor: Editor; onDrag?: (event: MouseEvent) => void }) {
  const pressed = useEditorState({
    editor,
    selector: ({ editor: current }) =>
      Object.fromEntries(ALL_BUTTONS.map((button) => [button.key, button.active(current)])),
  });
  const button = (entry: ToolbarButton) => (
    <button
      key={entry.key}
      type="button"
      className={pressed[entry.key] ? "note-toolbar__button active" : "note-toolbar__button"}
      aria-label={entry.label}
      aria-pressed={pressed[entry.key] ? "true" : "false"}
      title={entry.tooltip}
      // Keeps the selection in the text while the button is pressed.
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => entry.run(editor)}
    >
      {entry.glyph}
    </button>
  );
  return (
    <div
      className="note-toolbar__group"
      role="toolbar"
      aria-label="Text formatting"
      onMouseDown={(event: ReactMouseEvent) => {
        if (event.target === event.currentTarget) onDrag?.(event.nativeEvent);
      }}
    >
      {INLINE.map(button)}
      <span className="note-toolbar__separator" aria-hidden="true" />
      {BLOCK.map(button)}
    </div>
  );
}

export function NoteEditor({
  value,
  onChange,
  actions,
  header,
  onDrag,
  autoFocus,
}: NoteEditorProps) {
  const changed = useRef(onChange);
  useLayoutEffect(() => {
    changed.current = onChange;
  }, [onChange]);
  // The editor reads the value once; a new note gets a new editor.
  const [initial] = useState(value);
  const editor = useEditor({
    extensions: noteExtensions(),
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    autofocus: autoFocus ? "end" : false,
    editorProps: {
      attributes: {
        class: "note-editor__prose",
        "aria-label": "Note body",
        "aria-multiline": "true",
        role: "textbox",
        spellcheck: "true",
      },
    },
    onCreate: ({ editor: created }) => {
      disableRawHtml(created);
      setNoteMarkdown(created, initial);
      if (autoFocus) created.commands.focus("end");
    },
    onUpdate: ({ editor: current }) => changed.current(noteMarkdown(current)),
  });

  return (
    <div className="note-editor">
      <div
        className="note-toolbar"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onDrag?.(event.nativeEvent);
        }}
      >
        {editor && <Toolbar editor={editor} onDrag={onDrag} />}
        <div className="note-toolbar__actions">{actions}</div>
      </div>
      <div className="note-editor__page ws-sheet">
        {header}
        <EditorContent editor={editor} className="note-editor__content" />
      </div>
    </div>
  );
}
