// The local model servers and the chat client against the stand-in runtime, started for real
// through the built application's supervisor mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "base/base64.hpp"
#include "offline/local_chat.hpp"
#include "offline/local_servers.hpp"
#include "offline_fixture.hpp"
#include "stand_in_server.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::offline::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using json = nlohmann::json;
using sondrel::testing::process_alive;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;

class LocalModelServer : public ::testing::Test {
 protected:
  // Starts a server for `script` as servers[index]; false when it did not start.
  ::testing::AssertionResult start(json script, size_t* record = nullptr,
                                   std::optional<fs::path> projector = std::nullopt) {
    size_t n = runtime.models;
    fs::path model = runtime.model(std::move(script));
    if (record) *record = n;
    Result<std::unique_ptr<ModelServer>> server =
        spawn_model_server(engine, runtime.dir, model, projector);
    if (!server) return ::testing::AssertionFailure() << server.error().message;
    engine.lock_state()->servers.push_back(std::move(*server));
    return ::testing::AssertionSuccess();
  }

  Result<void> wait_healthy(size_t index) {
    return run_task(fixture.runtime,
                    wait_for_model_server(engine, index, engine.engine_generation.load()));
  }

  void set_phase(std::string phase) {
    auto state = engine.lock_state();
    state->phase = std::move(phase);
  }

  Result<json> chat(ServerRole role, const json& body) {
    Result<LocalEndpoint> endpoint = local_server_for(engine, role, kChatCompletionsPath);
    if (!endpoint) return make_error(endpoint.error());
    return run_task(fixture.runtime, post_chat_completion(engine, *endpoint, body));
  }

  static json hello() {
    return {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  }

  StandInRuntime runtime;
  SondrelSpawner spawner;
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{.spawner = &spawner, .random_u64 = {}, .timings = short_timings()}};
  Engine& engine = *fixture.engine;
};

TEST_F(LocalModelServer, TheStandInStartsOnlyWithTheRuntimeFolderOnTheLibraryPath) {
  platform::LinuxProcessSpawner linux;
  auto alone = linux.spawn({.program = (runtime.dir / "llama-server").string()});
  ASSERT_TRUE(alone);
  EXPECT_EQ((*alone)->wait(), 127) << "the loader cannot find the runtime's library";

  ASSERT_TRUE(start({}));
  EXPECT_TRUE(wait_healthy(0));
}

TEST_F(LocalModelServer, TheRuntimeGetsItsArgumentsWholeAndTheKeyOnlyInItsEnvironment) {
  for (std::optional<fs::path> projector :
       std::vector<std::optional<fs::path>>{std::nullopt, fs::path("/m/projector file.gguf")}) {
    size_t n = 0;
    ASSERT_TRUE(start({}, &n, projector));
    ASSERT_TRUE(wait_healthy(n));
    uint32_t pid;
    uint16_t port;
    std::string key;
    {
      auto state = engine.lock_state();
      pid = state->servers[n]->pid();
      port = state->servers[n]->port();
      key = state->servers[n]->api_key();
    }
    json record = runtime.record(n);
    std::vector<std::string> expected = {
        "--offline",
        "--no-webui",
        "--cache-ram",
        "0",
        "--host",
        "127.0.0.1",
        "--port",
        std::to_string(port),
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
        (runtime.folder.path / ("model " + std::to_string(n) + ".gguf")).string()};
    if (projector) {
      expected.push_back("--mmproj");
      expected.push_back(projector->string());
    }
    EXPECT_EQ(record["args"].get<std::vector<std::string>>(), expected);
    std::vector<std::string> env_keys = record["env_keys"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(env_keys.begin(), env_keys.end(), "LLAMA_API_KEY"), env_keys.end());

    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(proc_text(pid, "cmdline").find(key), std::string::npos);
    EXPECT_NE(proc_text(pid, "environ").find("LLAMA_API_KEY=" + key), std::string::npos);
    EXPECT_NE(proc_text(pid, "environ").find("LD_LIBRARY_PATH=" + runtime.dir.string()),
              std::string::npos);
    // The supervisor's command line carries none either.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = proc_text(static_cast<uint32_t>(std::stoul(name)), "cmdline");
      EXPECT_EQ(cmdline.find(key), std::string::npos) << name << ": " << cmdline;
    }
  }
  auto state = engine.lock_state();
  EXPECT_NE(state->servers[0]->port(), state->servers[1]->port());
  EXPECT_NE(state->servers[0]->api_key(), state->servers[1]->api_key());
}

TEST_F(LocalModelServer, WaitsForHealthAndReportsWhyItStopped) {
  struct Case {
    const char* name;
    json script;
    std::string error;  // empty: healthy
  };
  const std::vector<Case> cases = {
      {"answers at once", json::object(), ""},
      {"slow start", {{"load_ms", 400}}, ""},
      {"never healthy", {{"never_healthy", true}}, std::string(kRuntimeTookTooLong)},
      {"another key", {{"key", "0123"}}, std::string(kRuntimeTookTooLong)},
      {"exit code during start-up",
       {{"load_ms", 5000}, {"exit", {{"after_ms", 300}, {"code", 3}}}},
       runtime_exited_message(3)},
      {"signal during start-up",
       {{"load_ms", 5000}, {"exit", {{"after_ms", 300}, {"signal", 9}}}},
       runtime_exited_message(128 + 9)},
  };
  for (const Case& c : cases) {
    size_t record = 0;
    ASSERT_TRUE(start(c.script, &record)) << c.name;
    // The wait's few seconds start once the stand-in runs (it writes its record first), as its
    // own load and exit timers do: on a loaded machine the sanitized program can take longer
    // than that to start.
    ASSERT_TRUE(wait_until([&] { return fs::exists(runtime.record_path(record)); }, 60s)) << c.name;
    size_t index = engine.lock_state()->servers.size() - 1;
    Result<void> healthy = wait_healthy(index);
    if (c.error.empty()) {
      EXPECT_TRUE(healthy) << c.name << ": " << healthy.error().message;
    } else {
      ASSERT_FALSE(healthy) << c.name;
      EXPECT_EQ(healthy.error().message, c.error) << c.name;
    }
  }
  std::vector<json> requests = runtime.record(3)["requests"];
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["target"], "/health");
  EXPECT_EQ(requests[0]["headers"]["Authorization"],
            "Bearer " + engine.lock_state()->servers[3]->api_key());

  size_t count = engine.lock_state()->servers.size();
  Result<void> gone = wait_healthy(count);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, kRuntimeStopped);

  uint64_t old = engine.engine_generation.fetch_add(1);
  Result<void> moved = run_task(fixture.runtime, wait_for_model_server(engine, 0, old));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, kCancelled);
}

TEST_F(LocalModelServer, TurnsEveryChatFailureIntoItsMessage) {
  const std::string could_not_read = "Could not read the local model's response: ";
  struct Case {
    const char* name;
    const char* phase;
    json reply;
    std::string result;  // a content, or a message; a message ending in ": " is a prefix
  };
  const std::vector<Case> cases = {
      {"answer", "ready", {{"content", "hello"}}, "hello"},
      {"slow in ready",
       "ready",
       {{"delay_ms", 1500}, {"content", "late"}},
       "The local model did not respond within 1 seconds. The first warmup can take longer on "
       "this computer. Close other demanding apps and retry setup."},
      {"slow in checking", "checking", {{"delay_ms", 1500}, {"content", "late"}}, "late"},
      {"body trickled past the time-out",
       "ready",
       {{"trickle_ms", 400}},
       "The local model did not respond within 1 seconds. The first warmup can take longer on "
       "this computer. Close other demanding apps and retry setup."},
      {"503",
       "ready",
       {{"status", 503}},
       "The local model returned an error (HTTP 503). Retry setup; if this continues, try "
       "another quality option."},
      {"500 with a non-JSON body",
       "ready",
       {{"status", 500}, {"raw_body", "oops"}},
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try "
       "another quality option."},
      {"not JSON", "ready", {{"raw_body", "<html>"}}, could_not_read},
      {"dropped mid-body", "ready", {{"drop", "mid_body"}}, could_not_read},
      {"dropped before the head", "ready", {{"drop", "before_head"}}, could_not_read},
  };
  json replies = json::array();
  for (const Case& c : cases) replies.push_back(c.reply);
  ASSERT_TRUE(start({{"replies", replies}}));
  ASSERT_TRUE(wait_healthy(0));
  uint16_t port = engine.lock_state()->servers[0]->port();

  for (const Case& c : cases) {
    set_phase(c.phase);
    Result<json> reply = chat(ServerRole::kSpeech, hello());
    if (c.result.ends_with(": ")) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().message.rfind(c.result, 0), 0u)
          << c.name << ": " << reply.error().message;
      EXPECT_GT(reply.error().message.size(), c.result.size()) << c.name;
      EXPECT_EQ(reply.error().message.find(std::to_string(port)), std::string::npos)
          << c.name << ": no address in " << reply.error().message;
    } else if (c.result.starts_with("The local model")) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().message, c.result) << c.name;
    } else {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
      EXPECT_EQ((*reply)["choices"][0]["message"]["content"], c.result) << c.name;
    }
    EXPECT_EQ(engine.local_requests_in_flight.load(), 0u) << c.name;
  }
}

TEST_F(LocalModelServer, TheBlockingFormGivesTheClientsOwnTextsAndAFlatTimeOut) {
  ASSERT_TRUE(start({{"replies", json::array({{{"status", 503}},
                                              {{"delay_ms", 1500}},
                                              {{"raw_body", "nope"}},
                                              {{"content", "fine"}}})}}));
  ASSERT_TRUE(wait_healthy(0));
  set_phase("checking");
  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kSpeech, kChatCompletionsPath);
  ASSERT_TRUE(endpoint);
  const std::string url = endpoint->url;

  Result<json> status = post_chat_completion_blocking(engine, *endpoint, hello());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "HTTP status 503 for url (" + url + ")");

  auto started = std::chrono::steady_clock::now();
  Result<json> slow = post_chat_completion_blocking(engine, *endpoint, hello());
  ASSERT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms) << "not the 3 s of checking";
  EXPECT_EQ(slow.error().message.rfind("error sending request for url (" + url + "): ", 0), 0u)
      << slow.error().message;
  EXPECT_EQ(slow.error().code, ErrorCode::timed_out);
  std::this_thread::sleep_for(600ms);  // the slot frees once the slow reply has gone

  Result<json> garbled = post_chat_completion_blocking(engine, *endpoint, hello());
  ASSERT_FALSE(garbled);
  EXPECT_EQ(
      garbled.error().message.rfind("error decoding response body for url (" + url + "): ", 0), 0u)
      << garbled.error().message;

  Result<json> fine = post_chat_completion_blocking(engine, *endpoint, hello());
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ((*fine)["choices"][0]["message"]["content"], "fine");
}

TEST_F(LocalModelServer, NothingListeningIsAConnectionFailureAndProxiesAreNotUsed) {
  ASSERT_TRUE(start({}));
  ASSERT_TRUE(wait_healthy(0));
  set_phase("ready");
  uint16_t port = engine.lock_state()->servers[0]->port();
  // Every proxy variable points at a port where nothing listens; a client that used one fails.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, "http://127.0.0.1:9", 1);
  }
  Result<json> direct = chat(ServerRole::kSpeech, hello());
  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kSpeech, kChatCompletionsPath);
  ASSERT_TRUE(endpoint);
  Result<json> direct_blocking = post_chat_completion_blocking(engine, *endpoint, hello());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_TRUE(direct) << direct.error().message;
  EXPECT_TRUE(direct_blocking) << direct_blocking.error().message;

  shutdown_local_servers(engine);
  LocalEndpoint stopped{.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions",
                        .api_key = "k",
                        .request = {}};
  Result<json> refused = run_task(fixture.runtime, post_chat_completion(engine, stopped, hello()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      "Could not connect to the local model. It may have stopped. Retry setup to restart it.");
  Result<json> refused_blocking = post_chat_completion_blocking(engine, stopped, hello());
  ASSERT_FALSE(refused_blocking);
  EXPECT_EQ(refused_blocking.error().message.rfind(
                "error sending request for url (" + stopped.url + "): ", 0),
            0u)
      << refused_blocking.error().message;
}

TEST_F(LocalModelServer, TheAudioBodiesArriveAsBuilt) {
  size_t n = 0;
  ASSERT_TRUE(start({}, &n));
  ASSERT_TRUE(wait_healthy(0));
  set_phase("ready");
  std::string wav =
      "RIFF\x24\0\0\0WAVEfmt "s + std::string(1000, '\x7f') + std::string("\0\x01\xfe", 3);
  ASSERT_TRUE(chat(ServerRole::kSpeech, build_audio_request(wav, "Transcribe this.")));
  ASSERT_TRUE(chat(ServerRole::kSpeech, build_system_audio_request(wav, "Hints: Sondrel")));

  std::vector<json> requests = runtime.record(n)["requests"];
  std::vector<json> bodies;
  for (const json& r : requests) {
    if (r["target"] != "/v1/chat/completions") continue;
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["headers"]["Authorization"],
              "Bearer " + engine.lock_state()->servers[0]->api_key());
    EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
    bodies.push_back(json::parse(r["body"].get<std::string>()));
  }
  ASSERT_EQ(bodies.size(), 2u);
  auto audio_of = [](const json& part) {
    EXPECT_EQ(part["type"], "input_audio");
    EXPECT_EQ(part["input_audio"]["format"], "wav");
    return base64_decode(part["input_audio"]["data"].get<std::string>(), Base64Alphabet::kStandard,
                         Base64Padding::kPadded);
  };

  const json& user = bodies[0];
  EXPECT_EQ(user.size(), 6u) << user.dump();
  ASSERT_EQ(user["messages"].size(), 1u);
  EXPECT_EQ(user["messages"][0]["role"], "user");
  const json& content = user["messages"][0]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(audio_of(content[0]), wav);
  EXPECT_EQ(content[1], json({{"type", "text"}, {"text", "Transcribe this."}}));
  EXPECT_TRUE(user["temperature"].is_number_integer());
  EXPECT_EQ(user["temperature"], 0);
  EXPECT_EQ(user["max_tokens"], 2048);
  EXPECT_EQ(user["stream"], false);
  EXPECT_EQ(user["cache_prompt"], true);
  EXPECT_EQ(user["chat_template_kwargs"], json({{"enable_thinking", false}}));

  const json& system = bodies[1];
  EXPECT_EQ(system.size(), 4u) << system.dump();
  ASSERT_EQ(system["messages"].size(), 2u);
  EXPECT_EQ(system["messages"][0], json({{"role", "system"}, {"content", "Hints: Sondrel"}}));
  EXPECT_EQ(system["messages"][1]["role"], "user");
  ASSERT_EQ(system["messages"][1]["content"].size(), 1u);
  EXPECT_EQ(audio_of(system["messages"][1]["content"][0]), wav);
  EXPECT_TRUE(system["temperature"].is_number_integer());
  EXPECT_EQ(system["max_tokens"], 2048);
  EXPECT_EQ(system["stream"], false);
  EXPECT_FALSE(system.contains("cache_prompt"));
  EXPECT_FALSE(system.contains("chat_template_kwargs"));
}

TEST_F(LocalModelServer, TwoServersRunAndEndApart) {
  ASSERT_TRUE(start({{"replies", json::array({{{"content", "speech"}}})}}));
  ASSERT_TRUE(start({{"replies", json::array({{{"content", "text"}}})}}));
  ASSERT_TRUE(wait_healthy(0));
  ASSERT_TRUE(wait_healthy(1));
  {
    auto state = engine.lock_state();
    state->phase = "ready";
    state->pack = "enhanced-polished";
  }
  Result<json> speech = chat(ServerRole::kSpeech, hello());
  Result<json> text = chat(ServerRole::kText, hello());
  ASSERT_TRUE(speech && text);
  EXPECT_EQ((*speech)["choices"][0]["message"]["content"], "speech");
  EXPECT_EQ((*text)["choices"][0]["message"]["content"], "text");

  uint32_t first_pid, second_pid;
  std::unique_ptr<ModelServer> first;
  {
    auto state = engine.lock_state();
    first_pid = state->servers[0]->pid();
    second_pid = state->servers[1]->pid();
    first = std::move(state->servers[0]);
  }
  first.reset();
  EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<pid_t>(first_pid)); }, 10s));
  EXPECT_TRUE(process_alive(static_cast<pid_t>(second_pid)));
  Result<json> still = chat(ServerRole::kText, hello());
  EXPECT_TRUE(still) << still.error().message;

  shutdown_local_servers(engine);
  EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<pid_t>(second_pid)); }, 10s));
  EXPECT_TRUE(engine.lock_state()->servers.empty());
}

// However the application ends, its model servers go with it: the system closes the lifelines.
TEST_F(LocalModelServer, AProcessKilledOutrightLeavesNoModelServerBehind) {
  using sondrel::testing::Subprocess;
  Subprocess starter =
      Subprocess::start({SONDREL_SERVER_STARTER_EXE, SONDREL_EXE, runtime.dir.string(),
                         runtime.model({}).string(), runtime.model({}).string()});
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> line = starter.read_stdout_line(60s);
    ASSERT_TRUE(line) << starter.stderr_text();
    pids.push_back(std::stoi(*line));
    EXPECT_TRUE(process_alive(pids.back()));
  }
  starter.kill(SIGKILL);
  EXPECT_EQ(starter.wait(10s), 128 + SIGKILL);
  for (pid_t pid : pids) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 10s)) << pid;
  }
}

}  // namespace
}  // namespace sondrel::offline::testing
