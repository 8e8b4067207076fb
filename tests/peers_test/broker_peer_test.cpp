#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "base/url.hpp"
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
        peer_port(), {"POST",
                      "/api/account/sync_account_data",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer snd1.b"}},
                      step.body});
    ASSERT_TRUE(response) << step.name;
    EXPECT_EQ(response->status, step.status) << step.name;
    if (!step.records.is_null()) {
      EXPECT_EQ(Json::parse(response->body)["records"], step.records) << step.name;
    }
  }
}

// The stand-in's sign-in must refuse what the real broker refuses, or a sign-in test would pass
// with a client that sends the wrong verifier or redirect.
TEST_F(BrokerPeerTest, RedeemsACodeOnceAndOnlyForTheAttemptItWasIssuedTo) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r7wW1gFWFzXjRk";
  Sha256Digest digest = sha256(verifier);
  const std::string challenge =
      base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                    Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  const QueryPairs sign_in = {
      {"client", "sondrel-desktop"},   {"provider", "google"},
      {"platform", "windows"},         {"deviceId", "dev-1"},
      {"state", "the-state"},          {"codeChallenge", challenge},
      {"codeChallengeMethod", "S256"}, {"redirectUri", "http://127.0.0.1:5000/auth/callback"}};
  // The code the sign-in page hands to the redirect address.
  auto issue_code = [&]() -> std::string {
    Result<testing::ProbeResponse> page = testing::http_request(
        peer_port(), {"GET", "/auth/native?" + build_form_query(sign_in), {}, ""});
    if (!page || page->status != 302) return "";
    Result<Url> location = parse_url(page->header("Location").value_or(""));
    if (!location || location->port != 5000 || location->path != "/auth/callback") return "";
    std::map<std::string, std::string> query;
    for (auto& [name, value] : parse_form_query(location->query.value_or(""))) query[name] = value;
    return query["state"] == "the-state" ? query["code"] : "";
  };
  auto redeem = [&](const Json& body) {
    Result<testing::ProbeResponse> reply = testing::http_request(
        peer_port(),
        {"POST", "/api/native/redeem", {{"Content-Type", "application/json"}}, body.dump()});
    return reply ? reply->status : 0;
  };
  auto request_for = [&](const std::string& code) {
    return Json{{"code", code},          {"codeVerifier", verifier},
                {"state", "the-state"},  {"client", "sondrel-desktop"},
                {"platform", "windows"}, {"redirectUri", "http://127.0.0.1:5000/auth/callback"},
                {"deviceId", "dev-1"}};
  };

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    int status;
  };
  const std::vector<Case> cases = {
      {"as issued", [](Json&) {}, 200},
      {"another verifier", [](Json& r) { r["codeVerifier"] = std::string(43, 'v'); }, 400},
      {"another state", [](Json& r) { r["state"] = "other"; }, 400},
      {"another redirect",
       [](Json& r) { r["redirectUri"] = "http://127.0.0.1:5001/auth/callback"; }, 400},
      {"another device", [](Json& r) { r["deviceId"] = "dev-2"; }, 400},
      {"a code never issued", [](Json& r) { r["code"] = "peer-code.999"; }, 400},
  };
  for (const Case& c : cases) {
    std::string code = issue_code();
    ASSERT_FALSE(code.empty()) << c.name;
    Json request = request_for(code);
    c.change(request);
    EXPECT_EQ(redeem(request), c.status) << c.name;
  }
  std::string code = issue_code();
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(redeem(request_for(code)), 200);
  EXPECT_EQ(redeem(request_for(code)), 400) << "a code is redeemed once";

  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"codeChallengeMethod", "plain"},
           {"provider", "github"},
           {"redirectUri", "http://evil.example/auth/callback"}}) {
    QueryPairs query = sign_in;
    for (auto& pair : query) {
      if (pair.first == name) pair.second = value;
    }
    Result<testing::ProbeResponse> page = testing::http_request(
        peer_port(), {"GET", "/auth/native?" + build_form_query(query), {}, ""});
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->status, 400) << name;
  }
}

// The statistics of the Home page come from here: the scripted days whose local date in the
// requested zone falls in the range, with the service's 120-day limit.
TEST_F(BrokerPeerTest, AnswersUsageAnalyticsByLocalDayInTheRequestedZone) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::parse(R"({
    "credential": "snd1.b",
    "usage_days": [
      {"localDate": "2026-02-28", "words": 1},
      {"localDate": "2026-03-01", "words": 2, "apps": []},
      {"localDate": "2026-03-08", "words": 3},
      {"localDate": "2026-03-09", "words": 4},
      {"localDate": "2026-03-10", "words": 5},
      {"localDate": "2026-06-28", "words": 6}
    ]})")));
  auto ask = [&](const Json& body) {
    return testing::http_request(
        peer_port(), {"POST",
                      "/api/account/get_usage_analytics",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer snd1.b"}},
                      body.dump()});
  };
  auto range = [](const char* start, const char* end, const char* zone) {
    return Json{{"start_inclusive", start}, {"end_exclusive", end}, {"time_zone", zone}};
  };
  struct Case {
    const char* name;
    Json body;
    int status;
    std::vector<std::string> dates;  // the reply's days, or the error code
  };
  const std::vector<Case> cases = {
      // New York's clocks go forward on 8 March: the end is midnight of the 10th in summer time.
      {"local midnights across the clock change",
       range("2026-03-01T05:00:00.000Z", "2026-03-10T04:00:00.000Z", "America/New_York"),
       200,
       {"2026-03-01", "2026-03-08", "2026-03-09"}},
      {"the same instants read in Tokyo",
       range("2026-03-01T05:00:00.000Z", "2026-03-10T04:00:00.000Z", "Asia/Tokyo"),
       200,
       {"2026-03-01", "2026-03-08", "2026-03-09", "2026-03-10"}},
      {"exactly 120 days",
       range("2026-03-01T05:00:00.000Z", "2026-06-29T04:00:00.000Z", "America/New_York"),
       200,
       {"2026-03-01", "2026-03-08", "2026-03-09", "2026-03-10", "2026-06-28"}},
      {"121 days",
       range("2026-02-28T05:00:00.000Z", "2026-06-29T04:00:00.000Z", "America/New_York"),
       400,
       {"request_too_large"}},
      {"no scripted day in the range",
       range("2026-04-01T04:00:00.000Z", "2026-04-02T04:00:00.000Z", "America/New_York"),
       200,
       {}},
      {"an unknown zone",
       range("2026-04-01T04:00:00Z", "2026-04-02T04:00:00Z", "Mars/Olympus"),
       400,
       {"invalid_request"}},
      {"no zone", Json{{"start_inclusive", "2026-04-01T04:00:00Z"}}, 400, {"invalid_request"}},
  };
  for (const Case& c : cases) {
    Result<testing::ProbeResponse> reply = ask(c.body);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    Json answer = Json::parse(reply->body);
    std::vector<std::string> got;
    if (reply->status == 200) {
      EXPECT_EQ(answer["timeZone"], c.body["time_zone"]) << c.name;
      EXPECT_EQ(answer["startInclusive"], c.body["start_inclusive"]) << c.name;
      for (const Json& day : answer["days"]) got.push_back(day["localDate"]);
    } else {
      got.push_back(answer["error"]);
    }
    EXPECT_EQ(got, c.dates) << c.name;
  }
  // Each call is on the record, so a test can count the chunks a client asked for.
  size_t asked = 0;
  const Json record = recorded_requests();
  for (const Json& request : record["requests"]) {
    if (request["target"] == "/api/account/get_usage_analytics") ++asked;
  }
  EXPECT_EQ(asked, cases.size());
}

TEST_F(BrokerPeerTest, AnEmptyTableAnswersNoDaysAndTheScriptSetsTitleAndCreationTime) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::parse(R"({
    "credential": "snd1.b", "created_at": "2025-04-15T09:30:00Z",
    "note_title": {"title": "Budget", "category": "Planning"}})")));
  auto post = [&](const std::string& path, const Json& body) {
    return testing::http_request(
        peer_port(), {"POST",
                      path,
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer snd1.b"}},
                      body.dump()});
  };
  Result<testing::ProbeResponse> usage =
      post("/api/account/get_usage_analytics", Json{{"start_inclusive", "2026-01-01T00:00:00.000Z"},
                                                    {"end_exclusive", "2026-01-31T00:00:00.000Z"},
                                                    {"time_zone", "UTC"}});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->status, 200);
  EXPECT_EQ(Json::parse(usage->body)["days"], Json::array());
  Result<testing::ProbeResponse> title = post(
      "/api/account/generate_note_title", Json{{"body", "text"}, {"categories", Json::array()}});
  ASSERT_TRUE(title);
  EXPECT_EQ(Json::parse(title->body), Json::parse(R"({"title":"Budget","category":"Planning"})"));
  Result<testing::ProbeResponse> session = testing::http_request(
      peer_port(), {"GET", "/api/session", {{"Authorization", "Bearer snd1.b"}}, ""});
  ASSERT_TRUE(session);
  EXPECT_EQ(Json::parse(session->body)["user"]["created_at"], "2025-04-15T09:30:00Z");
}

}  // namespace
}  // namespace sondrel
