#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "meetings/meeting.hpp"

// Records and helpers the meeting tests share.
namespace sondrel::meetings::testing {

inline constexpr std::string_view kMeetingId = "3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1b2c";
inline constexpr uint64_t kCreatedAtMs = 1765843200000;

// What create_meeting makes for a cloud recording: one unnamed speaker and nothing else yet.
inline Meeting new_meeting() {
  Meeting m;
  m.id = kMeetingId;
  m.title = "Meeting on 16 December";
  m.created_at_ms = kCreatedAtMs;
  m.source = "recording";
  m.engine = "cloud";
  m.summary_engine = "cloud";
  m.status = "transcribing";
  m.speakers = {{"s1", std::nullopt}};
  m.auto_title = true;
  m.updated_at_ms = kCreatedAtMs;
  return m;
}

// A summary with every list filled, speaker tokens and texts that need escaping.
inline Summary full_summary() {
  Summary s;
  s.title = "Launch plan for {s2}";
  s.overview = "{s1} and {s2} agreed on the \"café\" launch.\nNext: the budget.";
  s.highlights = {{"Launch moves to March", {0, 2}}, {"", {}}};
  s.decisions = {{"Ship the beta first", {3}}};
  s.action_items = {{"Send the deck", "{s2}", "Friday", {1, 4}, false},
                    {"Book the room", "Ana", "", {}, true}};
  s.topics = {{"Budget", {"Costs rose 12%", "Ana / Ben split it"}, {5}}, {"", {}, {}}};
  s.open_questions = {{"Who owns QA?", {}}};
  s.speaker_guesses = {{"s2", "Ben", "thanks, Ben", 6}, {"s3", "Cleo", "", std::nullopt}};
  s.names_heard = {"Ana", "Ben", "Cleo"};
  s.engine = "cloud";
  s.created_at_ms = 1765846800000;
  return s;
}

// A meeting with every optional key present and something in every list.
inline Meeting full_meeting() {
  Meeting m = new_meeting();
  m.title = "Launch plan — Zürich";
  m.duration_seconds = 3600.0;
  m.source = "link";
  m.source_url = "https://example.com/watch?v=a1&t=2";
  m.source_channel = "Example Channel";
  m.source_description = "Weekly call\twith the launch team";
  m.summary_engine = "local";
  m.status = "ready";
  m.status_message = "Stopped before the transcript was ready.";
  m.speakers = {{"s1", "You"}, {"s2", "Others"}, {"s3", std::nullopt}};
  m.turns = {{"s1", 0.0, 2.5, "Hello there."},
             {"s2", 2.5, 7.25, "Hi — \"quotes\" and \\ too 🚀"},
             {"s3", 7.25, 9.0, std::nullopt},
             {"s1", 9.0, 12.0, ""}};
  m.auto_title = false;
  m.summary = full_summary();
  m.chat = {{"user", "What did {s2} promise?", 1765847000000},
            {"assistant", "To send the deck by Friday.", 1765847000000}};
  m.tags = {"launch", "q1"};
  m.updated_at_ms = 1765847000001;
  m.audio_device = AudioDevice{"9b2e4f10-5c3d-4a8b-8e6f-7a1c2d3e4f50", "studio-pc"};
  return m;
}

// The text with every space and line break outside its JSON strings removed.
inline std::string without_layout(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string && c == '\\' && i + 1 < text.size()) {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\n')) continue;
    out += c;
  }
  return out;
}

// Reads a record with a reader over a parsed value: the text is parsed first, as a document
// holding it would be.
template <typename T>
Result<T> read_from_text(std::string_view text, const std::function<Result<T>(JsonView)>& reader) {
  Result<JsonDocument> document = JsonDocument::parse(text);
  if (!document) return make_error(document.error());
  return reader(document->root());
}

// One reading case: the text, and either the record it reads as or a part of the error's text.
// A text-only case (a repeated key, which a value cannot hold) is not read from a value.
template <typename T>
struct ReadCase {
  std::string text;
  std::variant<T, std::string> outcome;
  bool text_only = false;
};

template <typename T>
void expect_outcome(const Result<T>& read, const ReadCase<T>& c, std::string_view form) {
  if (const T* expected = std::get_if<T>(&c.outcome)) {
    ASSERT_TRUE(read) << form << ": " << c.text << ": " << read.error().message;
    EXPECT_TRUE(*read == *expected) << form << ": " << c.text;
  } else {
    ASSERT_FALSE(read) << form << ": " << c.text;
    EXPECT_NE(read.error().message.find(std::get<std::string>(c.outcome)), std::string::npos)
        << form << ": " << c.text << ": " << read.error().message;
  }
}

// A reader of whole texts made of a reader over a parsed value.
template <typename T>
std::function<Result<T>(std::string_view)> over_text(std::function<Result<T>(JsonView)> reader) {
  return [reader](std::string_view text) { return read_from_text<T>(text, reader); };
}

// Runs each case through a reader from text, and through the matching reader from the value the
// text parses to, whose errors carry no position.
template <typename T>
void check_reading(const std::vector<ReadCase<T>>& cases,
                   const std::function<Result<T>(std::string_view)>& from_text,
                   const std::function<Result<T>(const nlohmann::json&)>& from_value) {
  for (const ReadCase<T>& c : cases) {
    expect_outcome(from_text(c.text), c, "text");
    if (c.text_only) continue;
    Result<nlohmann::json> value = parse_json_value(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message;
    ReadCase<T> without_position = c;
    if (auto* error = std::get_if<std::string>(&without_position.outcome)) {
      if (size_t at = error->find(" at line"); at != std::string::npos) error->resize(at);
    }
    expect_outcome(from_value(*value), without_position, "value");
  }
}

}  // namespace sondrel::meetings::testing
