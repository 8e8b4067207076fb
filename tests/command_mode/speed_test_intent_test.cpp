#include "command_mode/speed_test_intent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel::command_mode::speed_test_intent_test {
namespace {

TEST(IsSpeedTestRequest, DecidesByWordsAfterUnicodeNormalising) {
  struct Case {
    std::string instruction;
    bool expected;
  };
  const std::vector<Case> cases = {
      // Direct phrases, in any letter case.
      {"Run a speed test", true},
      {"SpeedTest please", true},
      {"SPEED-TEST", true},  // the hyphen separates: "speed test"
      // A network word, a speed word and a test word.
      {"How fast is my internet?", true},
      {"What's my wi-fi speed?", true},  // what s my wi fi speed
      {"Whats my wifi speed", true},
      {"what is my bandwidth", true},  // "bandwidth" is a network and a speed word
      {"Check my connection speed", true},
      {"check my connection", false},        // no speed word
      {"measure the network", false},        // no speed word
      {"how fast is it", false},             // no network word
      {"Is my network the fastest?", true},  // fastest holds both "fast" and "test"
      {"wi\u2019fi speed check", true},      // a typographic apostrophe separates too
      // Non-ASCII letters are letters: they stay inside a word, so no phrase forms across them.
      {"speed\u00e9test", false},
      // Full Unicode lower-casing, beyond ASCII.
      {"INTERNET SPEED CHEC\u212a", true},  // the Kelvin sign lowers to k
      {"INTERNET SPEED CHECK", true},
      {"\u00dcBERPR\u00dcFE NETWORK SPEED TEST", true},
      // Numbers of any kind belong to words; other symbols separate.
      {"speed\u00b2test", false},  // superscript two is No: "speed²test" is one word
      {"speed+test", true},
      // Word limit: 8 words pass, 9 do not, even with the direct phrase.
      {"please please please please please run speed test", true},
      {"please please please please please please run speed test", false},
      {"Please run a quick speed test on my home internet connection", false},
      {"what's up with my wi-fi speed check", false},  // what s up with my wi fi speed check: 9
      {"", false},
      {"   ?!  ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_speed_test_request(c.instruction), c.expected) << c.instruction;
  }
}

}  // namespace
}  // namespace sondrel::command_mode::speed_test_intent_test
