#include "realtime_speech/realtime_protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "command_mode/user_profile.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::realtime_speech {
namespace {

using Json = nlohmann::json;
using Terms = std::vector<std::string>;

const std::string kFixed =
    "model_id=scribe_v3_live&audio_format=pcm_16000&token=tok&commit_strategy=manual";

TEST(RealtimeSttUrl, QueryKeysInOrderWithTheLanguageOnlyWhenNotAutomatic) {
  struct Case {
    std::string language;
    Terms keyterms;
    bool no_verbatim;
    std::string query_after_fixed;
  };
  const std::vector<Case> cases = {
      {"auto", {}, false, "&no_verbatim=false"},
      {"SYSTEM", {}, true, "&no_verbatim=true"},
      {"", {}, false, "&no_verbatim=false"},
      {" \t ", {}, false, "&no_verbatim=false"},
      {" de-AT ", {}, false, "&no_verbatim=false&language_code=de-AT"},
      {"en",
       {"Ada", "Lovelace", "Babbage"},
       false,
       "&no_verbatim=false&language_code=en&keyterms=Ada&keyterms=Lovelace&keyterms=Babbage"},
      {"auto",
       {"New York", "R&D", "café"},
       false,
       "&no_verbatim=false&keyterms=New+York&keyterms=R%26D&keyterms=caf%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(realtime_stt_url("wss://speech.example/", "tok", 16000, c.language, c.keyterms,
                               c.no_verbatim),
              "wss://speech.example/v1/speech-to-text/realtime?" + kFixed + c.query_after_fixed)
        << "language \"" << c.language << "\"";
  }
}

TEST(RealtimeSttUrl, TokenIsFormEncoded) {
  std::string url = realtime_stt_url("wss://h", "a b+c/=", 16000, "auto", {}, false);
  EXPECT_NE(url.find("&token=a+b%2Bc%2F%3D&"), std::string::npos) << url;
}

class KeytermsTest : public ::testing::Test {
 protected:
  void set_words(const std::vector<std::string>& words) {
    Json list = Json::array();
    for (const std::string& w : words) list.push_back({{"word", w}});
    store.set("personalDictionary", list);
  }
  shell::fake::FakeSettingsStore store;
};

TEST_F(KeytermsTest, ProfileNamesFirstThenDictionaryWordsTrimmedAndUniqueByCase) {
  store.set("userProfile", {{"firstName", "  Ada "}, {"lastName", "Lovelace"}});
  set_words({"ADA", " Babbage ", "lovelace", "  ", "Analytical Engine"});
  EXPECT_EQ(collect_keyterms(&store), (Terms{"Ada", "Lovelace", "Babbage", "Analytical Engine"}));
}

TEST_F(KeytermsTest, TwentyCharactersCountedAsCharactersNotBytes) {
  const std::string twenty(20, 'a');
  const std::string twenty_one(21, 'b');
  std::string accented;  // 20 characters, 40 bytes
  for (int i = 0; i < 20; ++i) accented += "é";
  set_words({twenty, twenty_one, accented});
  EXPECT_EQ(collect_keyterms(&store), (Terms{twenty, accented}));
}

TEST_F(KeytermsTest, AtMostFiftyInPriorityOrder) {
  std::vector<std::string> words;
  for (int i = 0; i < 60; ++i) words.push_back("word" + std::to_string(i));
  set_words(words);
  Terms terms = collect_keyterms(&store);
  ASSERT_EQ(terms.size(), 50u);
  EXPECT_EQ(terms.front(), "word0");
  EXPECT_EQ(terms.back(), "word49");
}

TEST_F(KeytermsTest, NothingWithoutAStoreOrSettings) {
  EXPECT_EQ(collect_keyterms(nullptr), Terms{});
  EXPECT_EQ(collect_keyterms(&store), Terms{});
}

TEST(NoVerbatimSetting, OnlyABooleanCounts) {
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  struct Case {
    std::optional<Json> stored;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                         {Json(true), true},
                                         {Json(false), false},
                                         {Json("true"), false},
                                         {Json(1), false}}) {
    if (c.stored) {
      shell.settings_store()->set("elevenLabsNoVerbatim", *c.stored);
    } else {
      shell.settings_store()->remove("elevenLabsNoVerbatim");
    }
    EXPECT_EQ(no_verbatim_setting(shell), c.expected) << (c.stored ? c.stored->dump() : "absent");
  }
  shell.fail_store_open(true);
  EXPECT_FALSE(no_verbatim_setting(shell)) << "an unreadable store";
}

TEST(UserProfile, NamesFromFirstAndLastOrFromTheFullName) {
  struct Case {
    Json stored;
    std::string first;
    std::string last;
  };
  const std::vector<Case> cases = {
      {{{"firstName", " Ada "}, {"lastName", "\tLovelace "}}, "Ada", "Lovelace"},
      {{{"fullName", "  Ada   King  Lovelace "}}, "Ada", "King Lovelace"},
      {{{"fullName", "Ada"}}, "Ada", ""},
      {{{"firstName", "Ada"}, {"fullName", "Someone Else"}}, "Ada", ""},
      {{{"firstName", 7}, {"lastName", nullptr}}, "", ""},
      {Json::array({"Ada"}), "", ""},
  };
  for (const Case& c : cases) {
    shell::fake::FakeSettingsStore store;
    store.set("userProfile", c.stored);
    command_mode::UserProfile profile = command_mode::load_user_profile(&store);
    EXPECT_EQ(profile.first_name, c.first) << c.stored.dump();
    EXPECT_EQ(profile.last_name, c.last) << c.stored.dump();
  }
  shell::fake::FakeSettingsStore store;
  store.set("userProfile", {{"phone", " 123 "}, {"email", "a@b.c"}, {"address", " Here "}});
  EXPECT_EQ(command_mode::load_user_profile(&store),
            (command_mode::UserProfile{"", "", "123", "a@b.c", "Here"}));
}

TEST(AudioChunkMessage, LittleEndianPcmInPaddedBase64WithKeysInOrder) {
  AudioChunkMessage audio = audio_chunk_of({1, -2, 0x1234}, 16000);
  EXPECT_EQ(write_audio_chunk(audio),
            R"({"message_type":"input_audio_chunk","audio_base_64":"AQD+/zQS","commit":false,)"
            R"("sample_rate":16000})");
  AudioChunkMessage commit;
  commit.commit = true;
  EXPECT_EQ(write_audio_chunk(commit),
            R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,)"
            R"("sample_rate":16000})");
}

TEST(ElevenLabsResponse, NamedFieldsAndTheRestAsExtra) {
  Result<ElevenLabsResponse> partial =
      read_elevenlabs_response(R"({"message_type":"partial_transcript","text":"hi","n":3})");
  ASSERT_TRUE(partial) << partial.error().message;
  EXPECT_EQ(partial->message_type, "partial_transcript");
  EXPECT_EQ(partial->text, "hi");
  EXPECT_EQ(partial->extra, R"({"n":3})");

  Result<ElevenLabsResponse> error = read_elevenlabs_response(
      R"({"message_type":"error","error":null,"session_id":"s1","detail":{"a":[1]}})");
  ASSERT_TRUE(error) << error.error().message;
  EXPECT_EQ(error->error, std::nullopt) << "null is no error text";
  EXPECT_EQ(error->session_id, "s1");
  EXPECT_EQ(error->extra, R"({"detail":{"a":[1]}})");

  for (const char* unparsed : {
           R"({"text":"no type"})",
           R"({"message_type":7})",
           R"({"message_type":"partial_transcript","text":5})",
           R"({"message_type":"a","text":"x","text":"y"})",
           R"({"message_type":"a"} trailing)",
           R"(["message_type"])",
           "not json",
       }) {
    EXPECT_FALSE(read_elevenlabs_response(unparsed)) << unparsed;
  }
}

TEST(RedactSocketText, RemovesTheQueryAndTheTokenInEveryForm) {
  const std::string token = "sec ret/+";
  const std::string url = realtime_stt_url("wss://h", token, 16000, "en", {"Ada"}, false);
  const std::string query = url.substr(url.find('?') + 1);
  const std::vector<std::string> texts = {
      "GET " + url + " failed",
      "token " + token + " refused",
      "encoded " + form_encode(token),
      "percent " + percent_encode(token),
  };
  for (const std::string& text : texts) {
    std::string redacted = redact_socket_text(text, url, token);
    EXPECT_EQ(redacted.find(query), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find(token), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find(form_encode(token)), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("[redacted]"), std::string::npos) << redacted;
  }
  EXPECT_EQ(redact_socket_text("plain failure", url, token), "plain failure");
}

}  // namespace
}  // namespace sondrel::realtime_speech
