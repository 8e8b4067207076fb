#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "offline/catalog.hpp"
#include "offline/engine.hpp"
#include "platform/fake/fake_system_info.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/offline_catalog.hpp"

namespace sondrel::offline::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-offline-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The account, the dictation session and the overlay placement as a test sets them; records
// what the engine asked of them.
class ScriptedHost : public EngineHost {
 public:
  std::optional<std::string> current_account_user_id() override {
    std::lock_guard lock(mutex);
    return user;
  }
  NewestDictation newest_dictation() override {
    std::lock_guard lock(mutex);
    return dictation;
  }
  void advance_reset_epoch() override {
    ++epoch_advances;
    if (on_epoch_advance) on_epoch_advance();
  }
  void cancel_active_dictation() override { ++cancels; }
  void position_visualizer_window(shell::Shell&) override { ++placements; }

  void sign_in(std::optional<std::string> id) {
    std::lock_guard lock(mutex);
    user = std::move(id);
  }

  std::mutex mutex;
  std::optional<std::string> user;  // guarded by mutex
  NewestDictation dictation;        // guarded by mutex
  std::atomic<int> epoch_advances{0};
  std::function<void()> on_epoch_advance;  // set before the engine runs
  std::atomic<int> cancels{0};
  std::atomic<int> placements{0};
};

// A fake shell with the three start-up windows.
inline std::unique_ptr<shell::fake::FakeShell> make_fake_shell(bool with_visualizer = true) {
  shell::fake::FakeShellBuilder builder;
  builder.add_facility(shell::Facility::kSettingsStore);
  std::vector<shell::WindowConfig> windows(with_visualizer ? 2 : 1);
  windows[0].label = "main";
  if (with_visualizer) windows[1].label = "visualizer";
  auto built = builder.build(windows);
  std::unique_ptr<shell::fake::FakeShell> shell(
      static_cast<shell::fake::FakeShell*>(built->release()));
  for (const auto& w : windows) (void)shell->create_window(w);
  return shell;
}

// The shipped pipelines over small sample files of every shipped id, for `tag`.
inline std::shared_ptr<const Catalog> sample_catalog(
    platform::SystemInfo* memory, std::string tag = "linux-x86_64",
    std::vector<sondrel::testing::SampleFile> files = sondrel::testing::shipped_sample_files()) {
  Result<Catalog> catalog = Catalog::read(sondrel::testing::manifest_json(files),
                                          compiled_in_pipelines_text(), std::move(tag),
                                          {.mirror = "http://127.0.0.1:1",
                                           .model_hub = "http://127.0.0.1:2",
                                           .runtime_releases = "http://127.0.0.1:3",
                                           .raw_files = "http://127.0.0.1:4"},
                                          memory);
  if (!catalog) std::abort();
  return std::make_shared<const Catalog>(std::move(*catalog));
}

inline const sondrel::testing::SampleFile& sample(std::string_view id) {
  static const std::vector<sondrel::testing::SampleFile> files =
      sondrel::testing::shipped_sample_files();
  for (const auto& f : files) {
    if (f.id == id) return f;
  }
  std::abort();
}

// An engine on a fake shell, a scripted host and fake system figures, with the sample catalog and
// a real models folder in a temporary folder.
// What the local model servers start with; the defaults are the engine's.
// The dictionary word ("eye phone" spoken, "iPhone" written) and the snippet ("my sig") that the
// local cleanup, edit and dictation tests speak, in a settings store.
template <typename Store>
void set_test_personal_words(Store& store) {
  store.set("personalDictionary",
            nlohmann::json::array({{{"word", "iPhone"}, {"spokenAs", "eye phone"}}}));
  store.set("spokenSnippets",
            nlohmann::json::array({{{"trigger", "my sig"}, {"expansion", "Best regards, Ada"}}}));
}

struct LocalServerOptions {
  platform::ProcessSpawner* spawner = nullptr;
  std::function<Result<uint64_t>()> random_u64;
  LocalModelTimings timings;
  Clock* clock = nullptr;  // null: the real clock
};

struct EngineFixture {
  explicit EngineFixture(std::string tag = "linux-x86_64", LocalServerOptions local = {}) {
    catalog = sample_catalog(&system, tag);
    engine = std::make_unique<Engine>(EngineOptions{
        .runtime = &runtime,
        .host = &host,
        .system = &system,
        .spawner = local.spawner,
        .clock = local.clock,
        .random_u64 = std::move(local.random_u64),
        .timings = local.timings,
        .catalog = [this] { return catalog; },
        .models_dir = [this]() -> Result<fs::path> {
          if (!models_dir) return make_error("unknown path");
          return *models_dir;
        },
    });
  }
  // A task the test left running (an idle unload past its deadline, say) must not run on while
  // the engine goes.
  ~EngineFixture() {
    runtime.shutdown();
    engine.reset();
  }

  // Owner "user-1", signed in, with `phase`.
  void own(std::string phase, bool dictation = true) {
    host.sign_in("user-1");
    auto state = engine->lock_state();
    state->owner = "user-1";
    state->phase = std::move(phase);
    state->dictation = dictation;
  }

  std::vector<shell::fake::EmittedEvent> status_events() const {
    return shell->emitted(kStatusChangedEvent);
  }

  Runtime runtime;
  TempFolder folder;
  std::optional<fs::path> models_dir = folder.path / "vantor-v1";
  ScriptedHost host;
  platform::fake::FakeSystemInfo system;
  std::shared_ptr<const Catalog> catalog;
  std::unique_ptr<shell::fake::FakeShell> shell = make_fake_shell();
  std::unique_ptr<Engine> engine;
};

}  // namespace sondrel::offline::testing

#include "platform/fake/fake_process_spawner.hpp"

namespace sondrel::offline::testing {

// Model servers whose supervisors are fake processes: each ends when its input closes, unless
// it is stuck.
struct FakeServers {
  // A server with the model-server pid `pid`; its supervisor is the spawner's next process.
  std::unique_ptr<ModelServer> start(uint32_t pid, bool stuck = false) {
    platform::fake::FakeProcessScript script;
    if (!stuck) script.exit_on_stdin_close = 0;
    spawner.script("supervisor", script);
    platform::SpawnRequest request;
    request.program = "supervisor";
    request.stdin_mode = platform::StdioMode::kPipe;
    Result<std::unique_ptr<platform::ChildProcess>> child = spawner.spawn(request);
    if (!child) std::abort();
    return std::make_unique<ModelServer>(std::move(*child), true,
                                         "0123456789abcdef0123456789abcdef", pid, 40000);
  }
  std::shared_ptr<platform::fake::FakeProcess> supervisor(size_t index) {
    return spawner.processes().at(index);
  }

  platform::fake::FakeProcessSpawner spawner;
};

}  // namespace sondrel::offline::testing
