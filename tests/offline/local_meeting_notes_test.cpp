// Meeting AI's use of the local engine: making it ready (on a manual clock, or through a real
// setup of the stand-ins) and the notes request against the stand-in text server.
#include "offline/local_meeting_notes.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "offline/engine_status.hpp"
#include "offline/local_servers.hpp"
#include "offline/offline_commands.hpp"
#include "offline/offline_setup.hpp"
#include "offline_fixture.hpp"
#include "setup_rig.hpp"
#include "stand_in_server.hpp"
#include "support/run_task.hpp"

namespace sondrel::offline::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using sondrel::testing::run_task;

class LocalMeetingChat : public ::testing::Test {
 protected:
  // Owner "user-1" signed in, with the phase, the selected and the installed option.
  void set(std::string phase, std::optional<std::string> pack,
           std::optional<std::string> installed) {
    fixture.own(std::move(phase), false);
    auto state = engine.lock_state();
    state->pack = std::move(pack);
    state->installed = std::move(installed);
  }
  std::future<Result<void>> start(bool needs_text_model) {
    return fixture.runtime.spawn_future(
        local_meeting_chat(engine, *fixture.shell, needs_text_model));
  }
  static bool done(std::future<Result<void>>& f) {
    return f.wait_for(2s) == std::future_status::ready;
  }

  ManualClock clock;
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{.spawner = nullptr, .random_u64 = {}, .timings = {}, .clock = &clock}};
  Engine& engine = *fixture.engine;
};

TEST_F(LocalMeetingChat, AnswersAtOnceWhenNoStartIsPossibleOrNeeded) {
  struct Case {
    const char* name;
    std::string phase;
    std::optional<std::string> pack;
    std::optional<std::string> installed;
    bool needs_text_model;
    std::optional<std::string> signed_in = "user-1";
    std::string_view error = {};  // empty: success
  };
  const std::vector<Case> cases = {
      {"ready with a writing option", "ready", "enhanced-polished", std::nullopt, true},
      {"ready with the direct option", "ready", "essential-natural", std::nullopt, true},
      {"ready with Quick, no writing needed", "ready", "essential-quick", std::nullopt, false},
      {"ready with Quick, writing needed", "ready", "essential-quick", "enhanced-polished", true,
       "user-1", kLocalAiNotSetUpForSummaries},
      {"loading Clear, writing needed", "loading", "essential-clear", "enhanced-polished", true,
       "user-1", kLocalAiNotSetUpForSummaries},
      {"off with Quick installed", "off", "enhanced-polished", "essential-quick", true, "user-1",
       kLocalAiNotSetUpForSummaries},
      {"off with nothing installed", "off", "enhanced-polished", std::nullopt, false, "user-1",
       kLocalAiNotSetUp},
      {"failed with nothing installed", "failed", "enhanced-polished", std::nullopt, true, "user-1",
       kLocalAiNotSetUpForSummaries},
      {"an unknown option installed", "off", std::nullopt, "nonesuch", false, "user-1",
       kLocalAiNotSetUp},
      {"another account", "ready", "enhanced-polished", std::nullopt, true, "user-2",
       kSignInToUseMeetings},
      {"signed out", "ready", "enhanced-polished", std::nullopt, true, std::nullopt,
       kSignInToUseMeetings},
  };
  // Nothing here may start the engine or wait for its operation lock: a start or a stop would
  // hang behind this guard.
  AsyncMutex::Guard held = run_task(fixture.runtime, engine.engine_op_lock.lock());
  for (const Case& c : cases) {
    set(c.phase, c.pack, c.installed);
    fixture.host.sign_in(c.signed_in);
    std::future<Result<void>> f = start(c.needs_text_model);
    ASSERT_TRUE(done(f)) << c.name;
    Result<void> result = f.get();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.error) << c.name;
    }
    EXPECT_EQ(engine.lock_state()->phase, c.phase) << c.name;
  }
  fixture.engine->lock_state()->owner.reset();
  fixture.host.sign_in("user-1");
  std::future<Result<void>> unowned = start(false);
  ASSERT_TRUE(done(unowned));
  Result<void> result = unowned.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kSignInToUseMeetings);
  EXPECT_EQ(engine.engine_generation.load(), 0u) << "nothing was stopped or started";
  EXPECT_TRUE(fixture.status_events().empty());
}

TEST_F(LocalMeetingChat, AStartRefusedWhileADictationRecordsIsTheResult) {
  set("off", "essential-quick", "enhanced-polished");
  fixture.host.dictation.recording = true;
  std::future<Result<void>> f = start(true);
  ASSERT_TRUE(done(f));
  Result<void> result = f.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kFinishDictatingFirst);
  EXPECT_EQ(engine.lock_state()->phase, "off");
}

// A start already under way is only waited for, a check every 250 ms, until "ready", "off" or
// "failed".
TEST_F(LocalMeetingChat, WaitsForAStartUnderWayWithoutStartingAgain) {
  struct Case {
    std::string running;  // the phase the other start is in
    std::string outcome;  // the phase it reaches
    std::string_view error;
  };
  for (const Case& c : std::vector<Case>{{"loading", "ready", ""},
                                         {"checking", "failed", kLocalAiCouldNotStart},
                                         {"downloading", "off", kLocalAiCouldNotStart},
                                         {"verifying", "ready", ""},
                                         {"installing", "ready", ""}}) {
    set(c.running, "enhanced-polished", std::nullopt);
    std::future<Result<void>> f = start(true);
    // A few checks while it runs.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(clock.wait_for_sleepers(1)) << c.running;
      ASSERT_EQ(f.wait_for(0s), std::future_status::timeout) << c.running;
      clock.advance(250ms);
    }
    ASSERT_TRUE(clock.wait_for_sleepers(1)) << c.running;
    engine.lock_state()->phase = c.outcome;
    clock.advance(250ms);
    ASSERT_TRUE(done(f)) << c.running << ": seen at the next check";
    Result<void> result = f.get();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.running << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.running;
      EXPECT_EQ(result.error().message, c.error) << c.running;
    }
  }
  EXPECT_EQ(engine.engine_generation.load(), 0u) << "no second start";
  EXPECT_TRUE(fixture.status_events().empty());
}

TEST_F(LocalMeetingChat, GivesUpAfter2400ChecksOver600Seconds) {
  set("checking", "enhanced-polished", std::nullopt);
  std::future<Result<void>> f = start(true);
  for (int i = 0; i < 2399; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1)) << i;
    clock.advance(250ms);
  }
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "still waiting at 599.75 s";
  clock.advance(250ms);
  ASSERT_TRUE(done(f));
  Result<void> result = f.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kLocalAiTookTooLong);
}

// Starts through the mode's own start with the real setup of the stand-ins.
TEST(LocalMeetingChatStart, StartsTheInstalledOptionForMeetingsOrWakesItFromStandby) {
  SetupRig rig;
  ASSERT_TRUE(rig.run("t-clean", true));
  Engine& engine = *rig.engine;
  engine.lock_state()->dictation = false;
  auto server_pids = [&engine] {
    std::vector<uint32_t> pids;
    for (const auto& s : engine.lock_state()->servers) pids.push_back(s->pid());
    return pids;
  };

  // Standby with the option still loaded: the start's fast path, no new setup.
  engine.lock_state()->phase = "standby";
  const std::vector<uint32_t> loaded = server_pids();
  const uint64_t generation = engine.engine_generation.load();
  Result<void> woken =
      run_task(rig.runtime, local_meeting_chat(engine, *rig.shell, true), std::chrono::seconds(60));
  ASSERT_TRUE(woken) << woken.error().message;
  EXPECT_EQ(engine.lock_state()->phase, "ready");
  EXPECT_EQ(server_pids(), loaded);
  EXPECT_EQ(engine.engine_generation.load(), generation);
  EXPECT_FALSE(engine.lock_state()->dictation) << "local dictation stays off";

  // Off with the option installed: a new setup, waited for until it is ready.
  ASSERT_TRUE(run_task(rig.runtime, stop_local_engine(engine, *rig.shell)));
  {
    auto state = engine.lock_state();
    ASSERT_EQ(state->phase, "off");
    ASSERT_EQ(state->installed, "t-clean");
    state->pack = "t-plain";  // what was selected before does not matter once the engine is off
  }
  Result<void> started =
      run_task(rig.runtime, local_meeting_chat(engine, *rig.shell, true), std::chrono::seconds(60));
  ASSERT_TRUE(started) << started.error().message;
  {
    auto state = engine.lock_state();
    EXPECT_EQ(state->phase, "ready");
    EXPECT_EQ(state->pack, "t-clean");
    EXPECT_FALSE(state->dictation) << "local dictation stays off";
    EXPECT_EQ(state->servers.size(), 2u);
  }
  EXPECT_GT(engine.engine_generation.load(), generation);
  EXPECT_NE(server_pids(), loaded);
}

class LocalMeetingNotes : public ::testing::Test {
 protected:
  static LocalModelTimings timings() {
    LocalModelTimings t = short_timings();
    t.meeting_notes_timeout = 2500ms;
    return t;
  }

  StandInRuntime stand_in;
  SondrelSpawner spawner;
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{.spawner = &spawner, .random_u64 = {}, .timings = timings()}};
  Engine& engine = *fixture.engine;
};

TEST_F(LocalMeetingNotes, SendsTheCallersMessagesAndReadsTheAnswerText) {
  const json messages = json::array({{{"role", "system"}, {"content", "Write notes."}},
                                     {{"role", "user"}, {"content", "Part 1 of 2: hello"}}});
  const json schema = {{"type", "object"},
                       {"properties", {{"title", {{"type", "string"}}}}},
                       {"required", json::array({"title"})}};
  struct Case {
    const char* name;
    std::optional<json> reply;  // none: no request reaches the server
    std::string result;         // the answer, or the start of the error
    bool ok = false;
    std::optional<json> schema = std::nullopt;
    uint32_t max_tokens = 800;
    std::string pack = "enhanced-polished";
    std::string phase = "ready";
  };
  const std::vector<Case> cases = {
      {"notes with a schema", json{{"content", "\n {\"title\":\"Plans\"} \n"}},
       R"({"title":"Plans"})", true, schema, 3000},
      {"a question without a schema", json{{"content", "It was Tuesday."}}, "It was Tuesday.",
       true},
      {"cut by the limit", json{{"finish_reason", "length"}, {"content", "It was"}},
       std::string(kMeetingOutOfRoom)},
      {"no finish reason", json{{"finish_reason", nullptr}, {"content", "It was"}},
       std::string(kMeetingOutOfRoom)},
      {"reasoning first", json{{"content", "<think>hmm</think>It was Tuesday."}},
       std::string(kMeetingEmptyResult)},
      {"blank", json{{"content", " \n "}}, std::string(kMeetingEmptyResult)},
      {"content not a string", json{{"content", nullptr}}, std::string(kMeetingEmptyResult)},
      {"error status", json{{"status", 500}},
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try "
       "another quality option."},
      {"not JSON", json{{"raw_body", "{no"}}, "Could not read the local model's response: "},
      {"too slow", json{{"delay_ms", 4000}, {"content", "late"}},
       "The local model did not respond within 240 seconds."},
      {"Quick", std::nullopt, std::string(kDictationOnly), false, std::nullopt, 800,
       "essential-quick"},
      {"engine off", std::nullopt, std::string(kVantorIsOff), false, std::nullopt, 800,
       "enhanced-polished", "off"},
  };
  json replies = json::array();
  for (const Case& c : cases) {
    if (c.reply) replies.push_back(*c.reply);
  }
  make_ready(fixture, "enhanced-polished");
  FakeServers speech;  // never asked
  engine.lock_state()->servers.push_back(speech.start(4242));
  size_t record = 0;
  ASSERT_TRUE(start_stand_in(fixture.runtime, engine, stand_in, {{"replies", replies}}, &record));

  std::vector<const Case*> sent;
  for (const Case& c : cases) {
    {
      auto state = engine.lock_state();
      state->pack = c.pack;
      state->phase = c.phase;
    }
    if (c.reply) sent.push_back(&c);
    Result<std::string> answer = run_task(
        fixture.runtime, request_local_meeting_notes(engine, messages, c.schema, c.max_tokens));
    ASSERT_EQ(answer.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*answer, c.result) << c.name;
    } else {
      EXPECT_TRUE(answer.error().message.starts_with(c.result))
          << c.name << ": " << answer.error().message;
    }
    EXPECT_EQ(engine.local_requests_in_flight.load(), 0u) << c.name;
  }

  std::vector<json> bodies = chat_bodies(stand_in, record);
  ASSERT_EQ(bodies.size(), sent.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    const json& body = bodies[i];
    const Case& c = *sent[i];
    EXPECT_EQ(body["messages"], messages) << c.name;
    EXPECT_TRUE(body["temperature"].is_number_float()) << c.name;
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2) << c.name;
    EXPECT_EQ(body["max_tokens"], c.max_tokens) << c.name;
    EXPECT_EQ(body["cache_prompt"], true) << c.name;
    EXPECT_EQ(body["chat_template_kwargs"], json({{"enable_thinking", false}})) << c.name;
    EXPECT_FALSE(body.contains("stream")) << c.name;
    if (c.schema) {
      EXPECT_EQ(body.size(), 6u) << body.dump();
      EXPECT_EQ(body["response_format"],
                json({{"type", "json_schema"}, {"json_schema", {{"schema", *c.schema}}}}));
    } else {
      EXPECT_EQ(body.size(), 5u) << body.dump();
      EXPECT_FALSE(body.contains("response_format")) << c.name;
    }
  }
}

TEST_F(LocalMeetingNotes, AnAbandonedRequestGivesItsCountBack) {
  make_ready(fixture, "enhanced-polished");
  FakeServers speech;
  engine.lock_state()->servers.push_back(speech.start(4242));
  ASSERT_TRUE(start_stand_in(fixture.runtime, engine, stand_in,
                             {{"replies", json::array({{{"delay_ms", 2000}}})}}));
  std::stop_source abandon;
  std::future<Result<std::string>> f = fixture.runtime.spawn_future(
      request_local_meeting_notes(engine, json::array({{{"role", "user"}, {"content", "hi"}}}),
                                  std::nullopt, 800, abandon.get_token()));
  ASSERT_TRUE(sondrel::testing::wait_until(
      [&] { return engine.local_requests_in_flight.load() == 1; }, 5s));
  abandon.request_stop();
  ASSERT_EQ(f.wait_for(1500ms), std::future_status::ready) << "given up before the reply";
  EXPECT_FALSE(f.get());
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);
}

}  // namespace
}  // namespace sondrel::offline::testing
