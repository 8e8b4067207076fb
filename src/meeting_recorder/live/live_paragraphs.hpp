#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "meeting_recorder/live_meeting.hpp"
#include "meeting_recorder/live_transcript_output.hpp"
#include "meetings/meeting.hpp"
#include "screen_hints/screen_hints.hpp"
#include "shell/shell.hpp"

namespace sondrel::meetings {
class MeetingStore;
}

// The live transcript's paragraphs as turns of the stored meeting: who spoke each one (the user
// at the microphone, the other side, or a participant named on screen), the live line under the
// recorder and the meeting's notice.
namespace sondrel::meeting_recorder {

inline constexpr std::string_view kLivePartialEvent = "meeting-live-partial";

// Per distinct name: how often screen hints showed it, and how often while the user spoke.
struct OwnNameTally {
  uint32_t total = 0;
  uint32_t own = 0;
};

// What find_own_names has already judged of a growing meeting, so that a paragraph in the third
// hour does not judge every sighting again. A sighting's judgement is final once the history
// covers its whole window (the history only grows); the others are judged again each time.
// Its answers equal the plain computation's whatever the lists hold: lists that shrank (other
// lists) start it afresh.
struct OwnNamesCache {
  size_t sightings_seen = 0;
  size_t levels_seen = 0;
  // Every seen sighting counted in `total`; `own` only for the settled ones.
  std::unordered_map<std::string, OwnNameTally> tallies;
  std::vector<size_t> unsettled;  // indexes of seen sightings whose window is not complete yet
};

// The shared context of one live meeting's transcription task.
struct LiveMeetingContext {
  shell::Shell* app = nullptr;  // null: no events
  meetings::MeetingStore* store = nullptr;
  std::string user_id;
  std::string meeting_id;
  std::shared_ptr<LevelHistory> level_history;
  std::shared_ptr<NameSightings> name_sightings;
  bool system_audio = false;
  // Touched only with both lists' locks held, by the live task.
  OwnNamesCache own_names;
};

struct LiveAttribution {
  bool own_voice = false;
  std::optional<std::string> name;
  friend bool operator==(const LiveAttribution&, const LiveAttribution&) = default;
};

// The history entries [first, last) for the times [from, to) in seconds: floor(from * 10)
// clamped at 0, up to ceil(to * 10) cut at the history's length. Worked out in floating point
// first, so that times from outside (a speech service's word times) never convert out of range:
// a bound that is not finite gives an empty range.
struct LevelRange {
  size_t first = 0;
  size_t last = 0;
  // The history reaches past the range's end, so that a longer history gives the same range.
  bool whole = true;
  bool empty() const { return first >= last; }
};
LevelRange level_range(double from, double to, size_t history_length);

// The names screen hints showed at least 3 times, at least 0.7 of them (in 32-bit floats) while
// the user was the one speaking: a sighting marked as the user, or one whose second around it
// has a greater microphone than system level sum (32-bit float sums). `cache`, when given, keeps
// the judgements of earlier calls on the same growing lists.
std::set<std::string> find_own_names(std::span<const NameSighting> sightings,
                                     std::span<const LevelEntry> levels,
                                     OwnNamesCache* cache = nullptr);

// The sightings of every other name, in order.
std::vector<NameSighting> without_own_names(std::span<const NameSighting> sightings,
                                            const std::set<std::string>& own_names);

// Who spoke [start, end): the user when the microphone's level sum over the span is strictly
// greater than the system's; otherwise not the user, and the name screen hints showed around
// the span, leaving out the user's own names. Without system audio: nobody.
LiveAttribution attribute_live_speaker(std::span<const LevelEntry> levels,
                                       std::span<const NameSighting> sightings, bool system_audio,
                                       double start, double end, OwnNamesCache* cache = nullptr);

// The span of a turn whose speaker has a name of its own ("You" and "Others" are none).
std::optional<screen_hints::NameSpan> named_turn_span(std::span<const meetings::Speaker> speakers,
                                                      const meetings::Turn& turn);

// Stores one paragraph as a turn of the meeting. A text is trimmed and, when nothing is left,
// stores nothing and sends nothing; no text is a piece that could not be transcribed, kept as a
// turn without text over its span. The live line is cleared afterwards, whether it stored or not.
void save_live_paragraph(LiveMeetingContext& context, double start, double end,
                         std::optional<std::string> text);

// "meeting-live-partial" {"meetingId", "text"} to every window; a failed emit is ignored.
void emit_live_partial(const LiveMeetingContext& context, std::string_view text);

// The meeting's status message; any failure is ignored.
void set_meeting_notice(const LiveMeetingContext& context, std::string text);

// The meeting's own output: stores and emits through the context.
class MeetingLiveOutput final : public LiveTranscriptOutput {
 public:
  explicit MeetingLiveOutput(LiveMeetingContext& context) : context_(context) {}
  void save_live_paragraph(double start, double end, std::optional<std::string> text) override;
  void emit_live_partial(std::string text) override;
  void set_meeting_notice(std::string text) override;

 private:
  LiveMeetingContext& context_;
};

}  // namespace sondrel::meeting_recorder
