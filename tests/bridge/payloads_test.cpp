#include "bridge/payloads.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace sondrel::bridge {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The reader's error for `text`, or "ok".
template <typename T>
std::string text_error(std::string_view text) {
  Result<T> read = read_json_text<T>(text);
  return read ? std::string("ok") : read.error().message;
}

// The same for a value parsed by nlohmann, as command arguments arrive.
template <typename T>
std::string value_error(std::string_view text) {
  Result<T> read = read_json_value<T>(nlohmann::json::parse(text));
  return read ? std::string("ok") : read.error().message;
}

template <typename T>
T read_ok(std::string_view text) {
  Result<T> read = read_json_text<T>(text);
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().message);
  return read ? *read : T{};
}

Record sample_record(std::optional<std::string> owner) {
  return Record{.id = "12-1700000000000",
                .created_at_ms = 1700000000000,
                .owner = std::move(owner),
                .mode = "dictation",
                .text = "Hello there.",
                .app_name = std::nullopt,
                .pasted = false,
                .reason = "no_focus"};
}

TEST(PayloadWriters, ExactText) {
  const std::vector<Record> recent = {sample_record("user-1"), Record{.id = "13-5",
                                                                      .created_at_ms = 5,
                                                                      .owner = std::nullopt,
                                                                      .mode = "translate",
                                                                      .text = "",
                                                                      .app_name = "Slack",
                                                                      .pasted = true,
                                                                      .reason = std::nullopt}};
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"TranscriptEvent",
       write_json_text(TranscriptEvent{7, 2, "h\xC3\xA9llo \"w\" \\ \xE2\x9C\x93\n\x01", true}),
       "{\"session_id\":7,\"utterance_id\":2,\"text\":\"h\xC3\xA9llo \\\"w\\\" \\\\ "
       "\xE2\x9C\x93\\n\\u0001\",\"is_final\":true}"},
      {"TranscriptEvent partial at the largest id",
       write_json_text(TranscriptEvent{std::numeric_limits<uint64_t>::max(), 0, "", false}),
       R"({"session_id":18446744073709551615,"utterance_id":0,"text":"","is_final":false})"},
      {"AccountGateMessage",
       write_json_text(AccountGateMessage{std::string(kGateReasonSignedOut),
                                          "Sign in to Sondrel before using this Sondrel service."}),
       R"({"reason":"signed_out","message":"Sign in to Sondrel before using this Sondrel service."})"},
      {"AudioDeviceWarning", write_json_text(AudioDeviceWarning{3, "Microphone not found"}),
       R"({"sessionId":3,"message":"Microphone not found"})"},
      {"SpeechRecoveryNotice", write_json_text(SpeechRecoveryNotice{4, "Text kept", "copy"}),
       R"({"sessionId":4,"message":"Text kept","action":"copy"})"},
      {"PasteInjectionFailure", write_json_text(PasteInjectionFailure{"send_input_failed", true}),
       R"({"reason":"send_input_failed","clipboardReady":true})"},
      {"SessionStats", write_json_text(SessionStats{9, 1700000000123, 42, 0, "Slack"}),
       R"({"session_id":9,"ts":1700000000123,"words":42,"duration_ms":0,"app_name":"Slack","schema_version":2})"},
      {"VisualizerLayout", write_json_text(VisualizerLayout{true, 187.5, 32, false}),
       R"({"notch":true,"notchWidth":187.5,"barHeight":32.0,"topTaken":false})"},
      {"VisualizerLayout not finite",
       write_json_text(VisualizerLayout{false, kNaN, -kInfinity, true}),
       R"({"notch":false,"notchWidth":null,"barHeight":null,"topTaken":true})"},
      {"AuthCallbackUrl",
       write_json_text(AuthCallbackUrl{"http://127.0.0.1:17632/callback?code=a&state=b"}),
       R"({"url":"http://127.0.0.1:17632/callback?code=a&state=b"})"},
      {"PermissionStatus list",
       write_json_text(std::vector<PermissionStatus>{{"microphone", "granted", true, ""},
                                                     {"accessibility", "denied", false, "Off"}}),
       R"([{"id":"microphone","status":"granted","required":true,"detail":""},)"
       R"({"id":"accessibility","status":"denied","required":false,"detail":"Off"}])"},
      {"InputDeviceList without default",
       write_json_text(InputDeviceList{std::nullopt, {"USB Mic", "Built-in"}}),
       R"({"defaultDevice":null,"devices":["USB Mic","Built-in"]})"},
      {"InputDeviceList without devices", write_json_text(InputDeviceList{"Built-in", {}}),
       R"({"defaultDevice":"Built-in","devices":[]})"},
      {"RecorderLayout", write_json_text(RecorderLayout{false, true, 0, -1.25}),
       R"({"docked":false,"canDock":true,"notchWidth":0.0,"barHeight":-1.25})"},
      {"RecorderLayout not finite", write_json_text(RecorderLayout{true, false, kInfinity, 2}),
       R"({"docked":true,"canDock":false,"notchWidth":null,"barHeight":2.0})"},
      {"HotkeyConflict list",
       write_json_text(std::vector<std::optional<HotkeyConflict>>{
           std::nullopt, HotkeyConflict{"Slack", std::nullopt},
           HotkeyConflict{"Sondrel", "toggle_mute"}}),
       R"([null,{"owner":"Slack","inAppAction":null},{"owner":"Sondrel","inAppAction":"toggle_mute"}])"},
      {"ActiveRecordingReply", write_json_text(ActiveRecordingReply{"m-1", true, false}),
       R"({"meetingId":"m-1","paused":true,"systemAudio":false})"},
      {"Record stored form", write_json_text(recent[0]),
       R"({"id":"12-1700000000000","createdAtMs":1700000000000,"owner":"user-1","mode":"dictation",)"
       R"("text":"Hello there.","appName":null,"pasted":false,"reason":"no_focus"})"},
      {"Record stored form without owner", write_json_text(recent[1]),
       R"({"id":"13-5","createdAtMs":5,"owner":null,"mode":"translate","text":"","appName":"Slack",)"
       R"("pasted":true,"reason":null})"},
      {"recent_list reply", write_json_text(RecentListReply{recent}),
       R"([{"id":"12-1700000000000","createdAtMs":1700000000000,"mode":"dictation",)"
       R"("text":"Hello there.","appName":null,"pasted":false,"reason":"no_focus"},)"
       R"({"id":"13-5","createdAtMs":5,"mode":"translate","text":"","appName":"Slack",)"
       R"("pasted":true,"reason":null}])"},
      {"recent_list reply empty", write_json_text(RecentListReply{}), "[]"},
      {"AudioChunkMessage", write_json_text(AudioChunkMessage{"AAEC/w+=", false, 16000}),
       R"({"message_type":"input_audio_chunk","audio_base_64":"AAEC/w+=","commit":false,"sample_rate":16000})"},
      {"AudioChunkMessage final commit", write_json_text(AudioChunkMessage{"", true, 16000}),
       R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,"sample_rate":16000})"},
      {"ConversationTurn", write_json_text(ConversationTurn{"assistant", "Sure \xF0\x9F\x91\x8D"}),
       "{\"role\":\"assistant\",\"text\":\"Sure \xF0\x9F\x91\x8D\"}"},
      {"Citation without title", write_json_text(Citation{"https://a.example/x", std::nullopt}),
       R"({"url":"https://a.example/x","title":null})"},
      {"Citation with title", write_json_text(Citation{"", "Caf\xC3\xA9 \"Zur\""}),
       "{\"url\":\"\",\"title\":\"Caf\xC3\xA9 \\\"Zur\\\"\"}"},
      {"UserProfile", write_json_text(UserProfile{"Ada", "Lovelace", "", "ada@example.com", ""}),
       R"({"firstName":"Ada","lastName":"Lovelace","phone":"","email":"ada@example.com","address":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(PayloadReaders, ReadWhatTheyAreGiven) {
  EXPECT_EQ(read_ok<Citation>(R"({"title":null,"url":"u","rank":3})"),
            (Citation{"u", std::nullopt}));
  EXPECT_EQ(read_ok<Citation>(R"({"url":"u","title":"T"})"), (Citation{"u", "T"}));
  EXPECT_EQ(read_ok<ConversationTurn>(R"({"text":"","role":"user","at":[1]})"),
            (ConversationTurn{"user", ""}));
  EXPECT_EQ(read_ok<std::vector<ConversationTurn>>(R"([{"role":"a","text":"b"}])"),
            (std::vector<ConversationTurn>{{"a", "b"}}));
  // A pair of two strings, role first, is a turn too.
  EXPECT_EQ(read_ok<ConversationTurn>(R"(["user","hi"])"), (ConversationTurn{"user", "hi"}));
  EXPECT_EQ(
      read_ok<std::vector<ConversationTurn>>(R"([["user","q"],{"role":"assistant","text":"a"}])"),
      (std::vector<ConversationTurn>{{"user", "q"}, {"assistant", "a"}}));

  EXPECT_EQ(read_ok<VisualizerHitRegion>(
                R"({"viewportHeight":600,"height":40.5,"width":300,"y":-2,"x":10.25,"z":1})"),
            (VisualizerHitRegion{10.25, -2, 300, 40.5, 600}));
  EXPECT_EQ(read_ok<VisualizerHitRegion>("[1,2,3,4,5]"), (VisualizerHitRegion{1, 2, 3, 4, 5}));
  EXPECT_EQ(read_ok<VisualizerGlassRegion>(
                R"({"id":"bar","x":1,"y":2,"width":3,"height":4,"viewportHeight":5,)"
                R"("cornerRadius":6.5,"blur":9})"),
            (VisualizerGlassRegion{"bar", 1, 2, 3, 4, 5, 6.5}));
  EXPECT_EQ(read_ok<VisualizerGlassRegion>(R"(["pill",1,2,3,4,5,6])"),
            (VisualizerGlassRegion{"pill", 1, 2, 3, 4, 5, 6}));

  // The stored line keeps "owner"; a line without it, or with null, reads as no owner.
  EXPECT_EQ(read_ok<Record>(write_json_text(sample_record("user-1"))), sample_record("user-1"));
  EXPECT_EQ(read_ok<Record>(R"({"id":"12-1700000000000","createdAtMs":1700000000000,)"
                            R"("mode":"dictation","text":"Hello there.","pasted":false,)"
                            R"("reason":"no_focus","version":1})"),
            sample_record(std::nullopt));
  EXPECT_EQ(read_ok<Record>(R"({"id":"12-1700000000000","createdAtMs":1700000000000,"owner":null,)"
                            R"("mode":"dictation","text":"Hello there.","appName":null,)"
                            R"("pasted":false,"reason":"no_focus"})"),
            sample_record(std::nullopt));
}

TEST(PayloadReaders, RefusalTexts) {
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Citation missing url", text_error<Citation>(R"({"title":"t"})"),
       "missing field `url` at line 1 column 13"},
      {"Citation not an object", text_error<Citation>(R"("x")"),
       "invalid type: string \"x\", expected struct Citation at line 1 column 3"},
      {"Citation title of the wrong type", text_error<Citation>(R"({"url":"u","title":5})"),
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {"ConversationTurn as a triple", text_error<ConversationTurn>(R"(["user","hi","x"])"),
       "invalid length 3, expected fewer elements in array at line 1 column 17"},
      {"ConversationTurn as a single", text_error<ConversationTurn>(R"(["user"])"),
       "invalid length 1, expected struct ConversationTurn with 2 elements at line 1 column 8"},
      {"ConversationTurn pair of the wrong type", text_error<ConversationTurn>(R"(["user",2])"),
       "invalid type: integer `2`, expected a string at line 1 column 9"},
      {"ConversationTurn key twice",
       text_error<ConversationTurn>(R"({"role":"user","text":"a","text":"b"})"),
       "duplicate field `text` at line 1 column 32"},
      {"ConversationTurn missing text", value_error<ConversationTurn>(R"({"role":"user"})"),
       "missing field `text`"},
      {"ConversationTurn list element",
       value_error<std::vector<ConversationTurn>>(
           R"([{"role":"a","text":"b"},{"role":1,"text":"c"}])"),
       "invalid type: integer `1`, expected a string"},
      {"VisualizerHitRegion null", value_error<VisualizerHitRegion>("null"),
       "invalid type: null, expected struct VisualizerHitRegion"},
      {"VisualizerHitRegion missing viewportHeight",
       value_error<VisualizerHitRegion>(R"({"x":1,"y":2,"width":3,"height":4})"),
       "missing field `viewportHeight`"},
      {"VisualizerHitRegion text for a number",
       text_error<VisualizerHitRegion>(
           R"({"x":"1","y":2,"width":3,"height":4,"viewportHeight":5})"),
       "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {"VisualizerHitRegion short array", value_error<VisualizerHitRegion>("[1,2,3,4]"),
       "invalid length 4, expected struct VisualizerHitRegion with 5 elements"},
      {"VisualizerGlassRegion missing cornerRadius",
       value_error<std::vector<VisualizerGlassRegion>>(
           R"([{"id":"a","x":1,"y":2,"width":3,"height":4,"viewportHeight":5}])"),
       "missing field `cornerRadius`"},
      {"VisualizerGlassRegion not an object", value_error<VisualizerGlassRegion>("true"),
       "invalid type: boolean `true`, expected struct VisualizerGlassRegion"},
      {"Record missing createdAtMs",
       value_error<Record>(R"({"id":"a","mode":"m","text":"t","pasted":true})"),
       "missing field `createdAtMs`"},
      {"Record negative createdAtMs",
       value_error<Record>(R"({"id":"a","createdAtMs":-1,"mode":"m","text":"t","pasted":true})"),
       "invalid value: integer `-1`, expected u64"},
      {"Record fractional createdAtMs",
       value_error<Record>(R"({"id":"a","createdAtMs":2.5,"mode":"m","text":"t","pasted":true})"),
       "invalid type: floating point `2.5`, expected u64"},
      {"Record line that is an empty array", text_error<Record>("[]"),
       "invalid length 0, expected struct Record with 8 elements at line 1 column 2"},
      {"Record line that is not an object or array", text_error<Record>("\"r\""),
       "invalid type: string \"r\", expected struct Record at line 1 column 3"},
      {"ElevenLabsResponse missing message_type",
       value_error<ElevenLabsResponse>(R"({"text":"hi"})"), "missing field `message_type`"},
      {"ElevenLabsResponse text of the wrong type",
       value_error<ElevenLabsResponse>(R"({"message_type":"partial_transcript","text":5})"),
       "invalid type: integer `5`, expected a string"},
      {"ElevenLabsResponse not an object", value_error<ElevenLabsResponse>(R"(["x"])"),
       "invalid type: sequence, expected struct ElevenLabsResponse"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// Text read from services, stored lines and sockets refuses a repeated key; command arguments are
// parsed values in which the last of the repeated keys has already won.
TEST(PayloadReaders, RepeatedKeys) {
  struct Case {
    const char* name;
    std::string text;
    std::string (*read_text)(std::string_view);
    std::string text_error;
    std::function<Result<std::string>(const nlohmann::json&)> read_value;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"Citation", R"({"url":"a","url":"b"})", &text_error<Citation>,
       "duplicate field `url` at line 1 column 16",
       [](const nlohmann::json& v) {
         return read_json_value<Citation>(v).map([](const Citation& c) { return c.url; });
       },
       "b"},
      {"ConversationTurn", R"({"role":"user","text":"a","text":"b"})",
       &text_error<ConversationTurn>, "duplicate field `text` at line 1 column 32",
       [](const nlohmann::json& v) {
         return read_json_value<ConversationTurn>(v).map(
             [](const ConversationTurn& t) { return t.text; });
       },
       "b"},
      {"VisualizerHitRegion", R"({"x":1,"y":2,"width":3,"height":4,"viewportHeight":5,"x":7})",
       &text_error<VisualizerHitRegion>, "duplicate field `x` at line 1 column 56",
       [](const nlohmann::json& v) {
         return read_json_value<VisualizerHitRegion>(v).map(
             [](const VisualizerHitRegion& r) { return write_json_text(r.x); });
       },
       "7.0"},
      {"VisualizerGlassRegion",
       R"({"id":"a","id":"b","x":1,"y":2,"width":3,"height":4,"viewportHeight":5,"cornerRadius":6})",
       &text_error<VisualizerGlassRegion>, "duplicate field `id` at line 1 column 14",
       [](const nlohmann::json& v) {
         return read_json_value<VisualizerGlassRegion>(v).map(
             [](const VisualizerGlassRegion& r) { return r.id; });
       },
       "b"},
      {"Record", R"({"id":"a","createdAtMs":1,"mode":"m","text":"t","pasted":true,"pasted":false})",
       &text_error<Record>, "duplicate field `pasted` at line 1 column 70",
       [](const nlohmann::json& v) {
         return read_json_value<Record>(v).map(
             [](const Record& r) { return std::string(r.pasted ? "true" : "false"); });
       },
       "false"},
      {"ElevenLabsResponse", R"({"message_type":"a","text":"x","message_type":"b"})",
       &text_error<ElevenLabsResponse>, "duplicate field `message_type` at line 1 column 45",
       [](const nlohmann::json& v) {
         return read_json_value<ElevenLabsResponse>(v).map(
             [](const ElevenLabsResponse& r) { return r.message_type; });
       },
       "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read_text(c.text), c.text_error) << c.name;
    Result<std::string> from_value = c.read_value(nlohmann::json::parse(c.text));
    ASSERT_TRUE(from_value) << c.name << ": " << from_value.error().message;
    EXPECT_EQ(*from_value, c.last) << c.name;
  }
}

TEST(ElevenLabsResponse, KeepsOtherKeysInWrittenOrder) {
  ElevenLabsResponse read = read_ok<ElevenLabsResponse>(
      R"({"message_type":"auth_error","zeta":1,"error":"bad key","alpha":{"b":[1,null]},)"
      R"("text":null,"mid":"x","zeta":2})");
  EXPECT_EQ(read.message_type, "auth_error");
  EXPECT_EQ(read.error, "bad key");
  EXPECT_EQ(read.text, std::nullopt);
  EXPECT_EQ(read.session_id, std::nullopt);
  const std::vector<std::pair<std::string, nlohmann::json>> extra = {
      {"zeta", 2}, {"alpha", nlohmann::json{{"b", {1, nullptr}}}}, {"mid", "x"}};
  EXPECT_EQ(read.extra, extra);

  EXPECT_EQ(read_ok<ElevenLabsResponse>(
                R"({"message_type":"committed_transcript","text":"Hi.","session_id":"s-1"})"),
            (ElevenLabsResponse{"committed_transcript", "Hi.", std::nullopt, "s-1", {}}));
}

}  // namespace
}  // namespace sondrel::bridge
