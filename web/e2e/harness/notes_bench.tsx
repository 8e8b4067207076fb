// Test-only page for the notes keystroke benchmark: the Notes page over one long note, with the
// list and the draft kept by the real controller and a store that only counts writes.
import { useLayoutEffect, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";

import "../../src/index.css";
import { NotesPage } from "../../src/pages/notes/NotesPage";
import type { Note } from "../../src/pages/notes/noteModel";
import { NotesController } from "../../src/pages/notes/notesController";
import { tagColorId, tagHex } from "../../src/foundation/textUtils";

const WORDS = ["planning", "review", "quarter", "notes", "call", "design", "launch", "follow"];

function longBody(words: number): string {
  const paragraphs: string[] = [];
  let made = 0;
  while (made < words) {
    const line: string[] = [];
    for (let i = 0; i < 60 && made < words; i++, made++) line.push(WORDS[made % WORDS.length]);
    paragraphs.push(made % 600 === 0 ? `- ${line.join(" ")}` : line.join(" "));
  }
  return paragraphs.join("\n\n");
}

declare global {
  interface Window {
    __commits: number[];
    __ready: boolean;
  }
}
window.__commits = [];

function Bench({ words }: { words: number }) {
  const [controller] = useState(() => {
    const notes: Note[] = [
      { id: "long", title: "", body: longBody(words), updatedAt: new Date().toISOString() },
      { id: "short", title: "Short", body: "A short one", updatedAt: "2026-01-01T00:00:00.000Z" },
    ];
    return new NotesController(
      {
        writeNotes: async () => {},
        writeTagColors: async () => {},
        generateTitle: async () => ({ title: null, category: null }),
        now: () => new Date(),
        newId: () => crypto.randomUUID(),
      },
      notes,
    );
  });
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  useLayoutEffect(() => {
    // The list row and the document are drawn from this draft in this commit.
    if (state.draft) window.__commits.push(performance.now());
    window.__ready = state.draft !== null;
  }, [state.draft]);
  return (
    <NotesPage
      notes={state.notes}
      activeNoteId={state.activeId}
      draft={state.draft}
      saveState={state.saveState}
      isSyncing={false}
      canSync={false}
      onSelect={(note) => void controller.selectNote(note)}
      onNew={() => void controller.newNote()}
      onRefresh={() => {}}
      onDraftChange={(draft) => controller.changeDraft(draft)}
      onDelete={(id) => controller.deleteNote(id)}
      onAutoCategorize={async () => null}
      tagVocabulary={[]}
      tagColor={(tag) => {
        const id = tagColorId(tag, {}, state.notes);
        return { id, hex: tagHex(id) };
      }}
      onTagColor={() => {}}
      onDrag={() => {}}
    />
  );
}

const words = Number(new URLSearchParams(location.search).get("words") ?? 5000);
createRoot(document.getElementById("root")!).render(<Bench words={words} />);
