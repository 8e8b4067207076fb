// The main window's notes: one controller for the window's life, fed by the stored list and
// colours, writing through the window's setting operations, and opening a note for a dictation
// started on the Notes page outside a note.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { generateNoteTitle } from "../../account/accountCalls";
import { onStartRecording } from "../../foundation/core/dictation";
import type { LocalNote } from "../../foundation/settings/normalize";
import { subscription } from "../../foundation/subscriptions";
import type { TagColorId, TagCount } from "../../foundation/textUtils";
import { NotesController } from "./notesController";

export const NOTE_PAGE_SELECTOR = "[data-note-page]";
export const FOCUS_CHECK_FAILED = "Failed to check window focus before starting a note";

export interface NotesWiring {
  notes: readonly LocalNote[];
  tagColors: Record<string, TagColorId>;
  writeNotes: (notes: LocalNote[]) => Promise<void>;
  writeTagColors: (colors: Record<string, TagColorId>) => Promise<void>;
  pageShown: boolean;
  // The tags the meetings page has in use, offered in the notes' tag field too.
  meetingTags?: readonly TagCount[];
}

// Whether a dictation starting now should get a new note: the main window has the focus and
// the keyboard focus is not in a note's page.
export function wantsNewNote(doc: Document = document): boolean {
  if (!doc.hasFocus()) return false;
  const focused = doc.activeElement;
  return !(focused instanceof Element && focused.closest(NOTE_PAGE_SELECTOR));
}

const NO_TAGS: readonly TagCount[] = [];

class Writers {
  meetingTags: readonly TagCount[] = [];

  followTags(tags: readonly TagCount[]) {
    this.meetingTags = tags;
  }

  constructor(
    public writeNotes: NotesWiring["writeNotes"],
    public writeTagColors: NotesWiring["writeTagColors"],
  ) {}

  follow(writeNotes: NotesWiring["writeNotes"], writeTagColors: NotesWiring["writeTagColors"]) {
    this.writeNotes = writeNotes;
    this.writeTagColors = writeTagColors;
  }
}

export function useNotes({
  notes,
  tagColors,
  writeNotes,
  writeTagColors,
  pageShown,
  meetingTags = NO_TAGS,
}: NotesWiring) {

  // The window's writers of the moment; the controller lives as long as the page.
  const [writers] = useState(() => new Writers(writeNotes, writeTagColors));
  useEffect(
    () => writers.follow(writeNotes, writeTagColors),
    [writers, writeNotes, writeTagColors],
  );
  useEffect(() => writers.followTags(meetingTags), [writers, meetingTags]);
  const [controller] = useState(
    () =>
      new NotesController(
        {
          writeNotes: (list) => writers.writeNotes(list),
          writeTagColors: (colors) => writers.writeTagColors(colors),
          generateTitle: generateNoteTitle,
          now: () => new Date(),
          newId: () => crypto.randomUUID(),
          meetingTags: () => writers.meetingTags,
        },
        notes,
        tagColors,
      ),
  );
  useEffect(() => controller.loadNotes(notes), [controller, notes]);
  useEffect(() => controller.loadTagColors(tagColors), [controller, tagColors]);
  useEffect(() => () => controller.dispose(), [controller]);

  const shown = useRef(pageShown);
  useEffect(() => {
    shown.current = pageShown;
  }, [pageShown]);
  useEffect(
    () =>
      subscription(
        onStartRecording(() => {
          if (!shown.current) return;
          let wanted: boolean;
          try {
            wanted = wantsNewNote();
          } catch {
            console.warn(FOCUS_CHECK_FAILED);
            return;
          }
          if (wanted) void controller.newNote();
        }),
      ),
    [controller],
  );

  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  return { controller, state };
}
