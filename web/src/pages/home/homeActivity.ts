// The recent dictations and meetings the Home widgets show. Kept for the life of the window, so
// that coming back to Home shows the last known values at once.
import { useEffect, useState } from "react";

import { type RecentRecord, recentList } from "../../foundation/core/finishing";
import type { MeetingDetail, MeetingListItem } from "../../foundation/core/meetingModel";
import { meetingGet, meetingsList, onMeetingUpdated } from "../../foundation/core/meetingStore";
import { subscription } from "../../foundation/subscriptions";
import { onWindowEvent } from "../../foundation/windowEvents";

export interface HomeMeetings {
  list: MeetingListItem[];
  latest: MeetingDetail | null;
}

let knownRecent: RecentRecord[] | null = null;
let knownMeetings: HomeMeetings | null = null;
const watchers = new Set<() => void>();

function changed() {
  for (const watcher of [...watchers]) watcher();
}

export async function loadRecent(): Promise<RecentRecord[]> {
  try {
    const list = await recentList();
    knownRecent = [...(Array.isArray(list) ? list : [])].sort(
      (a, b) => b.createdAtMs - a.createdAtMs,
    );
  } catch {
    knownRecent = knownRecent ?? [];
  }
  changed();
  return knownRecent;
}

export async function loadMeetings(): Promise<HomeMeetings> {
  let list: MeetingListItem[];
  try {
    const reply = await meetingsList();
    list = Array.isArray(reply) ? reply : [];
  } catch {
    knownMeetings = knownMeetings ?? { list: [], latest: null };
    changed();
    return knownMeetings;
  }
  const newest = list
    .filter((meeting) => meeting.status === "ready")
    .reduce<MeetingListItem | null>(
      (best, meeting) => (best === null || meeting.createdAtMs > best.createdAtMs ? meeting : best),
      null,
    );
  let latest: MeetingDetail | null = null;
  if (newest) latest = await meetingGet(newest.id).catch(() => null);
  knownMeetings = { list, latest };
  changed();
  return knownMeetings;
}

export function resetHomeActivityForTests() {
  knownRecent = null;
  knownMeetings = null;
}

export function useHomeActivity(): {
  recent: RecentRecord[] | null;
  meetings: HomeMeetings | null;
} {
  const [, redraw] = useState(0);
  useEffect(() => {
    const watcher = () => redraw((value) => value + 1);
    watchers.add(watcher);
    void loadRecent();
    void loadMeetings();
    const reload = () => void loadMeetings();
    const undo = [
      subscription(onWindowEvent("account-session-changed", reload)),
      subscription(onMeetingUpdated(reload)),
    ];
    return () => {
      watchers.delete(watcher);
      for (const run of undo) run();
    };
  }, []);
  return { recent: knownRecent, meetings: knownMeetings };
}
