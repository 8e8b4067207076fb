// The Notes page as the main window routes to it: entering it syncs the notes. The main window
// holds the notes themselves (`useNotes`), so that leaving the page can wait for the open note's
// save and stay when it fails.
import { useCallback, useEffect } from "react";

import type { LocalNote } from "../../foundation/settings/normalize";
import { tagColorId, tagHex } from "../../foundation/textUtils";
import { NotesPage } from "./NotesPage";
import type { useNotes } from "./useNotes";

export interface NotesRouteProps {
  notes: ReturnType<typeof useNotes>;
  signedIn: boolean;
  refreshAccount: () => Promise<void>;
  // A note another page asked to open.
  openNoteId?: string | null;
  onDrag: (event: MouseEvent) => void;
}

export function NotesRoute(props: NotesRouteProps) {
  const { controller, state } = props.notes;
  const { signedIn, refreshAccount, openNoteId } = props;

  useEffect(() => {
    void controller.refreshNotes(signedIn, refreshAccount);
    // The main window closes the note before it leaves; this covers the window itself going
    // away (signing out).
    return () => {
      void controller.closeNote();
    };
    // Once per visit of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);

  useEffect(() => {
    const wanted = controller.snapshot().notes.find((note) => note.id === openNoteId);
    if (wanted) void controller.selectNote(wanted);
  }, [controller, openNoteId]);

  const tagColor = useCallback(
    (tag: string) => {
      const id = tagColorId(tag, state.tagColors, state.notes);
      return { id, hex: tagHex(id) };
    },
    [state.tagColors, state.notes],
  );
  const select = useCallback((note: LocalNote) => void controller.selectNote(note), [controller]);

  return (
    <NotesPage
      notes={state.notes}
      activeNoteId={state.activeId}
      draft={state.draft}
      saveState={state.saveState}
      isSyncing={state.syncing}
      canSync={signedIn}
      onSelect={select}
      onNew={() => void controller.newNote()}
      onRefresh={() => void controller.refreshNotes(signedIn, refreshAccount)}
      onDraftChange={(draft) => controller.changeDraft(draft)}
      onDelete={(id) => controller.deleteNote(id)}
      onAutoCategorize={(body) => controller.autoCategorize(body)}
      tagVocabulary={controller.vocabulary()}
      tagColor={tagColor}
      onTagColor={(tag, color) => void controller.setTagColor(tag, color)}
      onDrag={props.onDrag}
    />
  );
}
