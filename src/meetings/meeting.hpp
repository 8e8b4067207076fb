#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "meetings/speaker_turn.hpp"
#include "meetings/summary.hpp"

// The whole document of one meeting: the content of its "meeting.json", the value the meeting
// sync exchanges, and the base of the meeting_get reply. All forms are plain JSON with the keys
// below, in that order in text (a value keeps its keys in byte order). The readers take text and
// values alike: keys in any order, unknown keys skipped with their values, a repeated key refused
// by name, the first missing required key named, null only where the default is none, and the
// array form holding the values by position.
namespace sondrel::meetings {

inline constexpr std::string_view kMeetingExpected = "struct Meeting";
inline constexpr std::string_view kChatMessageExpected = "struct ChatMessage";
inline constexpr std::string_view kAudioDeviceExpected = "struct AudioDevice";

// One question asked about the meeting, or its answer. Read from an object or from exactly
// [role, content, atMs].
struct ChatMessage {
  static constexpr JsonReading json_reading{kChatMessageExpected, JsonRecordForm::object_or_array};
  std::string role;  // "user" or "assistant"; any text is kept
  std::string content;
  uint64_t at_ms = 0;  // milliseconds since 1970-01-01 UTC
  bool operator==(const ChatMessage&) const = default;
};
template <typename V>
void visit_fields(V& v, ChatMessage& message) {
  v("role", message.role);
  v("content", message.content);
  v("atMs", message.at_ms);
}

// The computer that holds the meeting's audio file. Read from an object or from exactly
// [id, name].
struct AudioDevice {
  static constexpr JsonReading json_reading{kAudioDeviceExpected, JsonRecordForm::object_or_array};
  std::string id;    // that computer's meeting-sync device id
  std::string name;  // its label for other computers
  bool operator==(const AudioDevice&) const = default;
};
template <typename V>
void visit_fields(V& v, AudioDevice& device) {
  v("id", device.id);
  v("name", device.name);
}

// Read from an object, or from an array of 14 to 20 values: one position per key (also for the
// keys writers leave out), the trailing six taking their defaults when absent. The texts of
// "source", "engine", "summaryEngine" and "status" are kept whatever they hold.
struct Meeting {
  static constexpr JsonReading json_reading{kMeetingExpected, JsonRecordForm::object_or_array};
  std::string id;  // a lowercase hyphenated UUID; also the name of the meeting's folder
  std::string title;
  uint64_t created_at_ms = 0;
  // Written null when none and, being a float, when not finite.
  std::optional<double> duration_seconds;
  std::string source;  // "recording", "import" or "link"
  std::optional<std::string> source_url;
  std::optional<std::string> source_channel;
  std::optional<std::string> source_description;
  std::string engine;  // "local" or "cloud"
  std::optional<std::string> summary_engine;
  std::string status;  // "recording", "transcribing", "ready", "stopped" or "failed"
  std::optional<std::string> status_message;
  std::vector<Speaker> speakers;
  std::vector<Turn> turns;
  bool auto_title = false;  // the title is the automatic one, which a new summary's replaces
  std::optional<Summary> summary;
  std::vector<ChatMessage> chat;  // oldest first
  std::vector<std::string> tags;
  uint64_t updated_at_ms = 0;
  std::optional<AudioDevice> audio_device;
  bool operator==(const Meeting&) const = default;
};
template <typename V>
void visit_fields(V& v, Meeting& meeting) {
  v("id", meeting.id);
  v("title", meeting.title);
  v("createdAtMs", meeting.created_at_ms);
  v("durationSeconds", meeting.duration_seconds);
  v("source", meeting.source);
  v("sourceUrl", meeting.source_url, FieldRule::omitted_when_absent);
  v("sourceChannel", meeting.source_channel, FieldRule::omitted_when_absent);
  v("sourceDescription", meeting.source_description, FieldRule::omitted_when_absent);
  v("engine", meeting.engine);
  v("summaryEngine", meeting.summary_engine);
  v("status", meeting.status);
  v("statusMessage", meeting.status_message);
  v("speakers", meeting.speakers);
  v("turns", meeting.turns);
  v("autoTitle", meeting.auto_title, FieldRule::defaulted);
  v("summary", meeting.summary, FieldRule::defaulted);
  v("chat", meeting.chat, FieldRule::defaulted);
  v("tags", meeting.tags, FieldRule::defaulted);
  v("updatedAtMs", meeting.updated_at_ms, FieldRule::defaulted);
  v("audioDevice", meeting.audio_device, FieldRule::omitted_when_absent);
}

nlohmann::json meeting_to_value(const Meeting& meeting);
// The bytes of "meeting.json": pretty text, two spaces per level, from depth 0; no byte-order
// mark and no final newline.
std::string meeting_to_pretty_json(const Meeting& meeting);
// The bytes of a whole "meeting.json": UTF-8, no byte-order mark, only space, tab, line feed and
// carriage return after the value. Errors carry the line and column.
Result<Meeting> meeting_from_json(std::string_view bytes);
Result<Meeting> meeting_from_value(const nlohmann::json& value);

nlohmann::json chat_message_to_value(const ChatMessage& message);
void chat_message_to_json(const ChatMessage& message, std::string& out);
void chat_message_to_pretty_json(const ChatMessage& message, JsonWriter& pretty);
Result<ChatMessage> chat_message_from_json(JsonView json);
Result<std::vector<ChatMessage>> chat_messages_from_json(JsonView json);
Result<std::vector<ChatMessage>> chat_messages_from_value(const nlohmann::json& value);

// A null standing under "audioDevice" is none before these readers are asked.
nlohmann::json audio_device_to_value(const AudioDevice& device);
void audio_device_to_json(const AudioDevice& device, std::string& out);
void audio_device_to_pretty_json(const AudioDevice& device, JsonWriter& pretty);
Result<AudioDevice> audio_device_from_json(JsonView json);
Result<AudioDevice> audio_device_from_value(const nlohmann::json& value);

}  // namespace sondrel::meetings
