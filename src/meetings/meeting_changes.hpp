#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/cloud_transcript.hpp"
#include "meetings/meeting.hpp"
#include "meetings/meeting_store.hpp"
#include "meetings/summary.hpp"

// The changes the system makes to a stored meeting, one named function each, for the update
// routine: callers pass what these return to `update_meeting` (the audio-device stamp to
// `apply_meeting_update`) and never edit a meeting by hand.
namespace sondrel::meetings {

// The id of the first speaker named `name` (ASCII case ignored), or of a new speaker added with
// it: "s" and one past the largest "s<number>" id (an unsigned 32-bit number, "+" allowed),
// counted in 64 bits and moved on past ids already taken, "s1" when none counts.
std::string speaker_id_for_name(Meeting& meeting, std::string_view name);
// The speaker of that name (found or added first, always) becomes the speaker of the turns at
// `turn_indexes`; indexes past the end are ignored.
void assign_turns_to_speaker(Meeting& meeting, const std::vector<uint64_t>& turn_indexes,
                             std::string_view name);

// 1. Meeting sync's stamp of the computer holding the audio; none removes the key.
MeetingChange stamp_audio_device(std::optional<AudioDevice> device);
// 2. The recording's end: the recorder's own change.
MeetingChange finish_recording(MeetingChange recorder_change);
// 3. A question and its answer kept in the chat, both at `at_ms`.
MeetingChange keep_chat_answer(std::string question, std::string answer, uint64_t at_ms);
// 4. A new summary; its non-empty title replaces an automatic one (and ends it).
MeetingChange store_summary(Summary summary);
// 5. A linked recording's details; a given title ends the automatic title.
MeetingChange set_link_details(std::optional<std::string> title, std::optional<std::string> channel,
                               std::optional<std::string> description);
// 6. The imported recording's length.
MeetingChange set_import_duration(double seconds);
// 7. The cloud transcript's speakers (unnamed, in its order) and turns.
MeetingChange set_cloud_transcript(CloudTranscript transcript);
// 8. A local transcription's progress in 16 kHz samples, with the turn it finished, if any.
MeetingChange record_local_progress(uint64_t samples_processed, std::optional<Turn> turn);
// 9. The recorder's notice in the status message (none: null).
MeetingChange set_status_notice(std::optional<std::string> notice);
// 10. One live paragraph: "s1" for the user's own voice or without call audio, else the
// attributed speaker, "s2" when nobody was attributed; the duration grows to its end. No text:
// a piece that could not be transcribed.
struct LiveParagraph {
  std::optional<std::string> text;
  double start = 0;
  double end = 0;
  bool own_voice = false;
  bool call_audio = false;
  std::optional<std::string> speaker_name;
};
MeetingChange append_live_paragraph(LiveParagraph paragraph);
// 11. meeting_tag_turns.
MeetingChange tag_turns(std::vector<uint64_t> turn_indexes, std::string name);
// 12. The recording started, with the sources it records.
MeetingChange mark_recording_started(bool microphone, bool call_audio);
// 13. The last run of "s2" turns gets the name.
MeetingChange name_latest_others(std::string name);
// 14. The link an import started from.
MeetingChange set_source_url(std::string link);
// 15. The import's end.
MeetingChange finish_import(std::string status, std::optional<std::string> message);

}  // namespace sondrel::meetings
