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
#include "meetings/action_item.hpp"

// A meeting's AI summary and its two small element types. Every key is written always, none as
// null, and every key may be left out on reading (taking its default); no key takes null. Read
// from an object or from an array of the values in key order, which may stop early. Texts are
// written with only the JSON-required escapes, so a speaker token ("{s2}") stands in the compact
// text exactly as stored and survives a round trip through it.
namespace sondrel::meetings {

inline constexpr std::string_view kSummaryExpected = "struct Summary";
inline constexpr std::string_view kPointExpected = "struct Point";
inline constexpr std::string_view kTopicExpected = "struct Topic";

struct Point {
  static constexpr JsonReading json_reading{kPointExpected, JsonRecordForm::object_or_array};
  std::string text;
  std::vector<uint64_t> refs;  // transcript line numbers
  bool operator==(const Point&) const = default;
};
template <typename V>
void visit_fields(V& v, Point& point) {
  v("text", point.text, FieldRule::defaulted);
  v("refs", point.refs, FieldRule::defaulted);
}

struct Topic {
  static constexpr JsonReading json_reading{kTopicExpected, JsonRecordForm::object_or_array};
  std::string title;
  std::vector<std::string> points;
  std::vector<uint64_t> refs;
  bool operator==(const Topic&) const = default;
};
template <typename V>
void visit_fields(V& v, Topic& topic) {
  v("title", topic.title, FieldRule::defaulted);
  v("points", topic.points, FieldRule::defaulted);
  v("refs", topic.refs, FieldRule::defaulted);
}

struct Summary {
  static constexpr JsonReading json_reading{kSummaryExpected, JsonRecordForm::object_or_array};
  std::string title;
  std::string overview;
  std::vector<Point> highlights;
  std::vector<Point> decisions;
  std::vector<ActionItem> action_items;
  std::vector<Topic> topics;
  std::vector<Point> open_questions;
  std::vector<SpeakerGuess> speaker_guesses;
  std::vector<std::string> names_heard;
  std::string engine;  // "local" or "cloud"; any text is kept
  uint64_t created_at_ms = 0;
  bool operator==(const Summary&) const = default;
};
template <typename V>
void visit_fields(V& v, Summary& summary) {
  v("title", summary.title, FieldRule::defaulted);
  v("overview", summary.overview, FieldRule::defaulted);
  v("highlights", summary.highlights, FieldRule::defaulted);
  v("decisions", summary.decisions, FieldRule::defaulted);
  v("actionItems", summary.action_items, FieldRule::defaulted);
  v("topics", summary.topics, FieldRule::defaulted);
  v("openQuestions", summary.open_questions, FieldRule::defaulted);
  v("speakerGuesses", summary.speaker_guesses, FieldRule::defaulted);
  v("namesHeard", summary.names_heard, FieldRule::defaulted);
  v("engine", summary.engine, FieldRule::defaulted);
  v("createdAtMs", summary.created_at_ms, FieldRule::defaulted);
}

// The summary's object, or null when there is none.
nlohmann::json summary_to_value(const std::optional<Summary>& summary);
void summary_to_json(const Summary& summary, std::string& out);
void summary_to_pretty_json(const Summary& summary, JsonWriter& pretty);
// A whole text holding one summary: UTF-8, only space, tab, line feed and carriage return around
// the value.
Result<Summary> summary_from_json(std::string_view text);
// The summary standing at a value of a parsed document (the "summary" of a meeting's text).
Result<Summary> summary_from_json(JsonView json);
Result<Summary> summary_from_value(const nlohmann::json& value);

nlohmann::json point_to_value(const Point& point);
void point_to_json(const Point& point, std::string& out);
void point_to_pretty_json(const Point& point, JsonWriter& pretty);
Result<Point> point_from_json(JsonView json);
Result<std::vector<Point>> points_from_json(JsonView json);
Result<std::vector<Point>> points_from_value(const nlohmann::json& value);

nlohmann::json topic_to_value(const Topic& topic);
void topic_to_json(const Topic& topic, std::string& out);
void topic_to_pretty_json(const Topic& topic, JsonWriter& pretty);
Result<Topic> topic_from_json(JsonView json);
Result<std::vector<Topic>> topics_from_json(JsonView json);
Result<std::vector<Topic>> topics_from_value(const nlohmann::json& value);

}  // namespace sondrel::meetings
