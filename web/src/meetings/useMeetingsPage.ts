// The meetings page's controller for the life of the page, with its events subscribed once.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import type { TagCount } from "../foundation/textUtils";
import { MeetingsController } from "./meetingsController";
import { busyOf, tagsInUse } from "./meetingsModel";

function pageStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export interface MeetingsPageInputs {
  signedIn: boolean;
  focusMeeting: { id: string } | null;
  onTagsInUse?: (tags: TagCount[]) => void;
}

export function useMeetingsPage({ signedIn, focusMeeting, onTagsInUse }: MeetingsPageInputs) {
  const [controller] = useState(() => new MeetingsController({ storage: pageStorage() }));
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  useEffect(() => controller.attach(), [controller]);
  useEffect(() => controller.signedIn(signedIn), [controller, signedIn]);
  // Each new request from another page or window selects its meeting.
  useEffect(() => {
    if (focusMeeting) controller.select(focusMeeting.id, true);
  }, [controller, focusMeeting]);
  const list = state.list;
  const tags = useMemo(() => tagsInUse(list), [list]);
  // Every "meeting-updated" brings a new list, mostly with the same tags; the main window hears
  // of them again only when they changed, so that it is not drawn again for each.
  const reported = useRef<{ to: typeof onTagsInUse; key: string } | null>(null);
  useEffect(() => {
    const key = JSON.stringify(tags);
    const last = reported.current;
    if (last && last.to === onTagsInUse && last.key === key) return;
    reported.current = { to: onTagsInUse, key };
    onTagsInUse?.(tags);
  }, [tags, onTagsInUse]);
  const detail = state.detail && state.detail.id === state.selectedId ? state.detail : null;
  return {
    controller,
    state,
    detail,
    tags,
    busy: busyOf(state.list, state.progress),
    playable: Boolean(detail?.audioPath) && detail?.status !== "recording" && detail?.status !== "transcribing",
  };
}

export type MeetingsPageState = ReturnType<typeof useMeetingsPage>;
