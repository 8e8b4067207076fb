#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

// The people heard in a meeting and its transcript, one timed stretch of speech per turn. Their
// JSON forms are the same wherever a meeting is stored or exchanged: every key always written, in
// the order below, none as null; read from an object in any key order (unknown keys skipped, a
// repeated key refused) or from an array of the values in that order.
namespace sondrel::meetings {

inline constexpr std::string_view kSpeakerExpected = "struct Speaker";
inline constexpr std::string_view kTurnExpected = "struct Turn";

// One person heard in a meeting. Read from an object or from [id] or [id, name].
struct Speaker {
  static constexpr JsonReading json_reading{kSpeakerExpected, JsonRecordForm::object_or_array};
  std::string id;                   // unique within its meeting, e.g. "s1"
  std::optional<std::string> name;  // none while unknown; written null
  bool operator==(const Speaker&) const = default;
};
template <typename V>
void visit_fields(V& v, Speaker& speaker) {
  v("id", speaker.id);
  v("name", speaker.name, FieldRule::defaulted);
}

// One stretch of the transcript, given to one speaker. Read from an object or from exactly
// [speakerId, start, end, text]. Nothing ties speaker_id to a speaker or orders start and end;
// both times must be finite, since a non-finite number is written null and then refused.
struct Turn {
  static constexpr JsonReading json_reading{kTurnExpected, JsonRecordForm::object_or_array};
  std::string speaker_id;
  double start = 0;  // seconds from the start of the recording
  double end = 0;
  std::optional<std::string> text;  // none: words that could not be transcribed
  bool operator==(const Turn&) const = default;
};
template <typename V>
void visit_fields(V& v, Turn& turn) {
  v("speakerId", turn.speaker_id);
  v("start", turn.start);
  v("end", turn.end);
  v("text", turn.text);
}

// The value form (object keys in byte order), compact text appended to `out`, and pretty text at
// the depth of the pretty writer given.
nlohmann::json speaker_to_value(const Speaker& speaker);
void speaker_to_json(const Speaker& speaker, std::string& out);
void speaker_to_pretty_json(const Speaker& speaker, JsonWriter& pretty);
nlohmann::json turn_to_value(const Turn& turn);
void turn_to_json(const Turn& turn, std::string& out);
void turn_to_pretty_json(const Turn& turn, JsonWriter& pretty);

// Readers of a value standing in a parsed document (its errors carry the text position); the
// list readers take an array and fail as a whole at the first element that fails.
Result<Speaker> speaker_from_json(JsonView json);
Result<std::vector<Speaker>> speakers_from_json(JsonView json);
Result<std::vector<Speaker>> speakers_from_value(const nlohmann::json& value);
Result<Turn> turn_from_json(JsonView json);
Result<std::vector<Turn>> turns_from_json(JsonView json);
Result<std::vector<Turn>> turns_from_value(const nlohmann::json& value);

}  // namespace sondrel::meetings
