#pragma once

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "offline/local_servers.hpp"
#include "offline_fixture.hpp"
#include "platform/process_spawner.hpp"
#include "support/run_task.hpp"
#include "support/sondrel_spawner.hpp"
#include "support/subprocess.hpp"
#include "test_pack.hpp"

// The stand-in model server ("sondrel-model-server" installed as "llama-server") in a runtime
// folder of its own, started for real through the built application's supervisor mode.
namespace sondrel::offline::testing {

using namespace std::chrono_literals;
using json = nlohmann::json;

using sondrel::testing::SondrelSpawner;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// /proc/PID/cmdline or environ, NULs shown as blanks.
inline std::string proc_text(uint32_t pid, const char* name) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/" + name);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// A runtime folder (with a space in its path) holding the stand-in as "llama-server", its
// library and the library's link, and "model" files that script the stand-in.
struct StandInRuntime {
  StandInRuntime() {
    fs::create_directories(dir);
    fs::copy_file(SONDREL_MODEL_SERVER_EXE, dir / "llama-server");
    fs::path library = fs::path(SONDREL_MODEL_RUNTIME_LIB).filename();
    fs::copy_file(SONDREL_MODEL_RUNTIME_LIB, dir / library);
    fs::create_symlink(library, dir / SONDREL_MODEL_RUNTIME_SONAME);
  }

  // A model file with `script`, recording to the file record(n).
  fs::path model(json script) {
    size_t n = models++;
    script["record"] = record_path(n).string();
    fs::path path = folder.path / ("model " + std::to_string(n) + ".gguf");
    std::ofstream(path) << script.dump();
    return path;
  }
  fs::path record_path(size_t n) const {
    return folder.path / ("record-" + std::to_string(n) + ".json");
  }
  json record(size_t n) const { return json::parse(read_file(record_path(n))); }

  TempFolder folder;
  fs::path dir = folder.path / "runtime folder";
  size_t models = 0;
};

inline LocalModelTimings short_timings() {
  return {.health_tries = 40,  // the sanitized stand-in takes a second or two to start
          .health_timeout = 500ms,
          .health_pause = 100ms,
          .chat_timeout = 1000ms,
          .checking_chat_timeout = 3000ms,
          .blocking_chat_timeout = 1000ms};
}

// Starts the runtime in `dir` on `model` and appends it to the engine's servers; the error when
// it did not start or never became healthy.
inline Result<void> start_model_server(Runtime& runtime, Engine& engine, const fs::path& dir,
                                       const fs::path& model) {
  Result<std::unique_ptr<ModelServer>> server =
      spawn_model_server(engine, dir, model, std::nullopt);
  if (!server) return make_error(server.error());
  size_t index;
  {
    auto state = engine.lock_state();
    state->servers.push_back(std::move(*server));
    index = state->servers.size() - 1;
  }
  return sondrel::testing::run_task(
      runtime, wait_for_model_server(engine, index, engine.engine_generation.load()));
}

// Starts a stand-in for `script` the same way.
inline Result<void> start_stand_in(Runtime& runtime, Engine& engine, StandInRuntime& stand_in,
                                   json script, size_t* record = nullptr) {
  size_t n = stand_in.models;
  fs::path model = stand_in.model(std::move(script));
  if (record) *record = n;
  return start_model_server(runtime, engine, stand_in.dir, model);
}

// The chat-completion bodies a stand-in received, in order.
inline std::vector<json> chat_bodies(const StandInRuntime& stand_in, size_t record) {
  std::vector<json> bodies;
  const json recorded = stand_in.record(record);
  for (const json& r : recorded["requests"]) {
    if (r["target"] == "/v1/chat/completions")
      bodies.push_back(json::parse(r["body"].get<std::string>()));
  }
  return bodies;
}

}  // namespace sondrel::offline::testing

namespace sondrel::offline::testing {

// What the tiny whisper test model (tests/models/make_tiny_whisper.py) says, whatever it hears.
inline constexpr std::string_view kTinyWhisperWords = "what your country";

// The shipped pipelines plus a chunked one ("test-chunked"), a whisper one ("test-whisper") and
// a batch one that listens for 1 s ("test-short") over the shipped files.
inline std::string test_pipelines_text() {
  json pipelines = json::parse(compiled_in_pipelines_text());
  json& list = pipelines.is_array() ? pipelines : pipelines["pipelines"];
  json chunked = list[0];
  chunked["id"] = "test-chunked";
  chunked["name"] = "Chunked";
  chunked["kind"] = "chunked";
  list.push_back(chunked);
  json whisper = list[0];
  whisper["id"] = "test-whisper";
  whisper["name"] = "Whisper";
  whisper["kind"] = "whisper";
  whisper["projector"] = nullptr;
  list.push_back(whisper);
  json short_limit = list[0];
  short_limit["id"] = "test-short";
  short_limit["name"] = "Short";
  short_limit["maxSeconds"] = 1;
  list.push_back(short_limit);
  return pipelines.dump();
}

inline std::shared_ptr<const Catalog> test_catalog(platform::SystemInfo* memory) {
  std::vector<sondrel::testing::SampleFile> files = sondrel::testing::shipped_sample_files();
  Result<Catalog> catalog =
      Catalog::read(sondrel::testing::manifest_json(files), test_pipelines_text(), "linux-x86_64",
                    {.mirror = "http://127.0.0.1:1",
                     .model_hub = "http://127.0.0.1:2",
                     .runtime_releases = "http://127.0.0.1:3",
                     .raw_files = "http://127.0.0.1:4"},
                    memory);
  if (!catalog) std::abort();
  return std::make_shared<const Catalog>(std::move(*catalog));
}

// The engine as setup leaves it: owned by the signed-in "user-1", "ready", local dictation on and
// `pack` selected.
inline void make_ready(EngineFixture& fixture, std::string pack) {
  fixture.own("ready");
  fixture.engine->lock_state()->pack = std::move(pack);
}

}  // namespace sondrel::offline::testing
