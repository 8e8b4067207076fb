// "offline_status" as the web UI polls it after every change event: a 10-option catalog whose
// files are on disk (some complete, some partial), an unpacked runtime folder, and two running
// servers measured from /proc. Target: well under 1 ms per reply.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/sha256.hpp"
#include "offline/engine_host.hpp"
#include "offline/engine_status.hpp"
#include "platform/fake/fake_process_spawner.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;

constexpr int kOptions = 10;

class SignedInHost final : public EngineHost {
 public:
  std::optional<std::string> current_account_user_id() override { return "user-1"; }
  NewestDictation newest_dictation() override { return {}; }
  void advance_reset_epoch() override {}
  void cancel_active_dictation() override {}
  void position_visualizer_window(shell::Shell&) override {}
};

void write_file(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

struct Row {
  std::string id;
  size_t bytes;
};

// Ten options, each with its own speech model and projector, four of them with a text model;
// all share the runtime and the speech sample.
std::pair<std::string, std::string> catalog_texts(std::vector<Row>& rows) {
  nlohmann::ordered_json manifest = nlohmann::ordered_json::array();
  nlohmann::ordered_json pipelines = nlohmann::ordered_json::array();
  auto add = [&](std::string id, size_t bytes) {
    std::string digest = sha256_hex(id);
    manifest.push_back({{"id", id},
                        {"url", "{mirror}/v1/" + digest + "/" + id + ".gguf"},
                        {"fallback_url", "{hub}/org/" + id + ".gguf"},
                        {"bytes", bytes},
                        {"sha256", digest}});
    rows.push_back({id, bytes});
  };
  add("speed-sample", 4096);
  add("standard-linux-x86_64", 8192);
  manifest.back()["archive"] = "tgz";
  for (int i = 0; i < kOptions; ++i) {
    std::string n = std::to_string(i);
    add("speech-" + n, 20000 + i);
    add("projector-" + n, 5000 + i);
    nlohmann::ordered_json p = {{"id", "option-" + n},     {"kind", "batch"},
                                {"speech", "speech-" + n}, {"projector", "projector-" + n},
                                {"minimumMemoryGiB", 8},   {"availableMemoryGiB", 3},
                                {"maxSeconds", 120}};
    if (i % 3 == 0) {
      add("text-" + n, 30000 + i);
      p["cleanup"] = "text-" + n;
    }
    pipelines.push_back(p);
  }
  return {manifest.dump(), pipelines.dump()};
}

void BM_OfflineStatus(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path models = root / "vantor-v1";

  std::vector<Row> rows;
  auto [manifest, pipelines] = catalog_texts(rows);
  // Every other file complete, the rest half downloaded; a runtime folder of 40 files.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i % 2 == 0) {
      write_file(models / rows[i].id, rows[i].bytes);
    } else {
      write_file(models / (rows[i].id + ".partial"), rows[i].bytes / 2);
    }
  }
  for (int i = 0; i < 40; ++i) {
    write_file(models / "runtime" / (i % 2 ? "lib" : "bin") / ("file-" + std::to_string(i)), 512);
  }
  std::ofstream(models / "installed") << "option-0";

  platform::ProcSystemInfo system;
  auto catalog = std::make_shared<const Catalog>(
      *Catalog::read(manifest, pipelines, "linux-x86_64", {}, &system));
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  SignedInHost host;
  Engine engine({.runtime = &runtime,
                 .host = &host,
                 .system = &system,
                 .catalog = [catalog] { return catalog; },
                 .models_dir = [models]() -> Result<fs::path> { return models; }});
  // Two servers whose processes are this one, so the memory probe reads a real /proc entry.
  platform::fake::FakeProcessSpawner spawner;
  spawner.script("supervisor", {.exit_on_stdin_close = 0});
  {
    auto s = engine.lock_state();
    s->owner = "user-1";
    s->phase = "ready";
    s->dictation = true;
    s->pack = "option-3";
    s->packs = catalog->load_pipelines();
    for (int i = 0; i < 2; ++i) {
      platform::SpawnRequest request;
      request.program = "supervisor";
      request.stdin_mode = platform::StdioMode::kPipe;
      s->servers.push_back(std::make_unique<ModelServer>(
          std::move(*spawner.spawn(request)), true, std::string(32, 'a'),
          static_cast<uint32_t>(::getpid()), 40000 + i));
    }
  }

  size_t reply_bytes = 0;
  for (auto _ : state) {
    Result<OfflineStatus> status = offline_status(engine);
    std::string reply = write_json_text(*status);
    reply_bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["options"] = kOptions;
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  engine.lock_state()->servers.clear();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_OfflineStatus)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sondrel::offline

BENCHMARK_MAIN();
