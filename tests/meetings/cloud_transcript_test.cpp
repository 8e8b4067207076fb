#include "meetings/cloud_transcript.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_samples.hpp"

namespace sondrel::meetings {
namespace {

using testing::check_reading;
using testing::ReadCase;

TEST(CloudTranscriptReading, FollowsTheRecordRules) {
  const std::vector<ReadCase<CloudTranscript>> cases = {
      {R"({"speakers":[],"turns":[]})", CloudTranscript{}},
      {R"({"turns":[{"speakerId":"A","start":3,"end":4.5,"text":null}],"speakers":["A","a","A"],)"
       R"("model":"v2","extra":{"x":[1,null]},"n":null})",
       CloudTranscript{{"A", "a", "A"}, {{"A", 3.0, 4.5, std::nullopt}}}},
      {R"({"speakers":["s1"],"turns":[["s9",0,1,"words"]]})",
       CloudTranscript{{"s1"}, {{"s9", 0.0, 1.0, "words"}}}},
      {R"([["s1"],[]])", CloudTranscript{{"s1"}, {}}},
      {R"([["s1"]])", "invalid length 1, expected struct CloudTranscript with 2 elements"},
      {R"([["s1"],[],1])", "invalid length 3, expected fewer elements"},
      {R"({"turns":[]})", "missing field `speakers`"},
      {R"({"speakers":[]})", "missing field `turns`"},
      {R"({"other":1})", "missing field `speakers`"},
      {R"({"speakers":null,"turns":[]})", "invalid type: null, expected a sequence"},
      {R"({"speakers":[],"turns":null})", "invalid type: null, expected a sequence"},
      {R"({"speakers":{},"turns":[]})", "invalid type: map, expected a sequence"},
      {R"({"speakers":"s1","turns":[]})", "expected a sequence"},
      {R"({"speakers":["s1",2],"turns":[]})", "invalid type: integer `2`, expected a string"},
      {R"({"speakers":[null],"turns":[]})", "invalid type: null, expected a string"},
      {R"({"speakers":[],"turns":[{"speakerId":"s1","start":0}]})", "missing field `end`"},
      {R"({"speakers":[],"turns":[],"turns":[]})", "duplicate field `turns`", true},
      {"null", "invalid type: null, expected struct CloudTranscript"},
      {R"("text")", "expected struct CloudTranscript"},
  };
  check_reading<CloudTranscript>(cases, cloud_transcript_from_json, cloud_transcript_from_value);
}

TEST(CloudTranscriptReading, TheBodyMustBeOneJsonDocument) {
  for (const std::string& body : {std::string(R"({"speakers":[],"turns":[]} x)"),
                                  std::string(R"({"speakers":[],"turns":[]}{})"),
                                  std::string("<html>Bad gateway</html>"), std::string("")}) {
    EXPECT_FALSE(cloud_transcript_from_json(body)) << body;
  }
  EXPECT_TRUE(cloud_transcript_from_json("\n{\"speakers\":[],\"turns\":[]}\r\n\t "));
}

}  // namespace
}  // namespace sondrel::meetings
