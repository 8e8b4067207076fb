#include "meetings/cloud_transcript.hpp"

namespace sondrel::meetings {

Result<CloudTranscript> cloud_transcript_from_json(std::string_view body) {
  return read_json_text<CloudTranscript>(body);
}

Result<CloudTranscript> cloud_transcript_from_value(const nlohmann::json& value) {
  return read_json_value<CloudTranscript>(value);
}

}  // namespace sondrel::meetings
