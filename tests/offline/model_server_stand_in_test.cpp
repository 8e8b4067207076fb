// The stand-in model server's scripted replies that other tests lean on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "offline/local_chat.hpp"
#include "offline/local_cleanup.hpp"
#include "offline/local_servers.hpp"
#include "offline_fixture.hpp"
#include "stand_in_server.hpp"
#include "support/run_task.hpp"

namespace sondrel::offline::testing {
namespace {

using json = nlohmann::json;
using sondrel::testing::run_task;

// The echo reply gives back the dictation of a real cleanup request, with its fixed change.
TEST(ModelServerStandIn, EchoesTheDictationBetweenTheCleanupMarkers) {
  StandInRuntime stand_in;
  SondrelSpawner spawner;
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{.spawner = &spawner, .random_u64 = {}, .timings = short_timings()}};
  Engine& engine = *fixture.engine;
  fixture.catalog = test_catalog(&fixture.system);
  make_ready(fixture, "enhanced-polished");
  FakeServers speech;
  engine.lock_state()->servers.push_back(speech.start(4242));
  ASSERT_TRUE(start_stand_in(fixture.runtime, engine, stand_in,
                             {{"replies", json::array({{{"echo_dictation", true}}})}}));

  const json reference = {{"appName", "Sondrel"}};
  struct Case {
    std::string dictation;
    std::string cleaned;
  };
  for (const Case& c : std::vector<Case>{{"um hello there", "Um hello there."},
                                         {"Done!", "Done!"},
                                         {"is it 5?", "Is it 5?"},
                                         {"two\nlines", "Two\nlines."}}) {
    Result<std::string> cleaned =
        run_task(fixture.runtime, request_local_cleanup(engine, c.dictation, reference));
    ASSERT_TRUE(cleaned) << c.dictation << ": " << cleaned.error().message;
    EXPECT_EQ(*cleaned, c.cleaned);
  }

  // Without the markers there is nothing to echo.
  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kText, kChatCompletionsPath);
  ASSERT_TRUE(endpoint);
  Result<json> reply = run_task(
      fixture.runtime,
      post_chat_completion(engine, *endpoint,
                           {{"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}}));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["choices"][0]["message"]["content"], "");
}

}  // namespace
}  // namespace sondrel::offline::testing
