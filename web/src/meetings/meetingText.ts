// Texts every meetings view shows the same way: times as clocks and speakers by name.
import type { Speaker } from "../foundation/core/meetingModel";

const two = (n: number) => String(n).padStart(2, "0");

// Whole seconds as m:ss, from an hour on as h:mm:ss; a negative or unreadable time shows 0:00.
export function formatClock(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.floor(Math.max(0, seconds)) : 0;
  const s = whole % 60;
  const minutes = Math.floor(whole / 60);
  if (whole < 3600) return `${minutes}:${two(s)}`;
  return `${Math.floor(minutes / 60)}:${two(minutes % 60)}:${two(s)}`;
}

// The speaker's own name when it has one, else its place among the meeting's speakers. The name
// is looked up each time, so a renamed speaker reads with the new name everywhere at once.
export function speakerName(speakers: readonly Speaker[], id: string): string {
  const index = speakers.findIndex((speaker) => speaker.id === id);
  if (index < 0) return "Speaker ?";
  const name = speakers[index].name?.trim();
  return name ? name : `Speaker ${index + 1}`;
}
