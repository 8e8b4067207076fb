// The local model servers with the stand-in runtime, through the built application's supervisor:
// from spawn to the first healthy answer, and one chat round trip carrying a 30-second recording
// (16 kHz mono, 16-bit) beside the curl program posting the same body to the same server. The
// ratio of the two round trips is printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/runtime.hpp"
#include "offline/engine.hpp"
#include "offline/local_chat.hpp"
#include "offline/local_servers.hpp"
#include "support/sondrel_spawner.hpp"
#include "timed_runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sondrel;
using namespace sondrel::offline;

using sondrel::testing::SondrelSpawner;

// A runtime folder with the stand-in, its library and a model file with an empty script.
struct Setting {
  Setting() {
    char pattern[] = "/tmp/sondrel-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    runtime_dir = folder / "runtime";
    fs::create_directories(runtime_dir);
    fs::copy_file(SONDREL_MODEL_SERVER_EXE, runtime_dir / "llama-server");
    fs::path library = fs::path(SONDREL_MODEL_RUNTIME_LIB).filename();
    fs::copy_file(SONDREL_MODEL_RUNTIME_LIB, runtime_dir / library);
    fs::create_symlink(library, runtime_dir / SONDREL_MODEL_RUNTIME_SONAME);
    model = folder / "model.gguf";
    std::ofstream(model) << "{}";
    EngineOptions options;
    options.runtime = &runtime;
    options.spawner = &spawner;
    engine = std::make_unique<Engine>(std::move(options));
    engine->lock_state()->phase = "ready";
  }
  ~Setting() {
    shutdown_local_servers(*engine);
    engine.reset();
    fs::remove_all(folder);
  }

  bool start_server() {
    Result<std::unique_ptr<ModelServer>> server =
        spawn_model_server(*engine, runtime_dir, model, std::nullopt);
    if (!server) return false;
    size_t index;
    {
      auto state = engine->lock_state();
      index = state->servers.size();
      state->servers.push_back(std::move(*server));
    }
    auto healthy = runtime.spawn_future(
        wait_for_model_server(*engine, index, engine->engine_generation.load()));
    return healthy.get().has_value();
  }

  Runtime runtime;
  SondrelSpawner spawner;
  fs::path folder, runtime_dir, model;
  std::unique_ptr<Engine> engine;
};

Setting& setting() {
  static Setting s;
  return s;
}

std::string thirty_second_wav() {
  const uint32_t rate = 16000, samples = rate * 30, data_bytes = samples * 2;
  std::string wav = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    wav.push_back(static_cast<char>(v));
    wav.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + data_bytes);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  wav += "data";
  u32(data_bytes);
  std::mt19937 noise(7);
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(noise() % 2000));
  return wav;
}

void BM_SpawnToHealthy(benchmark::State& state) {
  Setting& s = setting();
  for (auto _ : state) {
    if (!s.start_server()) state.SkipWithError("the server did not become healthy");
    state.PauseTiming();
    std::vector<std::unique_ptr<ModelServer>> servers;
    {
      auto locked = s.engine->lock_state();
      servers = std::move(locked->servers);
      locked->servers.clear();
    }
    servers.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpawnToHealthy)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// One server for the round trips, started on first use.
struct ChatServer {
  ChatServer() {
    ok = setting().start_server();
    body = build_audio_request(thirty_second_wav(), "Transcribe the recording.");
    body_file = setting().folder / "body.json";
    std::ofstream(body_file) << body.dump();
  }
  bool ok = false;
  nlohmann::json body;
  fs::path body_file;
};

ChatServer& chat_server() {
  static ChatServer c;
  return c;
}

void BM_ChatRoundTrip30s(benchmark::State& state) {
  ChatServer& c = chat_server();
  if (!c.ok) return state.SkipWithError("no server");
  Engine& engine = *setting().engine;
  for (auto _ : state) {
    Result<LocalEndpoint> endpoint =
        local_server_for(engine, ServerRole::kSpeech, kChatCompletionsPath);
    if (!endpoint) return state.SkipWithError(endpoint.error().message.c_str());
    auto reply = setting().runtime.spawn_future(post_chat_completion(engine, *endpoint, c.body));
    if (!reply.get()) return state.SkipWithError("the request failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.body.dump().size()));
}
BENCHMARK(BM_ChatRoundTrip30s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlRoundTrip30s(benchmark::State& state) {
  ChatServer& c = chat_server();
  if (!c.ok) return state.SkipWithError("no server");
  Result<LocalEndpoint> endpoint =
      local_server_for(*setting().engine, ServerRole::kSpeech, kChatCompletionsPath);
  if (!endpoint) return state.SkipWithError(endpoint.error().message.c_str());
  std::string command = "curl -sf --noproxy '*' -o /dev/null -H 'Authorization: Bearer " +
                        endpoint->api_key +
                        "' -H 'Content-Type: application/json' --data-binary @'" +
                        c.body_file.string() + "' '" + endpoint->url + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlRoundTrip30s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double client = reporter.time("BM_ChatRoundTrip30s/real_time");
  double curl = reporter.time("BM_CurlRoundTrip30s/real_time");
  if (client > 0 && curl > 0) {
    std::printf("chat round trip of a 30 s recording: client / curl = %.2f\n", client / curl);
  }
  benchmark::Shutdown();
  return 0;
}
