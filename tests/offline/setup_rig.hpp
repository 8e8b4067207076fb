#pragma once

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "offline/engine.hpp"
#include "offline_fixture.hpp"
#include "stand_in_server.hpp"
#include "support/peer_process.hpp"
#include "support/run_task.hpp"

// A test catalog whose files the mirror peer serves: a stand-in runtime archive holding
// "llama-server", scripted "model" files for the stand-in, and a speech sample; an engine over
// it that starts the stand-ins for real.
namespace sondrel::offline::testing {

// A stand-in script answering every chat request with `content`.
inline std::string answering(const std::string& content) {
  return json{{"replies", json::array({{{"content", content}}})}}.dump();
}

inline std::string words(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string("word");
  return text;
}

struct SetupRigOptions {
  std::string speech = answering("<asr_text>Ask not what your Country can do for you");
  std::string cleanup = answering(words(40));
};

struct SetupRig {
  explicit SetupRig(SetupRigOptions options = {}) {
    fs::create_directories(sources);
    build_runtime_archive();
    write_source("speech-t.gguf", options.speech);
    write_source("cleanup-t.gguf", options.cleanup);
    write_source("jfk.wav", tone_wav());
    start_mirror();
    build_engine();
  }

  void write_source(const std::string& name, const std::string& content) {
    std::ofstream(sources / name, std::ios::binary) << content;
  }

  void build_runtime_archive() {
    fs::path tree = work.path / "tree" / "llama-b1";
    fs::create_directories(tree);
    fs::copy_file(SONDREL_MODEL_SERVER_EXE, tree / "llama-server");
    fs::permissions(tree / "llama-server", fs::perms(0755));
    std::string library = fs::path(SONDREL_MODEL_RUNTIME_LIB).filename().string();
    fs::copy_file(SONDREL_MODEL_RUNTIME_LIB, tree / library);
    fs::create_symlink(library, tree / SONDREL_MODEL_RUNTIME_SONAME);
    // Without their debug sections the two download, hash and unpack several times faster.
    std::string strip = "strip --strip-debug '" + (tree / "llama-server").string() + "' '" +
                        (tree / library).string() + "'";
    (void)std::system(strip.c_str());
    std::string tar = "tar -czf '" + (sources / "runtime.tar.gz").string() + "' -C '" +
                      (work.path / "tree").string() + "' llama-b1";
    if (std::system(tar.c_str()) != 0) std::abort();
  }

  // id -> (source file, archive kind)
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> entries = {
      {"speech-t", "speech-t.gguf", std::nullopt},
      {"speed-sample", "jfk.wav", std::nullopt},
      {"standard-linux-x86_64", "runtime.tar.gz", "tgz"},
      {"cleanup-t", "cleanup-t.gguf", std::nullopt}};

  void start_mirror(json faults = json::object()) {
    mirror.reset();
    json files = json::array();
    for (const auto& [id, file, archive] : entries) {
      files.push_back({{"file", (sources / file).string()}});
    }
    Result<sondrel::testing::PeerProcess> started =
        sondrel::testing::PeerProcess::start("mirror", {{"files", files}, {"faults", faults}});
    if (!started) std::abort();
    mirror.emplace(std::move(*started));
  }

  std::string mirror_path(const std::string& file) const {
    return "/v1/" + sha256_hex(read_file(sources / file)) + "/" + file;
  }

  std::string manifest() const {
    json list = json::array();
    for (const auto& [id, file, archive] : entries) {
      std::string content = read_file(sources / file);
      json row{{"id", id},
               {"url", "{mirror}" + mirror_path(file)},
               {"bytes", content.size()},
               {"sha256", sha256_hex(content)}};
      if (archive) row["archive"] = *archive;
      list.push_back(row);
    }
    return list.dump();
  }

  static std::string pipelines() {
    json base = json::parse(compiled_in_pipelines_text())[0];
    auto make = [&base](std::string id, std::string kind, json cleanup) {
      json p = base;
      p["id"] = std::move(id);
      p["name"] = p["id"];
      p["kind"] = std::move(kind);
      p["speech"] = "speech-t";
      p["projector"] = nullptr;
      p["cleanup"] = std::move(cleanup);
      p["minimumMemoryGiB"] = 1;
      p["availableMemoryGiB"] = 2;
      return p;
    };
    return json::array({make("t-clean", "batch", "cleanup-t"), make("t-plain", "batch", nullptr),
                        make("t-whisper", "whisper", nullptr),
                        make("t-whisper-clean", "whisper", "cleanup-t")})
        .dump();
  }

  void build_engine() {
    Result<Catalog> read =
        Catalog::read(manifest(), pipelines(), "linux-x86_64", {.mirror = mirror->url()}, &system);
    if (!read) std::abort();
    catalog = std::make_shared<const Catalog>(std::move(*read));
    system.set_memory(
        platform::MemoryStatus{.total_bytes = 16 * kGiBytes, .available_bytes = 8 * kGiBytes});
    system.set_disks(std::vector<platform::DiskSpace>{
        {.mount_point = "/", .total_bytes = 100 * kGiBytes, .available_bytes = 50 * kGiBytes}});
    LocalModelTimings timings = short_timings();
    timings.download_connect_timeout = std::chrono::seconds(5);
    timings.download_read_timeout = std::chrono::seconds(3);
    engine = std::make_unique<Engine>(EngineOptions{
        .runtime = &runtime,
        .host = &host,
        .system = &system,
        .spawner = &spawner,
        .timings = timings,
        .catalog = [this] { return catalog; },
        .models_dir = [this]() -> Result<fs::path> { return models_dir; },
    });
    shell->listen(kStatusChangedEvent, [this](const std::string&) {
      std::string now = engine->lock_state()->phase;
      std::lock_guard lock(phases_mutex);
      phases.push_back(std::move(now));
    });
  }

  // Signed in as the owner, with the pack selected as a start leaves it.
  void select(const std::string& pack, bool download) {
    host.sign_in("user-1");
    auto state = engine->lock_state();
    state->owner = "user-1";
    state->pack = pack;
    state->dictation = true;
    state->phase = download ? "downloading" : "loading";
  }

  Result<void> run(const std::string& pack, bool download) {
    select(pack, download);
    {
      std::lock_guard lock(phases_mutex);
      phases.clear();
    }
    const uint64_t generation = engine->engine_generation.load();
    sondrel::testing::run_task(runtime,
                               local_setup_task(*engine, *shell, pack, download, generation, 0),
                               std::chrono::seconds(60));
    auto state = engine->lock_state();
    if (state->phase == "failed") return make_error(state->error.value_or("?"));
    return {};
  }

  // The phases seen at the events but `skipped`, each run of one phase counted once.
  std::vector<std::string> phase_runs(std::string_view skipped = {}) {
    std::lock_guard lock(phases_mutex);
    std::vector<std::string> runs;
    for (const std::string& p : phases) {
      if (p == skipped) continue;
      if (runs.empty() || runs.back() != p) runs.push_back(p);
    }
    return runs;
  }

  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : shell->emitted(kNoticeEvent)) out.push_back(json::parse(e.payload));
    return out;
  }

  // Everything the mirror served, as paths.
  std::vector<std::string> served() const {
    std::vector<std::string> out;
    const json record = mirror->requests();
    for (const json& r : record["requests"]) out.push_back(r["target"]);
    return out;
  }

  static constexpr uint64_t kGiBytes = uint64_t{1} << 30;

  Runtime runtime;
  TempFolder work;
  fs::path sources = work.path / "sources";
  fs::path models_dir = work.path / "data" / "vantor-v1";
  std::optional<sondrel::testing::PeerProcess> mirror;
  ScriptedHost host;
  platform::fake::FakeSystemInfo system;
  SondrelSpawner spawner;
  std::shared_ptr<const Catalog> catalog;
  std::unique_ptr<shell::fake::FakeShell> shell = make_fake_shell();
  std::unique_ptr<Engine> engine;
  std::mutex phases_mutex;
  std::vector<std::string> phases;  // the phase at each status event; guarded by phases_mutex
};

}  // namespace sondrel::offline::testing
