#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "meetings/speaker_turn.hpp"

// The result of transcribing a whole recording in the cloud: the speaker ids the service told
// apart and the transcript. Only ever read, from the service's reply, and never stored in this
// form; callers use only the fact that reading failed, never the error's text.
namespace sondrel::meetings {

inline constexpr std::string_view kCloudTranscriptExpected = "struct CloudTranscript";

// Read from an object (both keys required, "speakers" reported missing first) or from exactly
// [speakers, turns]. Nothing is checked across the two lists.
struct CloudTranscript {
  static constexpr JsonReading json_reading{kCloudTranscriptExpected,
                                            JsonRecordForm::object_or_array};
  std::vector<std::string> speakers;  // as the service gives them, case kept
  std::vector<Turn> turns;
  bool operator==(const CloudTranscript&) const = default;
};
template <typename V>
void visit_fields(V& v, CloudTranscript& transcript) {
  v("speakers", transcript.speakers);
  v("turns", transcript.turns);
}

// The bytes of a whole reply body: one JSON document, only space, tab, line feed and carriage
// return after it; a repeated key is refused.
Result<CloudTranscript> cloud_transcript_from_json(std::string_view body);
// A reply already read as a value.
Result<CloudTranscript> cloud_transcript_from_value(const nlohmann::json& value);

}  // namespace sondrel::meetings
