// The note editor is most of the window's script, so it loads the first time a note opens. Until
// then the note's frame shows its actions and title without the text.
import { Suspense, lazy } from "react";

import type { NoteEditorProps } from "./NoteEditor";

const NoteEditor = lazy(() =>
  import("./NoteEditor").then((module) => ({ default: module.NoteEditor })),
);

function LoadingFrame({ actions, header, onDrag }: NoteEditorProps) {
  return (
    <div className="note-editor" aria-busy="true">
      <div
        className="note-toolbar"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onDrag?.(event.nativeEvent);
        }}
      >
        <div className="note-toolbar__actions">{actions}</div>
      </div>
      <div className="note-editor__page ws-sheet">{header}</div>
    </div>
  );
}

export function LazyNoteEditor(props: NoteEditorProps) {
  return (
    <Suspense fallback={<LoadingFrame {...props} />}>
      <NoteEditor {...props} />
    </Suspense>
  );
}
