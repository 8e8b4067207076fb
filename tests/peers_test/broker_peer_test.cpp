#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_probe.hpp"
#include "support/peer_fixture.hpp"

namespace sondrel {
namespace {

using Json = nlohmann::json;

class BrokerPeerTest : public testing::PeerFixture {};

// The account's records are kept per kind across calls, so that a client's two-way sync finds
// what it sent, as it would on the real account.
TEST_F(BrokerPeerTest, KeepsSyncedRecordsPerKind) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::parse(R"({"credential": "snd1.b"})")));
  struct Step {
    const char* name;
    std::string body;
    int status;
    Json records;  // the reply's "records"; null when the reply is an error
  };
  const std::vector<Step> steps = {
      {"nothing yet", R"({"kind":"dictionary"})", 200, Json::array()},
      {"two new records",
       R"({"kind":"dictionary","changes":[{"id":"a","term":"Sondrel"},{"id":"b","term":"Ada"}]})",
       200, Json::parse(R"([{"id":"a","term":"Sondrel"},{"id":"b","term":"Ada"}])")},
      {"an edit replaces its record in place, a deletion stays as a tombstone",
       R"({"kind":"dictionary","changes":[{"id":"b","term":"Ada L"},{"id":"a","deleted_at":"t"}]})",
       200, Json::parse(R"([{"id":"a","deleted_at":"t"},{"id":"b","term":"Ada L"}])")},
      {"another kind is apart", R"({"kind":"snippets"})", 200, Json::array()},
      {"changes without an id are skipped", R"({"kind":"notes","changes":[{"title":"x"}]})", 200,
       Json::array()},
      {"no kind", R"({"changes":[]})", 400, nullptr},
  };
  for (const Step& step : steps) {
    Result<testing::ProbeResponse> response = testing::http_request(
        peer_port(), {"POST", "/api/account/sync_account_data",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer snd1.b"}},
                      step.body});
    ASSERT_TRUE(response) << step.name;
    EXPECT_EQ(response->status, step.status) << step.name;
    if (!step.records.is_null()) {
      EXPECT_EQ(Json::parse(response->body)["records"], step.records) << step.name;
    }
  }
}

}  // namespace
}  // namespace sondrel
