#include "meetings/summary.hpp"

#include "meetings/record_json.hpp"

namespace sondrel::meetings {

nlohmann::json summary_to_value(const std::optional<Summary>& summary) {
  return write_json_value(summary);
}

void summary_to_json(const Summary& summary, std::string& out) {
  detail::append_compact_json(summary, out);
}

void summary_to_pretty_json(const Summary& summary, JsonWriter& pretty) { pretty.value(summary); }

Result<Summary> summary_from_json(std::string_view text) { return read_json_text<Summary>(text); }

Result<Summary> summary_from_json(JsonView json) { return detail::read_record<Summary>(json); }

Result<Summary> summary_from_value(const nlohmann::json& value) {
  return read_json_value<Summary>(value);
}

nlohmann::json point_to_value(const Point& point) { return write_json_value(point); }

void point_to_json(const Point& point, std::string& out) {
  detail::append_compact_json(point, out);
}

void point_to_pretty_json(const Point& point, JsonWriter& pretty) { pretty.value(point); }

Result<Point> point_from_json(JsonView json) { return detail::read_record<Point>(json); }

Result<std::vector<Point>> points_from_json(JsonView json) {
  return detail::read_record<std::vector<Point>>(json);
}

Result<std::vector<Point>> points_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<Point>>(value);
}

nlohmann::json topic_to_value(const Topic& topic) { return write_json_value(topic); }

void topic_to_json(const Topic& topic, std::string& out) {
  detail::append_compact_json(topic, out);
}

void topic_to_pretty_json(const Topic& topic, JsonWriter& pretty) { pretty.value(topic); }

Result<Topic> topic_from_json(JsonView json) { return detail::read_record<Topic>(json); }

Result<std::vector<Topic>> topics_from_json(JsonView json) {
  return detail::read_record<std::vector<Topic>>(json);
}

Result<std::vector<Topic>> topics_from_value(const nlohmann::json& value) {
  return read_json_value<std::vector<Topic>>(value);
}

}  // namespace sondrel::meetings
