// Generated meetings read back equal from every form they are written in.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "meetings/meeting.hpp"

namespace sondrel::meetings {
namespace {

template <typename T>
rc::Gen<std::optional<T>> optional_of(rc::Gen<T> gen) {
  return rc::gen::oneOf(rc::gen::just(std::optional<T>()),
                        rc::gen::map(gen, [](T v) { return std::optional<T>(std::move(v)); }));
}

template <typename T>
rc::Gen<std::vector<T>> few(rc::Gen<T> gen) {
  return rc::gen::scale(0.08, rc::gen::container<std::vector<T>>(gen));
}

// Texts made of pieces that stress the writer: quotes, backslashes, every control character, a
// solidus, two- and four-byte characters and speaker tokens; always well-formed UTF-8.
rc::Gen<std::string> text() {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> p = {"a",     "Zz", " ", "\"",      "\\",  "/",    "\x7f",
                                  "é",     "—",  "€", "🚀",       "𝄞",   "{s1}", "{s2}",
                                  "{s12}", "{",  "}", "\\u0041", "null"};
    for (char c = 0; c < 0x20; ++c) p.emplace_back(1, c);
    return p;
  }();
  return rc::gen::map(
      rc::gen::scale(0.3, rc::gen::container<std::vector<std::string>>(rc::gen::elementOf(pieces))),
      [](const std::vector<std::string>& parts) {
        std::string joined;
        for (const std::string& part : parts) joined += part;
        return joined;
      });
}

// Finite doubles across magnitudes, with the edges of the writer's notations.
rc::Gen<double> finite_double() {
  return rc::gen::oneOf(
      rc::gen::suchThat(rc::gen::arbitrary<double>(), [](double d) { return std::isfinite(d); }),
      rc::gen::elementOf(std::vector<double>{
          0.0, -0.0, 1e-7, 1.5e-7, 0.00001, 0.000009999, 1e16, 9999999999999998.0, 1e15 + 0.5,
          std::numeric_limits<double>::denorm_min(), 2.5e-310, std::numeric_limits<double>::min(),
          std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), 3600.0,
          10799.987}),
      rc::gen::map(rc::gen::inRange<int64_t>(-1000000, 1000000),
                   [](int64_t n) { return static_cast<double>(n) / 64.0; }));
}

rc::Gen<double> any_duration() {
  return rc::gen::oneOf(finite_double(), rc::gen::elementOf(std::vector<double>{
                                             std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity()}));
}

rc::Gen<uint64_t> any_u64() {
  return rc::gen::oneOf(rc::gen::arbitrary<uint64_t>(),
                        rc::gen::elementOf(std::vector<uint64_t>{0, 1, UINT64_MAX, UINT64_MAX - 1,
                                                                 uint64_t{1} << 53}));
}

// Records are drawn field by field inside one generator each (gen::exec), which keeps the
// property's build far lighter than composing a generator per member.
template <typename T>
rc::Gen<std::vector<T>> few_of(T (*draw)()) {
  return few(rc::gen::exec(draw));
}

Point draw_point() { return {*text(), *few(any_u64())}; }

Topic draw_topic() { return {*text(), *few(text()), *few(any_u64())}; }

ActionItem draw_action_item() {
  return {*text(), *text(), *text(), *few(any_u64()), *rc::gen::arbitrary<bool>()};
}

SpeakerGuess draw_speaker_guess() { return {*text(), *text(), *text(), *optional_of(any_u64())}; }

Summary draw_summary() {
  Summary s;
  s.title = *text();
  s.overview = *text();
  s.highlights = *few_of(draw_point);
  s.decisions = *few_of(draw_point);
  s.action_items = *few_of(draw_action_item);
  s.topics = *few_of(draw_topic);
  s.open_questions = *few_of(draw_point);
  s.speaker_guesses = *few_of(draw_speaker_guess);
  s.names_heard = *few(text());
  s.engine = *text();
  s.created_at_ms = *any_u64();
  return s;
}

rc::Gen<Summary> summary() { return rc::gen::exec(draw_summary); }

Speaker draw_speaker() { return {*text(), *optional_of(text())}; }

Turn draw_turn() { return {*text(), *finite_double(), *finite_double(), *optional_of(text())}; }

ChatMessage draw_chat_message() { return {*text(), *text(), *any_u64()}; }

Meeting draw_meeting() {
  Meeting m;
  m.id = *text();
  m.title = *text();
  m.created_at_ms = *any_u64();
  m.duration_seconds = *optional_of(any_duration());
  m.source = *text();
  m.source_url = *optional_of(text());
  m.source_channel = *optional_of(text());
  m.source_description = *optional_of(text());
  m.engine = *text();
  m.summary_engine = *optional_of(text());
  m.status = *text();
  m.status_message = *optional_of(text());
  m.speakers = *few_of(draw_speaker);
  m.turns = *few_of(draw_turn);
  m.auto_title = *rc::gen::arbitrary<bool>();
  m.summary = *optional_of(summary());
  m.chat = *few_of(draw_chat_message);
  m.tags = *few(text());
  m.updated_at_ms = *any_u64();
  if (*rc::gen::arbitrary<bool>()) m.audio_device = AudioDevice{*text(), *text()};
  return m;
}

rc::Gen<Meeting> meeting() { return rc::gen::exec(draw_meeting); }

size_t occurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Occurrences of `needle` in the record's own texts.
size_t occurrences_in_texts(const nlohmann::json& value, std::string_view needle) {
  if (value.is_string()) return occurrences(value.get_ref<const std::string&>(), needle);
  size_t count = 0;
  if (value.is_structured()) {
    for (const nlohmann::json& child : value) count += occurrences_in_texts(child, needle);
  }
  return count;
}

void assert_reads_back(const Result<Meeting>& read, const Meeting& expected) {
  RC_ASSERT(read.has_value());
  RC_ASSERT(*read == expected);
  // Equality takes -0.0 for 0.0; the written text does not.
  RC_ASSERT(meeting_to_pretty_json(*read) == meeting_to_pretty_json(expected));
}

RC_GTEST_PROP(MeetingRoundTrip, PrettyCompactAndValueReadBackEqual, ()) {
  const Meeting m = *meeting();
  Meeting expected = m;
  if (expected.duration_seconds && !std::isfinite(*expected.duration_seconds)) {
    expected.duration_seconds.reset();
  }
  assert_reads_back(meeting_from_json(meeting_to_pretty_json(m)), expected);
  assert_reads_back(meeting_from_json(write_json_text(m)), expected);
  const nlohmann::json value = meeting_to_value(m);
  assert_reads_back(meeting_from_value(value), expected);
  assert_reads_back(meeting_from_json(write_json_text(value)), expected);
}

RC_GTEST_PROP(SummaryRoundTrip, CompactTextReadsBackWithItsTokensIntact, ()) {
  const Summary s = *summary();
  std::string text;
  summary_to_json(s, text);
  Result<Summary> back = summary_from_json(std::string_view(text));
  RC_ASSERT(back.has_value());
  RC_ASSERT(*back == s);
  // Every token stands in the text as stored: the keys hold none, and nothing splits one.
  for (std::string_view token : {"{s1}", "{s2}", "{s12}"}) {
    RC_ASSERT(occurrences_in_texts(summary_to_value(s), token) == occurrences(text, token));
  }
}

}  // namespace
}  // namespace sondrel::meetings
