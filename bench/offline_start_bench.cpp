// "offline_start" of the selected pack from "standby" back to "ready": the fast path, with the
// pack installed and its two servers alive, the owner check, the eligibility list, the marker
// read and the status event. Target: the engine's own work well under 1 ms.
//
// And the setup of an installed pack from "offline_start" to "ready": the memory check, both
// model servers (the stand-in runtime under the built application's supervisor) started and
// waited for, the warm-up, the speech check and the writing check. The waits the engine makes on
// purpose (the pause between two health requests) are counted apart from the rest.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "offline/catalog.hpp"
#include "offline/engine.hpp"
#include "offline/engine_host.hpp"
#include "offline/engine_status.hpp"
#include "offline/model_server.hpp"
#include "offline/offline_commands.hpp"
#include "offline/test_pack.hpp"
#include "platform/fake/fake_process_spawner.hpp"
#include "platform/fake/fake_system_info.hpp"
#include "platform/process_spawner.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/sondrel_spawner.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;

class SignedInHost final : public EngineHost {
 public:
  std::optional<std::string> current_account_user_id() override { return "user-1"; }
  NewestDictation newest_dictation() override { return {}; }
  void advance_reset_epoch() override {}
  void cancel_active_dictation() override {}
  void position_visualizer_window(shell::Shell&) override {}
};

std::pair<std::string, std::string> catalog_texts() {
  nlohmann::ordered_json manifest = nlohmann::ordered_json::array();
  for (const char* id : {"speech", "speed-sample", "standard-linux-x86_64", "text"}) {
    std::string digest = sha256_hex(id);
    manifest.push_back({{"id", id},
                        {"url", "{mirror}/v1/" + digest + "/" + id},
                        {"bytes", 1000},
                        {"sha256", digest}});
  }
  manifest[2]["archive"] = "tgz";
  nlohmann::ordered_json pipelines = nlohmann::ordered_json::array({{{"id", "option"},
                                                                     {"kind", "batch"},
                                                                     {"speech", "speech"},
                                                                     {"cleanup", "text"},
                                                                     {"minimumMemoryGiB", 8},
                                                                     {"availableMemoryGiB", 3},
                                                                     {"maxSeconds", 120}}});
  return {manifest.dump(), pipelines.dump()};
}

void BM_OfflineStartFromStandby(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path models = root / "vantor-v1";
  fs::create_directories(models);
  std::ofstream(models / "installed") << "option";

  platform::fake::FakeSystemInfo system;
  system.set_memory(platform::MemoryStatus{.total_bytes = uint64_t{32} << 30,
                                           .available_bytes = uint64_t{16} << 30});
  auto [manifest, pipelines] = catalog_texts();
  auto catalog = std::make_shared<const Catalog>(
      *Catalog::read(manifest, pipelines, "linux-x86_64", {}, &system));
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  SignedInHost host;
  Engine engine({.runtime = &runtime,
                 .host = &host,
                 .system = &system,
                 .catalog = [catalog] { return catalog; },
                 .models_dir = [models]() -> Result<fs::path> { return models; }});
  shell::fake::FakeShellBuilder builder;
  std::unique_ptr<shell::Shell> shell = std::move(*builder.build({}));
  platform::fake::FakeProcessSpawner spawner;
  spawner.script("supervisor", {.exit_on_stdin_close = 0});
  {
    auto s = engine.lock_state();
    s->owner = "user-1";
    s->pack = "option";
    s->keep_ready = true;
    for (int i = 0; i < 2; ++i) {
      platform::SpawnRequest request;
      request.program = "supervisor";
      request.stdin_mode = platform::StdioMode::kPipe;
      s->servers.push_back(std::make_unique<ModelServer>(
          std::move(*spawner.spawn(request)), true, std::string(32, 'a'), 1000 + i, 40000 + i));
    }
  }

  bool ready = true;
  for (auto _ : state) {
    engine.lock_state()->phase = "standby";
    Result<void> started =
        runtime.spawn_future(start_local_engine(engine, *shell, "option", false, std::nullopt))
            .get();
    ready = ready && started && engine.lock_state()->phase == "ready";
  }
  if (!ready) state.SkipWithError("the start did not take the fast path");
  engine.lock_state()->servers.clear();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_OfflineStartFromStandby)->Unit(benchmark::kMicrosecond);

// The machine's clock, adding up the time its coroutine sleeps take.
class CountingClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return real_.steady_now(); }
  SystemTime system_now() const override { return real_.system_now(); }
  bool block_until(SteadyTime deadline, std::stop_token stop = {}) override {
    return real_.block_until(deadline, std::move(stop));
  }
  std::atomic<int64_t> slept_ns{0};
  std::atomic<int64_t> sleeps{0};

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token stop) override {
    const SteadyTime start = real_.steady_now();
    co_await real_.sleep_until(deadline, std::move(stop));
    slept_ns += (real_.steady_now() - start).count();
    ++sleeps;
  }

 private:
  RealClock real_;
};

using sondrel::testing::SondrelSpawner;

void BM_InstalledPackSetupToReady(benchmark::State& state) {
  using namespace offline::testing;
  std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path sources = root / "sources";
  const fs::path models = root / "vantor-v1";
  fs::create_directories(sources);
  std::ofstream(sources / "speech-t.gguf") << answering("Ask not what your country can do for you");
  std::ofstream(sources / "cleanup-t.gguf") << answering(words(40));
  std::ofstream(sources / "jfk.wav", std::ios::binary) << tone_wav();
  // Installed as a setup leaves it: the files under their ids, the runtime unpacked, the marker.
  const fs::path runtime_dir = models / "runtime";
  fs::create_directories(runtime_dir);
  fs::copy_file(SONDREL_MODEL_SERVER_EXE, runtime_dir / "llama-server");
  fs::path library = fs::path(SONDREL_MODEL_RUNTIME_LIB).filename();
  fs::copy_file(SONDREL_MODEL_RUNTIME_LIB, runtime_dir / library);
  fs::create_symlink(library, runtime_dir / SONDREL_MODEL_RUNTIME_SONAME);
  std::ofstream(sources / "runtime.tar.gz") << "unpacked already";
  const std::vector<PackEntry> entries = pack_entries();
  for (const auto& [id, file, archive] : entries) fs::copy_file(sources / file, models / id);
  std::ofstream(models / "installed") << "t-clean";

  platform::fake::FakeSystemInfo system;
  system.set_memory(platform::MemoryStatus{.total_bytes = uint64_t{32} << 30,
                                           .available_bytes = uint64_t{16} << 30});
  auto catalog = std::make_shared<const Catalog>(*Catalog::read(
      pack_manifest(sources, entries), pack_pipelines(), "linux-x86_64", {}, &system));
  Runtime runtime;
  SignedInHost host;
  CountingClock clock;
  SondrelSpawner spawner;
  Engine engine({.runtime = &runtime,
                 .host = &host,
                 .system = &system,
                 .spawner = &spawner,
                 .clock = &clock,
                 .catalog = [catalog] { return catalog; },
                 .models_dir = [models]() -> Result<fs::path> { return models; }});
  shell::fake::FakeShellBuilder builder;
  std::unique_ptr<shell::Shell> shell = std::move(*builder.build({}));
  engine.lock_state()->owner = "user-1";
  // Each status event looks at the phase; the last one of a setup says how it ended.
  std::mutex mutex;
  std::condition_variable ended;
  std::string end_phase;
  std::optional<std::chrono::steady_clock::time_point> checking_at;  // the servers answered
  shell->listen(std::string(kStatusChangedEvent), [&](const std::string&) {
    std::string phase = engine.lock_state()->phase;
    std::lock_guard lock(mutex);
    if (phase == "checking" && !checking_at) checking_at = std::chrono::steady_clock::now();
    if (phase != "ready" && phase != "failed") return;
    end_phase = phase;
    ended.notify_all();
  });

  bool ready = true;
  int64_t slept_ns = 0, sleeps = 0, total_ns = 0, to_checking_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)runtime.spawn_future(stop_local_engine(engine, *shell)).get();
    {
      std::lock_guard lock(mutex);
      end_phase.clear();
      checking_at.reset();
    }
    const int64_t slept_before = clock.slept_ns.load(), sleeps_before = clock.sleeps.load();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    Result<void> started =
        runtime.spawn_future(start_local_engine(engine, *shell, "t-clean", false, std::nullopt))
            .get();
    {
      std::unique_lock lock(mutex);
      ended.wait_for(lock, std::chrono::seconds(60), [&] { return !end_phase.empty(); });
      ready = ready && started && end_phase == "ready";
    }
    total_ns += (std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard lock(mutex);
      if (checking_at) to_checking_ns += (*checking_at - start).count();
    }
    slept_ns += clock.slept_ns.load() - slept_before;
    sleeps += clock.sleeps.load() - sleeps_before;
  }
  if (!ready)
    state.SkipWithError(
        ("the setup ended: " + engine.lock_state()->error.value_or(engine.lock_state()->phase))
            .c_str());
  const double runs = static_cast<double>(state.iterations());
  state.counters["waits_ms"] = static_cast<double>(slept_ns) / 1e6 / runs;
  state.counters["health_pauses"] = static_cast<double>(sleeps) / runs;
  state.counters["own_work_ms"] = static_cast<double>(total_ns - slept_ns) / 1e6 / runs;
  // Start to "checking" is the servers' start (two processes each under a supervisor, the
  // health requests and pauses); from there to "ready" the warm-up and the two timed checks.
  state.counters["to_checking_ms"] = static_cast<double>(to_checking_ns) / 1e6 / runs;
  state.counters["checks_ms"] = static_cast<double>(total_ns - to_checking_ns) / 1e6 / runs;
  (void)runtime.spawn_future(stop_local_engine(engine, *shell)).get();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_InstalledPackSetupToReady)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace
}  // namespace sondrel::offline

BENCHMARK_MAIN();
