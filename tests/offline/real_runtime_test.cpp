// The real local model runtime, llama.cpp's llama-server as scripts/setup builds it, on a tiny
// model with random weights, started for real through the built application's supervisor mode.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "offline/local_chat.hpp"
#include "offline/local_servers.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "offline/runtime_archive.hpp"
#include "offline_fixture.hpp"
#include "setup_rig.hpp"
#include "stand_in_server.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::offline::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using sondrel::testing::process_alive;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;

// A runtime folder (with a space in its path) whose "llama-server" runs the real one with two
// options added, so that the requests stay as the application sends them. Random weights seldom
// end a reply, which would then run to the end of the context: a reply without a length of its
// own stops at 16 tokens. And one thread: the default of one per core, each waiting on the others
// at every step, takes half a second a token beside the other tests; one takes a millisecond. The
// server's log goes to a file that a failing test prints.
struct LlamaRuntime {
  LlamaRuntime() {
    fs::create_directories(dir);
    fs::path program = dir / "llama-server";
    std::ofstream(program) << "#!/bin/sh\nexec '" << SONDREL_LLAMA_SERVER_EXE
                           << "' \"$@\" --threads 1 --n-predict 16 >>'" << log.string()
                           << "' 2>&1\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }

  std::string log_text() const { return "llama-server's log:\n" + read_file(log); }

  TempFolder folder;
  fs::path dir = folder.path / "runtime folder";
  fs::path log = folder.path / "llama-server.log";
};

// The server loads its model in well under a second, longer on a machine busy with other tests;
// a reply of 16 tokens takes milliseconds.
LocalModelTimings real_runtime_timings() {
  return {.health_tries = 150,
          .health_timeout = 500ms,
          .health_pause = 100ms,
          .chat_timeout = 10s,
          .checking_chat_timeout = 10s,
          .blocking_chat_timeout = 10s};
}

// The live processes working in `dir`: the supervisors and the servers they started. A zombie's
// working folder cannot be read, so it does not count.
std::vector<pid_t> processes_working_in(const fs::path& dir) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "cwd", ec) == dir) found.push_back(std::stoi(name));
  }
  return found;
}

class RealLlamaServer : public ::testing::Test {
 protected:
  // Starts a server on `model` as the next of the engine's servers and waits until it is healthy.
  Result<void> start(const fs::path& model) {
    return start_model_server(fixture.runtime, engine, runtime.dir, model);
  }

  Result<json> chat(ServerRole role, const json& body) {
    Result<LocalEndpoint> endpoint = local_server_for(engine, role, kChatCompletionsPath);
    if (!endpoint) return make_error(endpoint.error());
    return run_task(fixture.runtime, post_chat_completion(engine, *endpoint, body));
  }

  LlamaRuntime runtime;
  SondrelSpawner spawner;
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{.spawner = &spawner, .random_u64 = {}, .timings = real_runtime_timings()}};
  Engine& engine = *fixture.engine;
};

TEST_F(RealLlamaServer, TwoServersOnOneRuntimeAnswerAndShutDownWithNothingLeft) {
  for (int i = 0; i < 2; ++i) {
    Result<void> healthy = start(SONDREL_TINY_LLAMA_MODEL);
    ASSERT_TRUE(healthy) << i << ": " << healthy.error().message << "\n" << runtime.log_text();
  }
  std::vector<pid_t> pids;
  {
    auto state = engine.lock_state();
    state->phase = "ready";
    state->pack = "enhanced-polished";
    for (const auto& server : state->servers) pids.push_back(static_cast<pid_t>(server->pid()));
  }
  // The pid the supervisor reported is the real program's: the wrapper replaced itself.
  for (pid_t pid : pids) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
              fs::canonical(SONDREL_LLAMA_SERVER_EXE))
        << pid;
  }

  const json hello = {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  for (ServerRole role : {ServerRole::kSpeech, ServerRole::kText}) {
    Result<json> reply = chat(role, hello);
    ASSERT_TRUE(reply) << static_cast<int>(role) << ": " << reply.error().message << "\n"
                       << runtime.log_text();
    const json message = reply->value("/choices/0/message"_json_pointer, json());
    EXPECT_EQ(message.value("role", ""), "assistant") << reply->dump();
    EXPECT_TRUE(message.contains("content") && message["content"].is_string()) << reply->dump();
  }
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);

  shutdown_local_servers(engine);
  EXPECT_TRUE(engine.lock_state()->servers.empty());
  for (pid_t pid : pids) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 10s)) << pid;
  }
  EXPECT_EQ(processes_working_in(runtime.dir), std::vector<pid_t>{});
}

TEST_F(RealLlamaServer, AModelItCannotLoadEndsItDuringStartUp) {
  const std::string model = read_file(SONDREL_TINY_LLAMA_MODEL);
  ASSERT_FALSE(model.empty());
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"not a model", std::string(4096, 'x')},
      {"cut short", model.substr(0, model.size() / 2)},
  };
  for (const Case& c : cases) {
    fs::path path = runtime.folder.path / (std::string(c.name) + ".gguf");
    if (c.contents) std::ofstream(path, std::ios::binary) << *c.contents;
    Result<void> healthy = start(path);
    ASSERT_FALSE(healthy) << c.name;
    EXPECT_EQ(healthy.error().message, runtime_exited_message(1)) << c.name << "\n"
                                                                  << runtime.log_text();
  }
  EXPECT_EQ(processes_working_in(runtime.dir), std::vector<pid_t>{});
}

// The real runtime as a setup brings it: the mirror peer serves a test catalog whose runtime
// archive holds the wrapper as "llama-server" and whose two model files are the tiny model. Each
// file is downloaded and verified, the archive unpacked into "runtime", and the text server
// started from there under the supervisor and asked for an answer. A whole setup cannot end
// "ready" on it: random weights neither hear "country" in the speech sample nor write 30 words on
// cue, and the app's own cleanup body asks for up to 2048 tokens, which random weights seldom end
// early. So the request is a short chat of the wrapper's 16 tokens.
TEST(RealLlamaServerSetup, ItsArchiveDownloadsVerifiesUnpacksStartsAndAnswers) {
  LlamaRuntime wrapper;
  const std::string model = read_file(SONDREL_TINY_LLAMA_MODEL);
  ASSERT_FALSE(model.empty());
  SetupRig rig({.speech = model,
                .cleanup = model,
                .runtime_program = wrapper.dir / "llama-server",
                .timings = real_runtime_timings()});
  rig.select("t-clean", true);
  Engine& engine = *rig.engine;
  const uint64_t generation = engine.engine_generation.load();
  Result<std::vector<FileSpec>> files = rig.catalog->load_model_manifest("t-clean");
  ASSERT_TRUE(files) << files.error().message;
  const fs::path models = rig.models_dir;
  fs::create_directories(models);

  uint64_t done_before = 0;
  for (const FileSpec& file : *files) {
    Result<void> fetched = run_task(
        rig.runtime,
        download_verified_file(engine, *rig.shell, generation, models, file, done_before), 60s);
    ASSERT_TRUE(fetched) << file.id << ": " << fetched.error().message;
    EXPECT_EQ(read_file(verified_marker_path(models / file.id)), file.sha256) << file.id;
    done_before += file.bytes;
    if (file.archive) {
      Result<void> installed =
          install_runtime_archive(models / file.id, models / runtime_folder_for(file.id),
                                  *file.archive, engine.engine_generation, generation);
      ASSERT_TRUE(installed) << installed.error().message;
    }
  }
  EXPECT_EQ(read_file(models / "cleanup-t"), model);
  std::vector<std::string> served = rig.served();
  std::sort(served.begin(), served.end());
  std::vector<std::string> each_once;
  for (const auto& [id, file, archive] : rig.entries) each_once.push_back(rig.mirror_path(file));
  std::sort(each_once.begin(), each_once.end());
  EXPECT_EQ(served, each_once);

  const fs::path runtime_dir = models / kRuntimeFolderName;
  Result<void> healthy = start_model_server(rig.runtime, engine, runtime_dir, models / "cleanup-t");
  ASSERT_TRUE(healthy) << healthy.error().message << "\n" << wrapper.log_text();
  pid_t pid = 0;
  {
    auto state = engine.lock_state();
    state->phase = "ready";
    pid = static_cast<pid_t>(state->servers.at(0)->pid());
  }
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            fs::canonical(SONDREL_LLAMA_SERVER_EXE));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), runtime_dir)
      << "started from the unpacked runtime";

  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kSpeech, kChatCompletionsPath);
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  const json hello = {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  Result<json> reply = run_task(rig.runtime, post_chat_completion(engine, *endpoint, hello));
  ASSERT_TRUE(reply) << reply.error().message << "\n" << wrapper.log_text();
  const json message = reply->value("/choices/0/message"_json_pointer, json());
  EXPECT_EQ(message.value("role", ""), "assistant") << reply->dump();
  EXPECT_TRUE(message.contains("content") && message["content"].is_string()) << reply->dump();

  shutdown_local_servers(engine);
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 10s)) << pid;
  EXPECT_EQ(processes_working_in(runtime_dir), std::vector<pid_t>{});
}

}  // namespace
}  // namespace sondrel::offline::testing
