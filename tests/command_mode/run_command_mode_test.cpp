#include "command_mode/run_command_mode.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/subprocess.hpp"

// run_command_mode over a fake exchange on a manual clock: the body it sends, the lines it
// logs, what it makes of each reply, and how the deadline and a stop request end a wait.
namespace sondrel::command_mode::run_command_mode_test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The command service as the exchange sees it: records each body and answers with `reply`
// after `round_trip` of manual time, or never (until stopped) when `reply` is none.
struct FakeService {
  explicit FakeService(ManualClock& clock) : clock(clock) {}

  ManualClock& clock;
  std::mutex mutex;
  std::vector<std::string> bodies;  // guarded by mutex
  bool stopped = false;             // guarded by mutex
  std::optional<Result<Json>> reply = Json{{"action", "answer"}};
  Clock::Duration round_trip = 25ms;

  static Task<Result<Json>> answer(std::shared_ptr<FakeService> self, std::string body,
                                   std::stop_token stop) {
    {
      std::lock_guard lock(self->mutex);
      self->bodies.push_back(std::move(body));
    }
    if (self->reply) {
      self->clock.advance(self->round_trip);
      co_return *self->reply;
    }
    try {
      co_await self->clock.sleep_for(24h, stop);
    } catch (const boost::system::system_error&) {
      std::lock_guard lock(self->mutex);
      self->stopped = true;
    }
    co_return make_error("never answered");
  }
};

// Members are declared so that the runtime ends before the service, the shell and the clock go.
struct Harness {
  ManualClock clock;
  platform::fake::FakeTimeZone time_zone;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>(clock);
  int lookups = 0;
  std::vector<std::string> lines;
  Runtime runtime;
  CommandApp app{
      .runtime = runtime,
      .clock = clock,
      .shell = shell,
      .time_zone = &time_zone,
      .post =
          [service = service](std::string body, std::stop_token stop) {
            return FakeService::answer(service, std::move(body), std::move(stop));
          },
      .lookup_location = [this]() -> Result<weather_data::IpLocation> {
        ++lookups;
        return weather_data::IpLocation{"Paris, France", 48.8566, 2.3522};
      },
      .dev_log = [this](std::string line) { lines.push_back(std::move(line)); },
  };

  std::vector<std::string> bodies() {
    std::lock_guard lock(service->mutex);
    return service->bodies;
  }
  // Whether the request given up on sees its stop: it winds down on the runtime's thread after
  // the wait has returned, so this waits (in real time) for it.
  bool request_winds_down() {
    return sondrel::testing::wait_until(
        [this] {
          std::lock_guard lock(service->mutex);
          return service->stopped;
        },
        10s);
  }
  std::future<Result<CommandReply>> start(CommandInput input, std::stop_token abandon = {}) {
    return std::async(std::launch::async, [this, input = std::move(input), abandon] {
      return run_command_mode(app, input, abandon);
    });
  }
};

// A reply written out for comparison.
std::string describe(const Result<CommandReply>& reply) {
  if (!reply) return "error: " + reply.error().message;
  if (const Answer* answer = std::get_if<Answer>(&*reply)) {
    return "answer text=" + Json(answer->text).dump() +
           " source=" + (answer->source_url ? *answer->source_url : "none") +
           " citations=" + std::to_string(answer->citations.size()) +
           " cards=" + std::to_string(answer->cards.size());
  }
  const Paste& paste = std::get<Paste>(*reply);
  return "paste plain=" + Json(paste.prepared.plain).dump() +
         " rich=" + (paste.prepared.document ? "yes" : "no") +
         " markdown=" + Json(paste.markdown).dump();
}

const std::string kContextLine =
    R"([CommandMode] Context: date=2025-01-01T01:00:00+01:00 tz=Europe/Berlin target_app=)";

TEST(RunCommandMode, SendsTheBodyBuiltFromTheSettingsAndLogsEachStep) {
  Harness h;
  h.shell.settings_store()->set("userProfile",
                                {{"email", "ada@example.com"}, {"address", "1 Main St"}});
  h.shell.settings_store()->set("commandFinanceProvider", "multiProvider");
  const std::string selection = "Thanks for the update.";
  Result<CommandReply> reply =
      run_command_mode(h.app, {selection, "make it friendlier near me", "Slack", false, {}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;

  ASSERT_EQ(h.bodies().size(), 1u);
  const Json body = Json::parse(h.bodies()[0]);
  const Json& context = body["context"];
  EXPECT_EQ(body["selection"], selection);
  EXPECT_EQ(body["kind"], "compose");
  EXPECT_EQ(body["priorTurns"], Json::array());
  EXPECT_EQ(context["appName"], "Slack");
  EXPECT_EQ(context["financeProvider"], "multiProvider");
  EXPECT_EQ(context["surface"], "desktop.command_mode");
  EXPECT_TRUE(context["contextHeader"].get<std::string>().starts_with(
      "Current date/time: 2025-01-01T01:00:00+01:00 (Europe/Berlin)."));
  ASSERT_TRUE(context["profileMessage"].is_string());
  ASSERT_TRUE(context["locationContextMessage"].is_string());
  // The profile's address stands in for a lookup.
  EXPECT_EQ(h.lookups, 0);

  const auto length = [&](const char* key) {
    return std::to_string(context[key].get<std::string>().size());
  };
  EXPECT_EQ(h.lines, (std::vector<std::string>{
                         "[CommandMode] Injected user profile context (" +
                             length("profileMessage") + " chars)",
                         "[CommandMode] Injected location context (" +
                             length("locationContextMessage") + " chars, source=profile)",
                         kContextLine + "\"Slack\"",
                         "[CommandMode] Route decision: rewrite-or-answer (selection present) "
                         "(selected=22 chars, instruction=\"make it friendlier near me\")",
                         "[CommandMode] -> command selected=22 chars instruction=26 chars "
                         "prior_turns=0",
                         "[CommandMode] <- command_mode_chat OK in 25ms (edge_latency=25ms "
                         "model=unknown)",
                         "[CommandMode] Parsed action: answer (0 chars, source_url=null, "
                         "citations=0, cards=0) -> bubble",
                     }));
}

TEST(RunCommandMode, LogsLengthsInBytesAndAPreviewOf120Characters) {
  Harness h;
  std::string instruction;
  for (int i = 0; i < 130; ++i) instruction += "é";  // two bytes each
  ASSERT_TRUE(run_command_mode(h.app, {"", instruction, "App \"X\"", false, {}}).has_value());
  std::string preview;
  for (int i = 0; i < 120; ++i) preview += "é";
  ASSERT_EQ(h.lines.size(), 5u);
  EXPECT_EQ(h.lines[0], kContextLine + R"("App \"X\"")");
  EXPECT_EQ(h.lines[1],
            "[CommandMode] Route decision: compose-or-answer (no selection) "
            "(selected=0 chars, instruction=\"" +
                preview + "\")");
  EXPECT_EQ(h.lines[2],
            "[CommandMode] -> command selected=0 chars instruction=260 chars "
            "prior_turns=0");
}

TEST(RunCommandMode, AFollowUpSendsItsTurnsAndNeverPastes) {
  Harness h;
  h.service->reply = Json{{"action", "paste"},
                          {"payload", {{"markdown", "Sure — **done**."}}},
                          {"cards", Json::array({{{"type", "speed_test"}}})}};
  const std::vector<ConversationTurn> turns = {{"user", "hi"}, {"assistant", "hello"}};
  Result<CommandReply> reply = run_command_mode(h.app, {"", "and now?", "FollowUp", true, turns});
  EXPECT_EQ(describe(reply), R"(answer text="Sure — **done**." source=none citations=0 cards=0)");
  const Json body = Json::parse(h.bodies().at(0));
  EXPECT_EQ(body["kind"], "followUp");
  EXPECT_EQ(body["context"]["surface"], "desktop.follow_up");
  EXPECT_EQ(body["priorTurns"], Json::parse(R"([{"role":"user","text":"hi"},
                                                {"role":"assistant","text":"hello"}])"));
  ASSERT_EQ(h.lines.size(), 6u);
  EXPECT_EQ(h.lines[2],
            "[CommandMode] -> command selected=0 chars instruction=8 chars "
            "prior_turns=2");
  EXPECT_EQ(h.lines[4], "[CommandMode] FollowUp: coerced paste action to answer (18 chars)");
  EXPECT_EQ(h.lines[5],
            "[CommandMode] Parsed action: answer (18 chars, source_url=null, "
            "citations=0, cards=0) -> bubble");
}

TEST(RunCommandMode, ReadsEachReplyIntoItsOutcomeAndLogLines) {
  struct Case {
    std::string name;
    std::string app;
    Result<Json> reply;
    std::string outcome;
    std::vector<std::string> last_lines;  // after the "-> command" line
  };
  const Json citation = {{"url", "https://a.example"}, {"title", "A"}};
  const std::vector<Case> cases = {
      {"an answer with its source, citations, model and latency",
       "Slack",
       Json{{"action", "answer"},
            {"model", "m-1"},
            {"latency_ms", 12},
            {"citations", Json::array({citation})},
            {"payload", {{"text", "Hi"}, {"source_url", "https://s.example"}}}},
       R"(answer text="Hi" source=https://s.example citations=1 cards=0)",
       {"[CommandMode] <- command_mode_chat OK in 25ms (edge_latency=12ms model=m-1)",
        "[CommandMode] Parsed action: answer (2 chars, source_url=\"https://s.example\", "
        "citations=1, cards=0) -> bubble"}},
      {"a fractional latency and an empty source fall back",
       "Slack",
       Json{{"action", "answer"}, {"latency_ms", 12.5}, {"text", "Hi"}, {"source_url", ""}},
       R"(answer text="Hi" source=none citations=0 cards=0)",
       {"[CommandMode] <- command_mode_chat OK in 25ms (edge_latency=25ms model=unknown)",
        "[CommandMode] Parsed action: answer (2 chars, source_url=null, citations=0, cards=0) "
        "-> bubble"}},
      {"a paste into a terminal is plain text",
       "Windows Terminal",
       Json{{"action", "paste"}, {"payload", {{"markdown", "Hello there."}}}},
       R"(paste plain="Hello there." rich=no markdown="Hello there.")",
       {"[CommandMode] <- command_mode_chat OK in 25ms (edge_latency=25ms model=unknown)",
        "[CommandMode] Parsed action: paste (plain=12 chars, rich=false) -> paste pipeline"}},
      {"a paste elsewhere is the document",
       "Notes",
       Json{{"action", "paste"}, {"markdown", "Hello there."}},
       R"(paste plain="" rich=yes markdown="Hello there.")",
       {"[CommandMode] <- command_mode_chat OK in 25ms (edge_latency=25ms model=unknown)",
        "[CommandMode] Parsed action: paste (plain=12 chars, rich=true) -> paste pipeline"}},
      {"a paste of spaces is nothing",
       "Notes",
       Json{{"action", "paste"}, {"markdown", "   "}},
       R"(paste plain="" rich=no markdown="   ")",
       {"[CommandMode] <- command_mode_chat OK in 25ms (edge_latency=25ms model=unknown)",
        "[CommandMode] Parsed action: paste (plain=0 chars, rich=false) -> paste pipeline"}},
      {"an action in capitals is refused",
       "Slack",
       Json{{"action", "Answer"}, {"text", "Hi"}},
       "error: command_mode_chat returned an invalid action envelope",
       {}},
      {"a reply that is not an object is refused",
       "Slack",
       Json("answer"),
       "error: command_mode_chat returned an invalid action envelope",
       {}},
      {"the gate's text follows the prefix",
       "Slack",
       make_error("signed_out"),
       "error: command_mode_chat failed: signed_out",
       {}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.service->reply = c.reply;
    Result<CommandReply> reply = run_command_mode(h.app, {"", "do it", c.app, false, {}});
    EXPECT_EQ(describe(reply), c.outcome) << c.name;
    ASSERT_GE(h.lines.size(), 3u) << c.name;
    EXPECT_EQ(std::vector<std::string>(h.lines.begin() + 3, h.lines.end()), c.last_lines) << c.name;
  }
}

TEST(RunCommandMode, AnEmptyInstructionIsSentWithoutLocationOrWeather) {
  Harness h;
  h.shell.settings_store()->set("userProfile", {{"address", "1 Main St"}});
  ASSERT_TRUE(run_command_mode(h.app, {"", "", "Slack", false, {}}).has_value());
  const Json body = Json::parse(h.bodies().at(0));
  EXPECT_EQ(body["instruction"], "");
  // The address text goes with every request that is not about the weather; no search location
  // without a wish for one.
  EXPECT_NE(body["context"]["locationContextMessage"].get<std::string>().find("1 Main St"),
            std::string::npos);
  EXPECT_TRUE(body["context"]["searchLocation"].is_null());
  // Not a weather request, so the address stays in the profile text.
  EXPECT_NE(body["context"]["profileMessage"].get<std::string>().find("1 Main St"),
            std::string::npos);
  EXPECT_EQ(h.lookups, 0);
}

TEST(RunCommandMode, AWeatherRequestLooksTheLocationUp) {
  Harness h;
  h.shell.settings_store()->set("userProfile", {{"address", "1 Main St"}});
  ASSERT_TRUE(run_command_mode(h.app, {"", "Will it rain today?", "Slack", false, {}}));
  EXPECT_EQ(h.lookups, 1);
  const Json body = Json::parse(h.bodies().at(0));
  EXPECT_EQ(body["context"]["searchLocation"],
            Json::parse(R"({"city":"Paris, France","timezone":"Europe/Berlin",
                            "type":"approximate"})"));
  // The address is left out of a weather request's profile text, and the log still names the
  // profile as the source, since it has an address.
  EXPECT_EQ(body["context"]["profileMessage"].get<std::string>().find("1 Main St"),
            std::string::npos);
  EXPECT_NE(body["context"]["locationContextMessage"].get<std::string>().find("Paris, France"),
            std::string::npos);
  EXPECT_NE(h.lines.at(1).find("source=profile"), std::string::npos) << h.lines.at(1);
}

TEST(RunCommandMode, GivesUpAtTheDeadline) {
  struct Case {
    std::optional<Clock::Duration> deadline;  // none: the default
    Clock::Duration expected;
  };
  for (const Case& c : {Case{std::nullopt, 60s}, Case{250ms, 250ms}}) {
    Harness h;
    h.service->reply.reset();
    if (c.deadline) h.app.request_deadline = *c.deadline;
    std::future<Result<CommandReply>> waiting = h.start({"", "do it", "Slack", false, {}});
    ASSERT_TRUE(h.clock.wait_for_sleepers(2));  // the service and the deadline
    h.clock.advance(c.expected - 1ms);
    ASSERT_TRUE(h.clock.wait_for_sleepers(2));
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    h.clock.advance(1ms);
    Result<CommandReply> reply = waiting.get();
    EXPECT_EQ(describe(reply), "error: command_mode_chat failed: timed out");
    EXPECT_EQ(reply.error().code, ErrorCode::timed_out);
    ASSERT_TRUE(h.clock.wait_for_sleepers(0));
    EXPECT_TRUE(h.request_winds_down());
    EXPECT_EQ(h.lines.size(), 3u);  // nothing after "-> command"
  }
}

TEST(RunCommandMode, AStopRequestAbandonsTheWaitAtOnce) {
  Harness h;
  h.service->reply.reset();
  std::stop_source abandon;
  std::future<Result<CommandReply>> waiting =
      h.start({"", "do it", "Slack", false, {}}, abandon.get_token());
  ASSERT_TRUE(h.clock.wait_for_sleepers(2));
  abandon.request_stop();
  Result<CommandReply> reply = waiting.get();  // no time has to pass
  EXPECT_EQ(describe(reply), "error: command_mode_chat failed: cancelled");
  EXPECT_EQ(reply.error().code, ErrorCode::cancelled);
  ASSERT_TRUE(h.clock.wait_for_sleepers(0));
  EXPECT_TRUE(h.request_winds_down());
}

TEST(RunCommandMode, AStopRequestedBeforehandSendsNothingBack) {
  Harness h;
  std::stop_source abandon;
  abandon.request_stop();
  h.service->reply.reset();
  Result<CommandReply> reply =
      run_command_mode(h.app, {"", "x", "Slack", false, {}}, abandon.get_token());
  EXPECT_EQ(describe(reply), "error: command_mode_chat failed: cancelled");
}

}  // namespace
}  // namespace sondrel::command_mode::run_command_mode_test
