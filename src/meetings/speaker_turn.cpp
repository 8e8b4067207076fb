#include "meetings/speaker_turn.hpp"

#include "meetings/record_json.hpp"

namespace sondrel::meetings {

nlohmann::json speaker_to_value(const Speaker& speaker) { return write_json_value(speaker); }

void speaker_to_json(const Speaker& speaker, std::string& out) {
  detail::append_compact_json(speaker, out);
}

void speaker_to_pretty_json(const Speaker& speaker, JsonWriter& pretty) { pretty.value(speaker); }

nlohmann::json turn_to_value(const Turn& turn) { return write_json_value(turn); }

void turn_to_json(const Turn& turn, std::string& out) { detail::append_compact_json(turn, out); }

void turn_to_pretty_json(const Turn& turn, JsonWriter& pretty) { pretty.value(turn); }

Result<Speaker> speaker_from_json(JsonView json) { return detail::read_record<Speaker>(json); }

Result<std::vector<Speaker>> speakers_from_json(JsonView json) {
  return detail::read_record<std::vector<Speaker>>(json);
}

Result<std::vector<Speaker>> speakers_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<Speaker>>(value);
}

Result<Turn> turn_from_json(JsonView json) { return detail::read_record<Turn>(json); }

Result<std::vector<Turn>> turns_from_json(JsonView json) {
  return detail::read_record<std::vector<Turn>>(json);
}

Result<std::vector<Turn>> turns_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<Turn>>(value);
}

}  // namespace sondrel::meetings
