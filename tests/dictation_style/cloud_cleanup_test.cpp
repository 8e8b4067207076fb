#include "dictation_style/cloud_cleanup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "account_gate/gate_test_support.hpp"
#include "base/clock.hpp"
#include "base/json_reader.hpp"
#include "base/runtime.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/peer_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel::dictation_style {
namespace {

using account_gate::gate_testing::backend_config;
using account_gate::gate_testing::native_config;
using account_gate::gate_testing::recorded_header;
using account_gate::gate_testing::requests_to;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kCleanupPath = "/v1/dictation/cleanup";
constexpr std::string_view kBackendCleanupPath = "/functions/v1/cleanup_transcript";

// A translation's text, or its error written as "error: {message}".
std::string outcome(const Result<std::string>& translated) {
  return translated ? *translated : "error: " + translated.error().message;
}

const std::string kTranslationFailed = "error: Couldn't translate, so nothing was pasted.";

TEST(SnapCleanupTimeout, NearestAllowedValueSmallerOnATie) {
  struct Case {
    std::optional<Json> stored;
    int64_t ms;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 4000},
      {Json(0), 1000},
      {Json(1000), 1000},
      {Json(1499), 1000},
      {Json(1500), 1000},
      {Json(1501), 2000},
      {Json(3000), 2000},
      {Json(3001), 4000},
      {Json(6000), 4000},
      {Json(10000), 8000},
      {Json(10001), 12000},
      {Json(12000), 12000},
      {Json(20000), 12000},
      {Json(std::numeric_limits<uint64_t>::max()), 12000},
      {Json(int64_t{8000}), 8000},  // a signed integer that is not negative counts
      {Json(-1), 4000},
      {Json(1500.0), 4000},
      {Json(2000.5), 4000},
      {Json("2000"), 4000},
      {Json(true), 4000},
      {Json(nullptr), 4000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snap_cleanup_timeout(c.stored).count(), c.ms)
        << (c.stored ? c.stored->dump() : "absent");
  }
}

TEST(ReadCleanupReply, TextTrimmedFallbackOnlyAsAString) {
  struct Case {
    const char* reply;
    CleanupReply read;
  };
  const std::vector<Case> cases = {
      {R"({"text":"  Hello there.\n"})", {"Hello there.", std::nullopt}},
      {R"({"text":"\u3000Hi\u00a0"})", {"Hi", std::nullopt}},
      {R"({"text":"   "})", {"", std::nullopt}},
      {R"({"text":""})", {"", std::nullopt}},
      {R"({"text":5})", {"", std::nullopt}},
      {R"({"text":null})", {"", std::nullopt}},
      {R"({"text":["a"]})", {"", std::nullopt}},
      {R"({"provider":"groq"})", {"", std::nullopt}},
      {R"({"text":" raw ","fallback":"timeout"})", {"raw", "timeout"}},
      {R"({"text":"raw","fallback":""})", {"raw", ""}},
      {R"({"text":"x","fallback":true})", {"x", std::nullopt}},
      {R"({"text":"x","fallback":null})", {"x", std::nullopt}},
      {R"({"text":"x","fallback":{"reason":"y"}})", {"x", std::nullopt}},
      {R"(["text","x"])", {"", std::nullopt}},
      {R"("text")", {"", std::nullopt}},
      {"null", {"", std::nullopt}},
      {"7", {"", std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_cleanup_reply(Json::parse(c.reply)), c.read) << c.reply;
  }
}

TEST(DescribeCleanupReply, EachPartOnlyUnderItsCondition) {
  struct Case {
    Json reply;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {Json::parse(R"({"provider":"groq","model":"qwen","route":"hedged",
                       "primary_provider":"cerebras","primary_error":"429",
                       "hedge_after_ms":350,"latency_ms":812,"groq_latency_ms":640})"),
       "via groq/qwen route=hedged primary=cerebras:429 hedge_after=350ms server=812ms "
       "model=640ms"},
      {Json::object(), "via ?/?"},
      {Json::parse(R"({"provider":5,"model":null})"), "via ?/?"},
      {Json::parse(R"({"model":"m"})"), "via ?/m"},
      {Json::parse(R"({"provider":"p","route":3})"), "via p/?"},
      {Json::parse(R"({"provider":"p","route":""})"), "via p/? route="},
      {Json::parse(R"({"primary_provider":"cerebras"})"), "via ?/?"},
      {Json::parse(R"({"primary_provider":"cerebras","primary_error":null})"), "via ?/?"},
      {Json::parse(R"({"primary_error":"429"})"), "via ?/?"},
      {Json::parse(R"({"hedge_after_ms":0})"), "via ?/? hedge_after=0ms"},
      {Json::parse(R"({"hedge_after_ms":-1,"latency_ms":1.5,"groq_latency_ms":"640"})"), "via ?/?"},
      {Json::parse(R"({"latency_ms":812.0})"), "via ?/?"},
      {Json{{"groq_latency_ms", int64_t{640}}}, "via ?/? model=640ms"},
      {Json::parse(R"({"latency_ms":18446744073709551615})"),
       "via ?/? server=18446744073709551615ms"},
      {Json::array({"provider", "groq"}), "via ?/?"},
      {Json("text"), "via ?/?"},
      {Json(nullptr), "via ?/?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_cleanup_reply(c.reply), c.detail) << c.reply.dump();
  }
}

// A gate on a manual clock, a fake shell whose settings store the test fills, and the
// application names the cleanup asks for. The runtime ends before the shell and the clock go.
struct CleanupHarness {
  ManualClock clock;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  Runtime runtime;
  std::shared_ptr<account_gate::AccountGate> gate =
      account_gate::AccountGate::create(runtime, clock);
  std::optional<std::string> session_name;
  std::string foreground_name = "Notepad";
  CleanupApp app{*gate, shell, [this](uint64_t) { return session_name; },
                 [this] { return foreground_name; }};

  void set(std::string_view key, Json value) { shell.settings_store()->set(key, std::move(value)); }

  // The developer log lines told to the web UI, in order.
  std::vector<std::string> dev_log() const {
    std::vector<std::string> lines;
    for (const auto& e : shell.emitted("dev-log")) {
      lines.push_back(Json::parse(e.payload).get<std::string>());
    }
    return lines;
  }
};

class CloudCleanupTest : public sondrel::testing::PeerFixture {
 protected:
  // The bodies the peer received on `path`, as sent.
  std::vector<std::string> bodies(std::string_view path = kCleanupPath) {
    std::vector<std::string> found;
    for (const Json& r : requests_to(recorded_requests(), path)) {
      found.push_back(r["body"].get<std::string>());
    }
    return found;
  }

  void connect_native() {
    h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  }

  // Starts the peer with one route of replies for the cleanup path, used in order.
  void start_with_replies(Json replies) {
    start_peer("api", {{"routes", {{{"path", kCleanupPath}, {"replies", std::move(replies)}}}}});
  }

  CleanupHarness h;
};

TEST_F(CloudCleanupTest, BodyGoesKeyForKeyInOrderByBothRoutes) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  h.set("dictationStylePreferences",
        {{"version", 1}, {"work", "veryCasual"}, {"email", "Casual"}, {"autoCleanup", "high"}});
  h.set("autoFormatting", false);
  h.set("spokenCommands", "no");
  h.set("finalCleanupTimeoutMs", 6000);
  h.set("measurementSystem", "metric");
  h.set("dictationCleanupModel", "  groq:qwen/qwen3.8-27b ");
  h.set("language", "en-GB");
  h.set("personalDictionary", Json::parse(R"([
    {"word": "Kavrint", "spokenAs": "   "},
    {"id": "a", "word": "  Sondrel ", "spokenAs": " son drel ", "updatedAt": "2025-03-01"},
    {"word": "   ", "spokenAs": "nothing"}])"));
  h.session_name = " Slack ";
  const uint64_t session = std::numeric_limits<uint64_t>::max();
  const std::string sent =
      R"({"transcript":"  hello world ","styleCategory":"work",)"
      R"("stylePreferences":{"personal":"formal","work":"veryCasual","email":"casual",)"
      R"("other":"formal","autoCleanup":"high"},"autoFormatting":false,"spokenCommands":true,)"
      R"("dictionary":[{"word":"Sondrel","spokenAs":"son drel"},)"
      R"({"word":"Kavrint","spokenAs":null}],)"
      R"("context":{"trigger":"desktop","sessionId":"18446744073709551615","targetApp":" Slack ",)"
      R"("timeoutMs":4000},"measurementSystem":"metric","cleanupModel":"groq:qwen/qwen3.8-27b"})";

  connect_native();
  EXPECT_EQ(clean_up_transcript(h.app, session, "  hello world "), "hello world");
  h.gate->update_account_gate(backend_config("user-1", "access-1", peer_http_url()));
  EXPECT_EQ(clean_up_transcript(h.app, session, "  hello world "), "hello world");

  EXPECT_EQ(bodies(kCleanupPath), std::vector<std::string>{sent});
  EXPECT_EQ(bodies(kBackendCleanupPath), std::vector<std::string>{sent});
  Json record = recorded_requests();
  EXPECT_EQ(recorded_header(requests_to(record, kCleanupPath).at(0), "Authorization"),
            "Bearer cap-1");
  EXPECT_EQ(recorded_header(requests_to(record, kBackendCleanupPath).at(0), "apikey"), "anon-1");

  const std::string running =
      "[Style] Running cleanup timeout=4000ms requested_model=groq:qwen/qwen3.8-27b "
      "category=Work level=High style=Very casual app= Slack  translateTo=(none)";
  const std::string succeeded =
      "[Style] Cleanup succeeded in 0ms (14 -> 11 chars); via peer/peer-echo.";
  EXPECT_EQ(h.dev_log(), (std::vector<std::string>{running, succeeded, running, succeeded}));
}

TEST_F(CloudCleanupTest, TranslationAddsItsTargetAndIgnoresTheCleanupSwitches) {
  ASSERT_NO_FATAL_FAILURE(start_with_replies({{{"body", R"({"text":" Hola. "})"}}}));
  connect_native();
  h.set("dictationStylePreferences", {{"autoCleanup", "none"}});
  h.set("language", "fr");
  h.foreground_name = "Telegram Desktop";

  EXPECT_EQ(outcome(translate_transcript(h.app, 12, "Hello.", "es")), "Hola.");
  EXPECT_EQ(bodies(), std::vector<std::string>{
                          R"({"transcript":"Hello.","styleCategory":"personal",)"
                          R"("stylePreferences":{"personal":"formal","work":"casual",)"
                          R"("email":"casual","other":"formal","autoCleanup":"none"},)"
                          R"("autoFormatting":true,"spokenCommands":true,"dictionary":[],)"
                          R"("context":{"trigger":"desktop-translate","sessionId":"12",)"
                          R"("targetApp":"Telegram Desktop","timeoutMs":4000},)"
                          R"("targetLanguageCode":"es"})"});
  EXPECT_EQ(h.dev_log(), (std::vector<std::string>{
                             "[Style] Running cleanup timeout=4000ms requested_model=(function "
                             "default) category=Personal level=None style=Formal app=Telegram "
                             "Desktop translateTo=es",
                             "[Style] Cleanup succeeded in 0ms (6 -> 5 chars); via ?/?."}));
}

TEST_F(CloudCleanupTest, SettingsShapeTheBody) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  connect_native();
  const Json defaults = Json::parse(R"({"transcript":"hi","styleCategory":"other",
    "stylePreferences":{"personal":"formal","work":"casual","email":"casual","other":"formal",
                        "autoCleanup":"light"},
    "autoFormatting":true,"spokenCommands":true,"dictionary":[],
    "context":{"trigger":"desktop","sessionId":"3","targetApp":"Notepad","timeoutMs":4000}})");
  struct Case {
    const char* name;
    Json settings;
    Json changes;  // merged over the default body
    std::string requested_model = "(function default)";
  };
  const std::vector<Case> cases = {
      {"nothing stored", Json::object(), Json::object()},
      {"metric", {{"measurementSystem", "metric"}}, {{"measurementSystem", "metric"}}},
      {"imperial", {{"measurementSystem", "imperial"}}, {{"measurementSystem", "imperial"}}},
      {"Metric", {{"measurementSystem", "Metric"}}, Json::object()},
      {"metric with a space", {{"measurementSystem", " metric"}}, Json::object()},
      {"measurement not a text", {{"measurementSystem", 1}}, Json::object()},
      {"model",
       {{"dictationCleanupModel", "\tcerebras:gpt-oss-120b "}},
       {{"cleanupModel", "cerebras:gpt-oss-120b"}},
       "cerebras:gpt-oss-120b"},
      {"blank model", {{"dictationCleanupModel", "   "}}, Json::object()},
      {"model not a text", {{"dictationCleanupModel", 7}}, Json::object()},
      {"switches off",
       {{"autoFormatting", false}, {"spokenCommands", false}},
       {{"autoFormatting", false}, {"spokenCommands", false}}},
      {"switches not booleans",
       {{"autoFormatting", "false"}, {"spokenCommands", 0}},
       Json::object()},
      {"time-out snapped",
       {{"finalCleanupTimeoutMs", 10000}},
       {{"context",
         {{"trigger", "desktop"},
          {"sessionId", "3"},
          {"targetApp", "Notepad"},
          {"timeoutMs", 8000}}}}},
      {"time-out fractional", {{"finalCleanupTimeoutMs", 2000.0}}, Json::object()},
      {"dictionary not a list", {{"personalDictionary", "Sondrel"}}, Json::object()},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    h.shell.settings_store()->clear();
    h.shell.clear_emitted();
    for (const auto& [key, value] : c.settings.items()) h.set(key, value);
    EXPECT_EQ(clean_up_transcript(h.app, 3, "hi"), "hi") << c.name;
    std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), ++sent) << c.name;
    Json expected = defaults;
    expected.update(c.changes);
    EXPECT_EQ(Json::parse(got.back()), expected) << c.name;
    ASSERT_FALSE(h.dev_log().empty()) << c.name;
    EXPECT_NE(h.dev_log().front().find(" requested_model=" + c.requested_model + " "),
              std::string::npos)
        << c.name << ": " << h.dev_log().front();
  }

  // A store that cannot be opened counts as one holding nothing.
  h.set("measurementSystem", "metric");
  h.shell.fail_store_open(true);
  EXPECT_EQ(clean_up_transcript(h.app, 3, "hi"), "hi");
  ASSERT_EQ(bodies().size(), sent + 1);
  EXPECT_EQ(Json::parse(bodies().back()), defaults);
}

TEST_F(CloudCleanupTest, CleanupRunsForEnglishOrAutomaticLanguagesOnly) {
  ASSERT_NO_FATAL_FAILURE(start_with_replies({{{"body", R"({"text":"Cleaned."})"}}}));
  connect_native();
  struct Case {
    std::optional<Json> language;
    std::optional<Json> level;  // "autoCleanup"
    std::string text;
    bool cleaned;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "um so yes", true},
      {Json("en"), std::nullopt, "um so yes", true},
      {Json("en-GB"), std::nullopt, "um so yes", true},
      {Json(" AUTO "), Json("medium"), "um so yes", true},
      {Json(""), std::nullopt, "um so yes", true},
      {Json("system"), std::nullopt, "um so yes", true},
      {Json(5), std::nullopt, "um so yes", true},  // not a text: "en"
      {Json("fr"), std::nullopt, "um so yes", false},
      {Json("en_US"), std::nullopt, "um so yes", false},
      {Json("english"), std::nullopt, "um so yes", false},
      {Json("en"), Json("none"), "um so yes", false},
      {Json("en"), Json("None"), "um so yes", true},  // an unknown level is light
      {Json("en"), std::nullopt, " \t\n ", false},
      {Json("en"), std::nullopt, "", false},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    h.shell.settings_store()->clear();
    h.shell.clear_emitted();
    if (c.language) h.set("language", *c.language);
    if (c.level) h.set("dictationStylePreferences", {{"autoCleanup", *c.level}});
    std::string label = (c.language ? c.language->dump() : "absent") + " " +
                        (c.level ? c.level->dump() : "-") + " \"" + c.text + "\"";
    EXPECT_EQ(clean_up_transcript(h.app, 1, c.text), c.cleaned ? "Cleaned." : c.text) << label;
    if (c.cleaned) ++sent;
    EXPECT_EQ(bodies().size(), sent) << label;
    // A skipped cleanup says nothing.
    EXPECT_EQ(h.dev_log().size(), c.cleaned ? 2u : 0u) << label;
  }
}

TEST_F(CloudCleanupTest, FailuresFallBackForCleanupAndFailTranslation) {
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const std::string html_error = parse_json_value(html).error().message;
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::string> cleaned;     // what cleanup returns; none: the text unchanged
    std::optional<std::string> translated;  // none: the translation error
    std::vector<std::string> lines;         // after the "Running" line, for either entry
  };
  const std::vector<Case> cases = {
      {"gateway error page",
       {{"status", 502}, {"headers", {{"Content-Type", "text/html"}}}, {"body", html}},
       std::nullopt,
       std::nullopt,
       {"[Cloudflare] cleanup_transcript request failed: " + html_error,
        "[Style] Cleanup failed; using assembled text: " + html_error}},
      {"refused",
       {{"status", 401}, {"body", R"({"detail":"capability_expired"})"}},
       std::nullopt,
       std::nullopt,
       {"[Style] Cleanup failed; using assembled text: capability_expired"}},
      {"blank text",
       {{"body", R"({"text":"  ","provider":"groq"})"}},
       std::nullopt,
       std::nullopt,
       {"[Style] Cleanup returned empty output; using assembled text."}},
      {"text a number",
       {{"body", R"({"text":5})"}},
       std::nullopt,
       std::nullopt,
       {"[Style] Cleanup returned empty output; using assembled text."}},
      {"no text",
       {{"body", R"({"model":"m"})"}},
       std::nullopt,
       std::nullopt,
       {"[Style] Cleanup returned empty output; using assembled text."}},
      {"not an object",
       {{"body", R"(["Cleaned."])"}},
       std::nullopt,
       std::nullopt,
       {"[Style] Cleanup returned empty output; using assembled text."}},
      {"raw text fallback",
       {{"body", R"({"text":" hello there ","fallback":"primary_timeout","provider":"groq",
                     "model":"m","latency_ms":90})"}},
       "hello there",
       std::nullopt,
       {"[Style] Cleanup returned raw text (fallback=primary_timeout) after 0ms; via groq/m "
        "server=90ms."}},
      {"fallback not a text",
       {{"body", R"({"text":"Hello there.","fallback":false,"provider":"groq","model":"m"})"}},
       "Hello there.",
       "Hello there.",
       {"[Style] Cleanup succeeded in 0ms (11 -> 12 chars); via groq/m."}},
  };
  Json replies = Json::array();
  for (const Case& c : cases) {
    replies.push_back(c.reply);  // once for the cleanup,
    replies.push_back(c.reply);  // once for the translation
  }
  ASSERT_NO_FATAL_FAILURE(start_with_replies(replies));
  connect_native();
  const std::string text = "hello there";
  const std::string unavailable = "[Style] Cloud cleanup unavailable; using assembled text.";
  const std::string running_cleanup =
      "[Style] Running cleanup timeout=4000ms requested_model=(function default) category=Other "
      "level=Light style=Formal app=Notepad translateTo=(none)";
  const std::string running_translation =
      "[Style] Running cleanup timeout=4000ms requested_model=(function default) category=Other "
      "level=Light style=Formal app=Notepad translateTo=de";

  for (const Case& c : cases) {
    h.shell.clear_emitted();
    EXPECT_EQ(clean_up_transcript(h.app, 5, text), c.cleaned.value_or(text)) << c.name;
    std::vector<std::string> lines{running_cleanup};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    if (!c.cleaned) lines.push_back(unavailable);
    EXPECT_EQ(h.dev_log(), lines) << c.name;

    h.shell.clear_emitted();
    EXPECT_EQ(outcome(translate_transcript(h.app, 5, text, "de")),
              c.translated.value_or(kTranslationFailed))
        << c.name;
    lines = {running_translation};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(h.dev_log(), lines) << c.name;
  }
  EXPECT_EQ(bodies().size(), 2 * cases.size());

  // Signed out: the gate asks the web UI to sign in, and nothing is sent.
  h.gate->clear_account_gate();
  h.shell.clear_emitted();
  EXPECT_EQ(clean_up_transcript(h.app, 6, text), text);
  EXPECT_EQ(outcome(translate_transcript(h.app, 6, text, "de")), kTranslationFailed);
  EXPECT_EQ(
      h.dev_log(),
      (std::vector<std::string>{
          running_cleanup, "[Style] Cleanup failed; using assembled text: signed_out", unavailable,
          running_translation, "[Style] Cleanup failed; using assembled text: signed_out"}));
  EXPECT_EQ(h.shell.emitted("account-gate-message").size(), 2u);
  EXPECT_EQ(bodies().size(), 2 * cases.size());
}

TEST_F(CloudCleanupTest, ASlowServiceIsAbandonedAtTheSnappedTimeOut) {
  // The peer would answer long after any time-out.
  ASSERT_NO_FATAL_FAILURE(
      start_with_replies({{{"delay_ms", 60000}, {"body", R"({"text":"Too late."})"}}}));
  connect_native();
  h.set("finalCleanupTimeoutMs", 3000);  // snaps to 2000

  // Runs `entry` as a finishing thread would, and gives the time-out only once the request has
  // reached the peer; the thread must be held up to exactly the snapped time-out.
  auto run_until_timeout = [&](auto entry, size_t requests_before) {
    std::future result = std::async(std::launch::async, entry);
    EXPECT_TRUE(
        sondrel::testing::wait_until([&] { return bodies().size() > requests_before; }, 30s));
    EXPECT_TRUE(h.clock.wait_for_sleepers(1));
    h.clock.advance(1999ms);
    EXPECT_EQ(h.clock.sleeper_count(), 1u);  // still waiting
    h.clock.advance(1ms);
    if (result.wait_for(30s) != std::future_status::ready) {
      // The thread cannot be joined; nothing can go on.
      std::fputs("the finishing thread did not return at its time-out\n", stderr);
      std::abort();
    }
    return result.get();
  };

  std::string cleaned =
      run_until_timeout([&] { return clean_up_transcript(h.app, 8, "slow words"); }, 0);
  EXPECT_EQ(cleaned, "slow words");
  EXPECT_EQ(h.dev_log(),
            (std::vector<std::string>{
                "[Style] Running cleanup timeout=2000ms requested_model=(function default) "
                "category=Other level=Light style=Formal app=Notepad translateTo=(none)",
                "[Style] Cleanup timed out after 2000ms; using assembled text.",
                "[Style] Cloud cleanup unavailable; using assembled text."}));
  EXPECT_EQ(Json::parse(bodies().at(0))["context"]["timeoutMs"], 2000);

  h.shell.clear_emitted();
  Result<std::string> translated =
      run_until_timeout([&] { return translate_transcript(h.app, 9, "slow words", "ja"); }, 1);
  EXPECT_EQ(outcome(translated), kTranslationFailed);
  EXPECT_EQ(h.dev_log(), (std::vector<std::string>{
                             "[Style] Running cleanup timeout=2000ms requested_model=(function "
                             "default) category=Other level=Light style=Formal app=Notepad "
                             "translateTo=ja",
                             "[Style] Cleanup timed out after 2000ms; using assembled text."}));
}

}  // namespace
}  // namespace sondrel::dictation_style
