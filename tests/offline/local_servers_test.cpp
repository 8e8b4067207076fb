#include "offline/local_servers.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "offline_fixture.hpp"
#include "platform/fake/fake_process_spawner.hpp"
#include "support/subprocess.hpp"

namespace sondrel::offline::testing {
namespace {

using platform::StdioMode;
using platform::fake::FakeProcessScript;
using platform::fake::FakeProcessSpawner;

constexpr const char* kOwnPath = "/opt/sondrel/sondrel";

struct FakeSpawnFixture {
  FakeSpawnFixture() { spawner.set_own_executable_path(std::string(kOwnPath)); }
  FakeProcessSpawner spawner;
};

class SpawnModelServer : public ::testing::Test {
 protected:
  FakeSpawnFixture fake;
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{.spawner = &fake.spawner, .random_u64 = {}, .timings = {}}};
  Engine& engine = *fixture.engine;
};

TEST_F(SpawnModelServer, StartsTheSupervisorWithTheRuntimesCommandLineAndTheKeyInItsEnvironment) {
  struct Case {
    std::optional<std::filesystem::path> projector;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt}, {"/m/projector file.gguf"}}) {
    fake.spawner.script(kOwnPath, {.stdout_lines = {"4321"}, .exit_on_stdin_close = 0});
    Result<std::unique_ptr<ModelServer>> server =
        spawn_model_server(engine, "/models/my runtime", "/m/speech model.gguf", c.projector);
    ASSERT_TRUE(server) << server.error().message;
    EXPECT_EQ((*server)->pid(), 4321u);
    EXPECT_NE((*server)->port(), 0);
    EXPECT_TRUE(std::regex_match((*server)->api_key(), std::regex("[0-9a-f]{32}")));

    platform::SpawnRequest request = fake.spawner.requests().back();
    EXPECT_EQ(request.program, kOwnPath);
    std::vector<std::string> expected = {"--sondrel-model-supervisor",
                                         "/models/my runtime/llama-server",
                                         "--offline",
                                         "--no-webui",
                                         "--cache-ram",
                                         "0",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string((*server)->port()),
                                         "--ctx-size",
                                         "8192",
                                         "--parallel",
                                         "1",
                                         "--poll",
                                         "0",
                                         "--poll-batch",
                                         "0",
                                         "--jinja",
                                         "--chat-template-kwargs",
                                         "{\"enable_thinking\":false}",
                                         "--model",
                                         "/m/speech model.gguf"};
    if (c.projector) {
      expected.push_back("--mmproj");
      expected.push_back("/m/projector file.gguf");
    }
    EXPECT_EQ(request.args, expected);
    EXPECT_EQ(request.working_dir, "/models/my runtime");
    EXPECT_EQ(request.stdin_mode, StdioMode::kPipe);
    EXPECT_EQ(request.stdout_mode, StdioMode::kPipe);
    EXPECT_EQ(request.stderr_mode, StdioMode::kNull);
    ASSERT_EQ(request.extra_env.size(), 2u);
    EXPECT_EQ(request.extra_env[0],
              std::make_pair(std::string("LLAMA_API_KEY"), std::string((*server)->api_key())));
    EXPECT_EQ(request.extra_env[1].first, "LD_LIBRARY_PATH");
    EXPECT_EQ(request.extra_env[1].second.rfind("/models/my runtime", 0), 0u)
        << request.extra_env[1].second;
  }
}

TEST_F(SpawnModelServer, MakesEachHalfOfTheKeySixteenDigitsFromTheRandomSource) {
  std::vector<uint64_t> values = {0xff, 0x123456789abcdef0, 0, 0xffffffffffffffff};
  size_t next = 0;
  EngineFixture seeded{"linux-x86_64",
                       {.spawner = &fake.spawner,
                        .random_u64 = [&]() -> Result<uint64_t> { return values[next++]; },
                        .timings = {}}};
  EXPECT_EQ(make_api_key(*seeded.engine), "00000000000000ff123456789abcdef0");
  EXPECT_EQ(make_api_key(*seeded.engine), "0000000000000000ffffffffffffffff");

  EngineFixture failing{
      "linux-x86_64",
      {.spawner = &fake.spawner,
       .random_u64 = []() -> Result<uint64_t> { return make_error("Function not implemented"); },
       .timings = {}}};
  fake.spawner.script(kOwnPath, {.stdout_lines = {"1"}, .exit_on_stdin_close = 0});
  auto refused = spawn_model_server(*failing.engine, "/r", "/m", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Function not implemented");
  EXPECT_TRUE(fake.spawner.requests().empty()) << "nothing starts without a key";
}

TEST_F(SpawnModelServer, ReadsTheModelServersPidFromTheFirstLine) {
  struct Case {
    const char* name;
    FakeProcessScript script;
    std::optional<uint32_t> pid;  // none: "The local runtime could not start."
  };
  const std::vector<Case> cases = {
      {"blank and carriage return", {.stdout_lines = {" 1234\r"}, .exit_on_stdin_close = 0}, 1234},
      {"largest pid", {.stdout_lines = {"4294967295"}, .exit_on_stdin_close = 0}, 4294967295u},
      {"nothing, then the end", {.exit_code = 1}, std::nullopt},
      {"empty line", {.stdout_lines = {""}, .exit_on_stdin_close = 0}, std::nullopt},
      {"text",
       {.stdout_lines = {"llama-server: not found"}, .exit_on_stdin_close = 0},
       std::nullopt},
      {"too large", {.stdout_lines = {"4294967296"}, .exit_on_stdin_close = 0}, std::nullopt},
      {"negative", {.stdout_lines = {"-5"}, .exit_on_stdin_close = 0}, std::nullopt},
      {"two numbers", {.stdout_lines = {"12 34"}, .exit_on_stdin_close = 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    fake.spawner.script(kOwnPath, c.script);
    Result<std::unique_ptr<ModelServer>> server =
        spawn_model_server(engine, "/r", "/m.gguf", std::nullopt);
    auto supervisor = fake.spawner.processes().back();
    if (c.pid) {
      ASSERT_TRUE(server) << c.name << ": " << server.error().message;
      EXPECT_EQ((*server)->pid(), *c.pid) << c.name;
      EXPECT_FALSE(supervisor->stdin_closed()) << c.name;
      EXPECT_TRUE(supervisor->stdout_closed_by_reader()) << c.name;
    } else {
      ASSERT_FALSE(server) << c.name;
      EXPECT_EQ(server.error().message, kRuntimeCouldNotStart) << c.name;
      EXPECT_TRUE(supervisor->stdin_closed()) << c.name << ": the supervisor is dropped";
      EXPECT_TRUE(supervisor->exit_code().has_value()) << c.name;
    }
  }
}

TEST_F(SpawnModelServer, ReportsAFailedStartWithTheSystemsText) {
  fake.spawner.script(kOwnPath, {.spawn_error = "Permission denied"});
  auto refused = spawn_model_server(engine, "/r", "/m.gguf", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Could not start the local runtime: Permission denied");

  fake.spawner.set_own_executable_path(make_error("No such file or directory"));
  auto lost = spawn_model_server(engine, "/r", "/m.gguf", std::nullopt);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "No such file or directory");
}

TEST(RuntimeExitedMessage, ShowsTheExitCodeInDecimalOrHex) {
  struct Case {
    int code;
    const char* status;
  };
  for (const Case& c : std::vector<Case>{{3, "exit code: 3"},
                                         {128 + 9, "exit code: 137"},
                                         {static_cast<int>(0xC0000005), "exit code: 0xc0000005"}}) {
    EXPECT_EQ(runtime_exited_message(c.code),
              std::string("The local runtime exited during startup (") + c.status +
                  "). Retry setup to repair the runtime files.");
  }
}

class LocalServerFor : public ::testing::Test {
 protected:
  // `count` fake servers on ports 41000, 41001, ... in `phase` with `pack` selected.
  void set_up(std::string phase, std::optional<std::string> pack, size_t count) {
    auto state = fixture.engine->lock_state();
    state->phase = std::move(phase);
    state->pack = std::move(pack);
    state->servers.clear();
    for (size_t i = 0; i < count; ++i) {
      state->servers.push_back(std::make_unique<ModelServer>(
          nullptr, false, "key-" + std::to_string(i), 5000 + i, static_cast<uint16_t>(41000 + i)));
    }
  }

  FakeServers servers;
  EngineFixture fixture;
};

TEST_F(LocalServerFor, ChoosesTheServerByPipelineAndRole) {
  using Role = ServerRole;
  struct Case {
    std::optional<std::string> pack;
    size_t servers;
    Role role;
    std::string result;  // the port, or the message
  };
  const std::vector<Case> cases = {
      {"essential-quick", 1, Role::kSpeech, "41000"},
      {"essential-quick", 1, Role::kText, std::string(kDictationOnly)},
      {"essential-clear", 1, Role::kText, std::string(kDictationOnly)},
      {"essential-natural", 1, Role::kSpeech, "41000"},
      {"essential-natural", 1, Role::kText, "41000"},
      {"enhanced-polished", 2, Role::kSpeech, "41000"},
      {"enhanced-polished", 2, Role::kText, "41001"},
      {"enhanced-polished", 1, Role::kText, std::string(kVantorIsOff)},
      {std::nullopt, 2, Role::kText, "41001"},
      {std::nullopt, 1, Role::kText, std::string(kVantorIsOff)},
      {std::nullopt, 1, Role::kSpeech, "41000"},
      {"no-such-pack", 2, Role::kText, "41001"},
      {"essential-quick", 0, Role::kSpeech, std::string(kVantorIsOff)},
  };
  for (const char* phase : {"ready", "checking", "loading"}) {
    for (const Case& c : cases) {
      std::string label = std::string(phase) + " " + c.pack.value_or("(none)") + " " +
                          std::to_string(c.servers) + (c.role == Role::kText ? " text" : " speech");
      set_up(phase, c.pack, c.servers);
      Result<LocalEndpoint> endpoint =
          local_server_for(*fixture.engine, c.role, "/v1/chat/completions");
      if (c.result.size() == 5) {
        ASSERT_TRUE(endpoint) << label << ": " << endpoint.error().message;
        EXPECT_EQ(endpoint->url, "http://127.0.0.1:" + c.result + "/v1/chat/completions") << label;
        EXPECT_EQ(endpoint->api_key, c.result == "41000" ? "key-0" : "key-1") << label;
        EXPECT_EQ(fixture.engine->local_requests_in_flight.load(), 1u) << label;
        endpoint->request.release();
      } else {
        ASSERT_FALSE(endpoint) << label;
        EXPECT_EQ(endpoint.error().message, c.result) << label;
      }
      EXPECT_EQ(fixture.engine->local_requests_in_flight.load(), 0u) << label;
    }
  }
}

TEST_F(LocalServerFor, RefusesOutsideTheServingPhases) {
  for (const char* phase :
       {"off", "standby", "failed", "downloading", "verifying", "installing", ""}) {
    set_up(phase, "enhanced-polished", 2);
    for (ServerRole role : {ServerRole::kSpeech, ServerRole::kText}) {
      Result<LocalEndpoint> endpoint = local_server_for(*fixture.engine, role, "/health");
      ASSERT_FALSE(endpoint) << phase;
      EXPECT_EQ(endpoint.error().message, kVantorIsOff) << phase;
    }
    EXPECT_EQ(fixture.engine->local_requests_in_flight.load(), 0u) << phase;
  }
}

TEST_F(LocalServerFor, TheEndpointCarriesItsCountUntilItGoes) {
  set_up("ready", "enhanced-polished", 2);
  {
    Result<LocalEndpoint> speech = local_server_for(*fixture.engine, ServerRole::kSpeech, "/a");
    Result<LocalEndpoint> text = local_server_for(*fixture.engine, ServerRole::kText, "/b");
    ASSERT_TRUE(speech && text);
    EXPECT_EQ(fixture.engine->local_requests_in_flight.load(), 2u);
    LocalEndpoint moved = std::move(*speech);
    speech->request.release();  // the moved-from guard counts nothing
    EXPECT_EQ(fixture.engine->local_requests_in_flight.load(), 2u);
  }
  EXPECT_EQ(fixture.engine->local_requests_in_flight.load(), 0u);
}

TEST(ShutdownLocalServers, StopsEverythingOutsideTheLockAndEmitsNothing) {
  FakeServers servers;
  EngineFixture fixture;
  Engine& engine = *fixture.engine;
  fixture.own("ready");
  uint64_t generation = engine.engine_generation.load();
  auto setup_ended = std::make_shared<std::atomic<bool>>(false);
  RealClock clock;
  // The flag is set when the task lets go of its body, whether the abort came before the body
  // started or while it slept.
  AbortableTask setup =
      AbortableTask::spawn(fixture.runtime.executor(),
                           [&clock, mark = std::shared_ptr<void>(nullptr, [setup_ended](void*) {
                                      *setup_ended = true;
                                    })](std::stop_token stop) -> Task<void> {
                             co_await clock.sleep_for(std::chrono::hours(1), stop);
                           });
  {
    auto state = engine.lock_state();
    state->servers.push_back(servers.start(1));
    state->servers.push_back(servers.start(2));
    state->setup_task = std::move(setup);
    state->whisper = std::make_shared<WhisperModel>();
    state->memory_bytes = 123456;
  }
  shutdown_local_servers(engine);

  {
    auto state = engine.lock_state();
    EXPECT_EQ(state->phase, "off");
    EXPECT_TRUE(state->servers.empty());
    EXPECT_FALSE(state->setup_task);
    EXPECT_FALSE(state->whisper);
    EXPECT_EQ(state->memory_bytes, 0u);
  }
  EXPECT_EQ(engine.engine_generation.load(), generation + 1);
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(servers.supervisor(i)->stdin_closed()) << i;
  EXPECT_TRUE(
      sondrel::testing::wait_until([&] { return setup_ended->load(); }, std::chrono::seconds(10)))
      << "the setup task is cancelled";
  EXPECT_TRUE(fixture.status_events().empty());
  EXPECT_FALSE(ensure_current_generation(engine, generation));
  EXPECT_EQ(ensure_current_generation(engine, generation).error().message, "Cancelled");
  EXPECT_TRUE(ensure_current_generation(engine, generation + 1));

  shutdown_local_servers(engine);  // finds nothing
  EXPECT_EQ(engine.engine_generation.load(), generation + 2);
  EXPECT_EQ(engine.lock_state()->phase, "off");
}

TEST(MemorySnapshot, GivesTotalAndAvailableOrZeros) {
  EngineFixture fixture;
  EXPECT_EQ(memory_snapshot(*fixture.engine), std::make_pair(uint64_t{0}, uint64_t{0}));
  fixture.system.set_memory(platform::MemoryStatus{.total_bytes = uint64_t{16} << 30,
                                                   .available_bytes = uint64_t{5} << 30});
  EXPECT_EQ(memory_snapshot(*fixture.engine),
            std::make_pair(uint64_t{16} << 30, uint64_t{5} << 30));
}

}  // namespace
}  // namespace sondrel::offline::testing
