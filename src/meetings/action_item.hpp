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

// The two records of a summary that point back into the transcript by line number (the 0-based
// position of a turn in its meeting's turns). Every key is written always and may be left out on
// reading, so a summary with keys missing still reads; no key but "ref" takes null. Read from an
// object or from an array of the values in key order, which may stop early.
namespace sondrel::meetings {

inline constexpr std::string_view kActionItemExpected = "struct ActionItem";
inline constexpr std::string_view kSpeakerGuessExpected = "struct SpeakerGuess";

// A follow-up someone committed to.
struct ActionItem {
  static constexpr JsonReading json_reading{kActionItemExpected, JsonRecordForm::object_or_array};
  std::string task;
  std::string owner;  // a speaker token ("{s2}"), a plain name, or empty
  std::string due;    // the deadline as said, or empty
  std::vector<uint64_t> refs;
  bool done = false;
  bool operator==(const ActionItem&) const = default;
};
template <typename V>
void visit_fields(V& v, ActionItem& item) {
  v("task", item.task, FieldRule::defaulted);
  v("owner", item.owner, FieldRule::defaulted);
  v("due", item.due, FieldRule::defaulted);
  v("refs", item.refs, FieldRule::defaulted);
  v("done", item.done, FieldRule::defaulted);
}

// A guess at the name of a speaker who has none yet.
struct SpeakerGuess {
  static constexpr JsonReading json_reading{kSpeakerGuessExpected, JsonRecordForm::object_or_array};
  std::string speaker_id;
  std::string name;
  std::string evidence;         // a short quote that shows the name; may be empty
  std::optional<uint64_t> ref;  // the quote's line; written null when none
  bool operator==(const SpeakerGuess&) const = default;
};
template <typename V>
void visit_fields(V& v, SpeakerGuess& guess) {
  v("speakerId", guess.speaker_id, FieldRule::defaulted);
  v("name", guess.name, FieldRule::defaulted);
  v("evidence", guess.evidence, FieldRule::defaulted);
  v("ref", guess.ref, FieldRule::defaulted);
}

nlohmann::json action_item_to_value(const ActionItem& item);
void action_item_to_json(const ActionItem& item, std::string& out);
void action_item_to_pretty_json(const ActionItem& item, JsonWriter& pretty);
Result<ActionItem> action_item_from_json(JsonView json);
Result<std::vector<ActionItem>> action_items_from_json(JsonView json);
Result<std::vector<ActionItem>> action_items_from_value(const nlohmann::json& value);

nlohmann::json speaker_guess_to_value(const SpeakerGuess& guess);
void speaker_guess_to_json(const SpeakerGuess& guess, std::string& out);
void speaker_guess_to_pretty_json(const SpeakerGuess& guess, JsonWriter& pretty);
Result<SpeakerGuess> speaker_guess_from_json(JsonView json);
Result<std::vector<SpeakerGuess>> speaker_guesses_from_json(JsonView json);
Result<std::vector<SpeakerGuess>> speaker_guesses_from_value(const nlohmann::json& value);

}  // namespace sondrel::meetings
