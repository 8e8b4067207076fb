#include "bridge/payloads.hpp"

namespace sondrel::bridge {

void write_json(JsonWriter& writer, const TranscriptEvent& event) {
  writer.begin_object();
  writer.field("session_id", event.session_id);
  writer.field("utterance_id", event.utterance_id);
  writer.field("text", event.text);
  writer.field("is_final", event.is_final);
  writer.end_object();
}

void write_json(JsonWriter& writer, const AccountGateMessage& message) {
  writer.begin_object();
  writer.field("reason", message.reason);
  writer.field("message", message.message);
  writer.end_object();
}

void write_json(JsonWriter& writer, const AudioDeviceWarning& warning) {
  writer.begin_object();
  writer.field("sessionId", warning.session_id);
  writer.field("message", warning.message);
  writer.end_object();
}

void write_json(JsonWriter& writer, const SpeechRecoveryNotice& notice) {
  writer.begin_object();
  writer.field("sessionId", notice.session_id);
  writer.field("message", notice.message);
  writer.field("action", notice.action);
  writer.end_object();
}

void write_json(JsonWriter& writer, const PasteInjectionFailure& failure) {
  writer.begin_object();
  writer.field("reason", failure.reason);
  writer.field("clipboardReady", failure.clipboard_ready);
  writer.end_object();
}

void write_json(JsonWriter& writer, const SessionStats& stats) {
  writer.begin_object();
  writer.field("session_id", stats.session_id);
  writer.field("ts", stats.ts);
  writer.field("words", stats.words);
  writer.field("duration_ms", stats.duration_ms);
  writer.field("app_name", stats.app_name);
  writer.field("schema_version", SessionStats::schema_version);
  writer.end_object();
}

void write_json(JsonWriter& writer, const VisualizerLayout& layout) {
  writer.begin_object();
  writer.field("notch", layout.notch);
  writer.field("notchWidth", layout.notch_width);
  writer.field("barHeight", layout.bar_height);
  writer.field("topTaken", layout.top_taken);
  writer.end_object();
}

void write_json(JsonWriter& writer, const AuthCallbackUrl& callback) {
  writer.begin_object();
  writer.field("url", callback.url);
  writer.end_object();
}

void write_json(JsonWriter& writer, const PermissionStatus& status) {
  writer.begin_object();
  writer.field("id", status.id);
  writer.field("status", status.status);
  writer.field("required", status.required);
  writer.field("detail", status.detail);
  writer.end_object();
}

void write_json(JsonWriter& writer, const InputDeviceList& list) {
  writer.begin_object();
  writer.field("defaultDevice", list.default_device);
  writer.field("devices", list.devices);
  writer.end_object();
}

void write_json(JsonWriter& writer, const RecorderLayout& layout) {
  writer.begin_object();
  writer.field("docked", layout.docked);
  writer.field("canDock", layout.can_dock);
  writer.field("notchWidth", layout.notch_width);
  writer.field("barHeight", layout.bar_height);
  writer.end_object();
}

void write_json(JsonWriter& writer, const HotkeyConflict& conflict) {
  writer.begin_object();
  writer.field("owner", conflict.owner);
  writer.field("inAppAction", conflict.in_app_action);
  writer.end_object();
}

void write_json(JsonWriter& writer, const ActiveRecordingReply& reply) {
  writer.begin_object();
  writer.field("meetingId", reply.meeting_id);
  writer.field("paused", reply.paused);
  writer.field("systemAudio", reply.system_audio);
  writer.end_object();
}

namespace {

void write_record(JsonWriter& writer, const Record& record, bool with_owner) {
  writer.begin_object();
  writer.field("id", record.id);
  writer.field("createdAtMs", record.created_at_ms);
  if (with_owner) writer.field("owner", record.owner);
  writer.field("mode", record.mode);
  writer.field("text", record.text);
  writer.field("appName", record.app_name);
  writer.field("pasted", record.pasted);
  writer.field("reason", record.reason);
  writer.end_object();
}

}  // namespace

void write_json(JsonWriter& writer, const Record& record) { write_record(writer, record, true); }

void write_reply_json(JsonWriter& writer, const Record& record) {
  write_record(writer, record, false);
}

Result<void> read_json(JsonView json, Record& record) {
  return JsonRecord(kRecordExpected, JsonRecordForm::object_or_array)
      .field("id", record.id)
      .field("createdAtMs", record.created_at_ms)
      .field("owner", record.owner)
      .field("mode", record.mode)
      .field("text", record.text)
      .field("appName", record.app_name)
      .field("pasted", record.pasted)
      .field("reason", record.reason)
      .read(json);
}

void write_json(JsonWriter& writer, const RecentListReply& reply) {
  writer.begin_array();
  for (const Record& record : reply.records) write_reply_json(writer, record);
  writer.end_array();
}

void write_json(JsonWriter& writer, const AudioChunkMessage& message) {
  writer.begin_object();
  writer.field("message_type", kInputAudioChunkType);
  writer.field("audio_base_64", message.audio_base_64);
  writer.field("commit", message.commit);
  writer.field("sample_rate", message.sample_rate);
  writer.end_object();
}

void write_json(JsonWriter& writer, const ConversationTurn& turn) {
  writer.begin_object();
  writer.field("role", turn.role);
  writer.field("text", turn.text);
  writer.end_object();
}

Result<void> read_json(JsonView json, ConversationTurn& turn) {
  return JsonRecord(kConversationTurnExpected)
      .field("role", turn.role)
      .field("text", turn.text)
      .read(json);
}

void write_json(JsonWriter& writer, const Citation& citation) {
  writer.begin_object();
  writer.field("url", citation.url);
  writer.field("title", citation.title);
  writer.end_object();
}

Result<void> read_json(JsonView json, Citation& citation) {
  return JsonRecord(kCitationExpected)
      .field("url", citation.url)
      .field("title", citation.title)
      .read(json);
}

void write_json(JsonWriter& writer, const UserProfile& profile) {
  writer.begin_object();
  writer.field("firstName", profile.first_name);
  writer.field("lastName", profile.last_name);
  writer.field("phone", profile.phone);
  writer.field("email", profile.email);
  writer.field("address", profile.address);
  writer.end_object();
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
  return JsonRecord(kElevenLabsResponseExpected)
      .field("message_type", response.message_type)
      .field("text", response.text)
      .field("error", response.error)
      .field("session_id", response.session_id)
      .on_unknown(keep_extra)
      .read(json);
}

Result<void> read_json(JsonView json, VisualizerHitRegion& region) {
  return JsonRecord(kVisualizerHitRegionExpected, JsonRecordForm::object_or_array)
      .field("x", region.x)
      .field("y", region.y)
      .field("width", region.width)
      .field("height", region.height)
      .field("viewportHeight", region.viewport_height)
      .read(json);
}

Result<void> read_json(JsonView json, VisualizerGlassRegion& region) {
  return JsonRecord(kVisualizerGlassRegionExpected, JsonRecordForm::object_or_array)
      .field("id", region.id)
      .field("x", region.x)
      .field("y", region.y)
      .field("width", region.width)
      .field("height", region.height)
      .field("viewportHeight", region.viewport_height)
      .field("cornerRadius", region.corner_radius)
      .read(json);
}

}  // namespace sondrel::bridge
