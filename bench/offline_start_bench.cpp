// "offline_start" of the selected pack from "standby" back to "ready": the fast path, with the
// pack installed and its two servers alive, the owner check, the eligibility list, the marker
// read and the status event. Target: the engine's own work well under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "offline/catalog.hpp"
#include "offline/engine.hpp"
#include "offline/engine_host.hpp"
#include "offline/model_server.hpp"
#include "offline/offline_commands.hpp"
#include "platform/fake/fake_process_spawner.hpp"
#include "platform/fake/fake_system_info.hpp"
#include "shell/fake/fake_shell.hpp"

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

}  // namespace
}  // namespace sondrel::offline

BENCHMARK_MAIN();
