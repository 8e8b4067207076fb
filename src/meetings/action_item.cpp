#include "meetings/action_item.hpp"

#include "meetings/record_json.hpp"

namespace sondrel::meetings {

nlohmann::json action_item_to_value(const ActionItem& item) { return write_json_value(item); }

void action_item_to_json(const ActionItem& item, std::string& out) {
  detail::append_compact_json(item, out);
}

void action_item_to_pretty_json(const ActionItem& item, JsonWriter& pretty) { pretty.value(item); }

Result<ActionItem> action_item_from_json(JsonView json) {
  return detail::read_record<ActionItem>(json);
}

Result<std::vector<ActionItem>> action_items_from_json(JsonView json) {
  return detail::read_record<std::vector<ActionItem>>(json);
}

Result<std::vector<ActionItem>> action_items_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<ActionItem>>(value);
}

nlohmann::json speaker_guess_to_value(const SpeakerGuess& guess) { return write_json_value(guess); }

void speaker_guess_to_json(const SpeakerGuess& guess, std::string& out) {
  detail::append_compact_json(guess, out);
}

void speaker_guess_to_pretty_json(const SpeakerGuess& guess, JsonWriter& pretty) {
  pretty.value(guess);
}

Result<SpeakerGuess> speaker_guess_from_json(JsonView json) {
  return detail::read_record<SpeakerGuess>(json);
}

Result<std::vector<SpeakerGuess>> speaker_guesses_from_json(JsonView json) {
  return detail::read_record<std::vector<SpeakerGuess>>(json);
}

Result<std::vector<SpeakerGuess>> speaker_guesses_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<SpeakerGuess>>(value);
}

}  // namespace sondrel::meetings
