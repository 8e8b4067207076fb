#include "meetings/meeting.hpp"

#include "meetings/record_json.hpp"

namespace sondrel::meetings {

nlohmann::json meeting_to_value(const Meeting& meeting) { return write_json_value(meeting); }

std::string meeting_to_pretty_json(const Meeting& meeting) {
  return write_json_text(meeting, JsonLayout::pretty);
}

Result<Meeting> meeting_from_json(std::string_view bytes) { return read_json_text<Meeting>(bytes); }

Result<Meeting> meeting_from_value(const nlohmann::json& value) {
  return read_json_value<Meeting>(value);
}

nlohmann::json chat_message_to_value(const ChatMessage& message) {
  return write_json_value(message);
}

void chat_message_to_json(const ChatMessage& message, std::string& out) {
  detail::append_compact_json(message, out);
}

void chat_message_to_pretty_json(const ChatMessage& message, JsonWriter& pretty) {
  pretty.value(message);
}

Result<ChatMessage> chat_message_from_json(JsonView json) {
  return detail::read_record<ChatMessage>(json);
}

Result<std::vector<ChatMessage>> chat_messages_from_json(JsonView json) {
  return detail::read_record<std::vector<ChatMessage>>(json);
}

Result<std::vector<ChatMessage>> chat_messages_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<ChatMessage>>(value);
}

nlohmann::json audio_device_to_value(const AudioDevice& device) { return write_json_value(device); }

void audio_device_to_json(const AudioDevice& device, std::string& out) {
  detail::append_compact_json(device, out);
}

void audio_device_to_pretty_json(const AudioDevice& device, JsonWriter& pretty) {
  pretty.value(device);
}

Result<AudioDevice> audio_device_from_json(JsonView json) {
  return detail::read_record<AudioDevice>(json);
}

Result<AudioDevice> audio_device_from_value(const nlohmann::json& value) {
  return read_json_value<AudioDevice>(value);
}

}  // namespace sondrel::meetings
