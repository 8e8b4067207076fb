#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.hpp"
#include "meetings/meeting.hpp"

// The two shapes in which the web UI gets meetings; both exist only as compact reply text and are
// never read back. The meeting store fills them.
namespace sondrel::meetings {

// The reply of meeting_get: the meeting's keys exactly as its own writers write them, then what
// only the running program knows of it, every one of the five always written.
struct MeetingDetail {
  Meeting meeting;
  std::optional<std::string> audio_path;       // the stored audio file here; null when none
  std::optional<uint64_t> audio_bytes;         // its size; null exactly when audio_path is
  bool summarizing = false;                    // a summary job for the meeting is running
  std::optional<std::string> summary_error;    // the last summary job's failure
  std::optional<std::string> audio_elsewhere;  // the other computer that holds the audio
};
template <typename V>
void visit_fields(V& v, MeetingDetail& detail) {
  visit_fields(v, detail.meeting);
  v("audioPath", detail.audio_path);
  v("audioBytes", detail.audio_bytes);
  v("summarizing", detail.summarizing);
  v("summaryError", detail.summary_error);
  v("audioElsewhere", detail.audio_elsewhere);
}

// One row of the meetings_list reply; all eight keys always written.
struct MeetingListItem {
  std::string id;
  std::string title;
  uint64_t created_at_ms = 0;
  std::optional<double> duration_seconds;  // null when none or not finite
  std::string status;
  std::string preview;  // the start of the transcript's text
  std::vector<std::string> tags;
  std::vector<std::string> people;  // names heard, then the link's channel
};
template <typename V>
void visit_fields(V& v, MeetingListItem& item) {
  v("id", item.id);
  v("title", item.title);
  v("createdAtMs", item.created_at_ms);
  v("durationSeconds", item.duration_seconds);
  v("status", item.status);
  v("preview", item.preview);
  v("tags", item.tags);
  v("people", item.people);
}

std::string meeting_detail_to_json(const MeetingDetail& detail);
std::string meeting_list_item_to_json(const MeetingListItem& item);
// The meetings_list reply: "[" and "]" around the rows joined by ","; "[]" when there is none.
std::string meeting_list_to_json(const std::vector<MeetingListItem>& items);

}  // namespace sondrel::meetings
