// The Meetings page as the main window routes to it: the shared tag services (the vocabulary of
// note categories and meeting tags, the stored colours, the suggestion) and the screen-hints
// setting come from the main window's settings.
import { useCallback, useMemo, useState } from "react";

import type { LocalNote } from "../foundation/settings/normalize";
import {
  type TagColorId,
  type TagCount,
  countTags,
  mergeTagCounts,
  tagColorId,
  tagHex,
} from "../foundation/textUtils";
import { suggestMeetingTag } from "../views/main/tagSuggestion";
import { type ChooserPurpose, MeetingsPage } from "./MeetingsPage";

export interface MeetingsRouteProps {
  signedIn: boolean;
  notes: readonly LocalNote[];
  tagColors: Record<string, TagColorId>;
  writeTagColors: (colors: Record<string, TagColorId>) => Promise<unknown>;
  screenHints: boolean;
  writeScreenHints: (enabled: boolean) => Promise<unknown>;
  focusMeeting: { id: string } | null;
  onTagsInUse: (tags: TagCount[]) => void;
  onOpenVantor: () => void;
  onChoose?: (purpose: ChooserPurpose) => void;
  onDrag: (event: MouseEvent) => void;
}

export function MeetingsRoute(props: MeetingsRouteProps) {
  const { notes, tagColors, writeTagColors, writeScreenHints, onTagsInUse } = props;
  const [meetingTags, setMeetingTags] = useState<TagCount[]>([]);
  const vocabulary = useMemo(
    () => mergeTagCounts(countTags(notes), meetingTags),
    [notes, meetingTags],
  );
  const colorOf = useCallback(
    (tag: string) => {
      const id = tagColorId(tag, tagColors, notes);
      return { id, hex: tagHex(id) };
    },
    [tagColors, notes],
  );
  const reportTags = useCallback(
    (tags: TagCount[]) => {
      setMeetingTags(tags);
      onTagsInUse(tags);
    },
    [onTagsInUse],
  );
  // Kept from one drawing to the next, so that the open meeting's document, which takes them,
  // is not drawn again when only the library changed.
  const setTagColor = useCallback(
    (tag: string, color: TagColorId) =>
      void writeTagColors({ ...tagColors, [tag.trim().toLowerCase()]: color }).catch(() => {}),
    [writeTagColors, tagColors],
  );
  const suggestTag = useCallback(
    (text: string) =>
      suggestMeetingTag(
        text,
        vocabulary.map((tag) => tag.name),
      ),
    [vocabulary],
  );
  const setScreenHints = useCallback(
    (on: boolean) => void writeScreenHints(on).catch(() => {}),
    [writeScreenHints],
  );
  return (
    <MeetingsPage
      signedIn={props.signedIn}
      onDrag={props.onDrag}
      onOpenVantor={props.onOpenVantor}
      tagVocabulary={vocabulary}
      tagColorOf={colorOf}
      onSetTagColor={setTagColor}
      onTagsInUse={reportTags}
      suggestTag={suggestTag}
      focusMeeting={props.focusMeeting}
      screenHints={props.screenHints}
      onScreenHints={setScreenHints}
      onChoose={props.onChoose}
    />
  );
}
