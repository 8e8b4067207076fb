#include "bridge/payloads.hpp"

namespace sondrel::bridge {

void write_json(JsonWriter& writer, const TranscriptEvent& event) {
  write_json_fields(writer, event);
}

void write_json(JsonWriter& writer, const AccountGateMessage& message) {
  write_json_fields(writer, message);
}

void write_json(JsonWriter& writer, const AudioDeviceWarning& warning) {
  write_json_fields(writer, warning);
}

void write_json(JsonWriter& writer, const SpeechRecoveryNotice& notice) {
  write_json_fields(writer, notice);
}

void write_json(JsonWriter& writer, const PasteInjectionFailure& failure) {
  write_json_fields(writer, failure);
}

void write_json(JsonWriter& writer, const SessionStats& stats) { write_json_fields(writer, stats); }

void write_json(JsonWriter& writer, const VisualizerLayout& layout) {
  write_json_fields(writer, layout);
}

void write_json(JsonWriter& writer, const AuthCallbackUrl& callback) {
  write_json_fields(writer, callback);
}

void write_json(JsonWriter& writer, const PermissionStatus& status) {
  write_json_fields(writer, status);
}

void write_json(JsonWriter& writer, const InputDeviceList& list) {
  write_json_fields(writer, list);
}

void write_json(JsonWriter& writer, const RecorderLayout& layout) {
  write_json_fields(writer, layout);
}

void write_json(JsonWriter& writer, const HotkeyConflict& conflict) {
  write_json_fields(writer, conflict);
}

void write_json(JsonWriter& writer, const ActiveRecordingReply& reply) {
  write_json_fields(writer, reply);
}

namespace {

// The reply form of a record is its stored form less the owner.
class ReplyFieldWriter {
 public:
  explicit ReplyFieldWriter(JsonWriter& writer) : fields_(writer) {}
  template <typename T, typename Rule = FieldRule>
  void operator()(std::string_view key, const T& value, Rule rule = FieldRule::required) {
    if (key != kRecordOwnerKey) fields_(key, value, rule);
  }

 private:
  JsonFieldWriter fields_;
};

}  // namespace

void write_json(JsonWriter& writer, const Record& record) { write_json_fields(writer, record); }

void write_reply_json(JsonWriter& writer, const Record& record) {
  writer.begin_object();
  ReplyFieldWriter fields(writer);
  visit_fields(fields, const_cast<Record&>(record));
  writer.end_object();
}

Result<void> read_json(JsonView json, Record& record) {
  return read_json_fields(json, record, kRecordExpected, JsonRecordForm::object_or_array);
}

void write_json(JsonWriter& writer, const RecentListReply& reply) {
  writer.begin_array();
  for (const Record& record : reply.records) write_reply_json(writer, record);
  writer.end_array();
}

void write_json(JsonWriter& writer, const AudioChunkMessage& message) {
  write_json_fields(writer, message);
}

void write_json(JsonWriter& writer, const ConversationTurn& turn) {
  write_json_fields(writer, turn);
}

Result<void> read_json(JsonView json, ConversationTurn& turn) {
  return read_json_fields(json, turn, kConversationTurnExpected);
}

void write_json(JsonWriter& writer, const Citation& citation) {
  write_json_fields(writer, citation);
}

Result<void> read_json(JsonView json, Citation& citation) {
  return read_json_fields(json, citation, kCitationExpected);
}

void write_json(JsonWriter& writer, const UserProfile& profile) {
  write_json_fields(writer, profile);
}

Result<void> read_json(JsonView json, ElevenLabsResponse& response) {
  response.extra.clear();
  auto keep_extra = [&response](std::string_view key, JsonView value) -> Result<void> {
    for (auto& [existing_key, existing_value] : response.extra) {
      if (existing_key == key) {
        existing_value = value.to_value();
        return {};
      }
    }
    response.extra.emplace_back(std::string(key), value.to_value());
    return {};
  };
  JsonRecord reader(kElevenLabsResponseExpected);
  JsonFieldBinder binder(reader);
  visit_fields(binder, response);
  return reader.on_unknown(keep_extra).read(json);
}

Result<void> read_json(JsonView json, VisualizerHitRegion& region) {
  return read_json_fields(json, region, kVisualizerHitRegionExpected,
                          JsonRecordForm::object_or_array);
}

Result<void> read_json(JsonView json, VisualizerGlassRegion& region) {
  return read_json_fields(json, region, kVisualizerGlassRegionExpected,
                          JsonRecordForm::object_or_array);
}

}  // namespace sondrel::bridge
