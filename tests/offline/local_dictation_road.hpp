#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "app/app_fixture.hpp"
#include "app/dictation_services.hpp"
#include "app/fake_dictation_platform.hpp"
#include "app/hotkey_services.hpp"
#include "offline/engine.hpp"
#include "offline/local_servers.hpp"
#include "platform/fake/fake_platform.hpp"
#include "recent_history/recent_history.hpp"
#include "stand_in_server.hpp"

// The application's dictation road in Vantor mode, wired as main wires it but on the fake shell
// and the fake platform: the session, the capture on a given audio host, the local session, the
// finishing pipeline with its local pair and the paste worker on the in-memory clipboard. The
// engine is "ready" for the signed-in "user-1" once the stand-in speech and text servers run.
namespace sondrel::offline::testing {

inline constexpr auto kRoadDeadline = std::chrono::seconds(30);  // against hangs only

struct LocalDictationRoad {
  // `microphones`: the audio host the capture looks the microphone up on; null: the fake one.
  explicit LocalDictationRoad(platform::AudioHost* microphones = nullptr)
      : microphones_(microphones ? *microphones : platform.audio_host) {
    app.env["XDG_DATA_HOME"] = data.path.string();
    LocalModelTimings timings = short_timings();
    timings.chat_timeout = std::chrono::seconds(10);
    // The engine the application builds, but starting the stand-ins through the built
    // application's supervisor mode.
    app.core->offline = std::make_unique<Engine>(EngineOptions{
        .runtime = &app.core->runtime,
        .host = &app.core->offline_host,
        .system = &system,
        .spawner = &spawner,
        .clock = nullptr,
        .random_u64 = {},
        .timings = timings,
        .catalog = [this] { return catalog; },
        .models_dir = [this]() -> Result<fs::path> { return data.path / "models"; },
    });
    hotkeys.emplace(*app.core, platform.keyboard_hook);
    dictation.emplace(*app.core, *hotkeys,
                      app::testing::fake_dictation_platform(platform, &microphones_));
    app::install_app_modules(*app.core, {.shell_services = &*dictation,
                                         .dictation = &*dictation,
                                         .dictation_reset = &*dictation,
                                         .recent_history = &*dictation});
    app.core->modules.shell_services->attach_shell_services(*app.shell);
    app.core->account_gate->update_account_gate(
        account_gate::gate_testing::native_config("user-1", "cap-1", "http://127.0.0.1:9"));
    set_test_personal_words(app.settings());
  }

  ~LocalDictationRoad() {
    dictation->detach();
    shutdown_local_servers(engine());
    sondrel::testing::wait_until(
        [this] { return app.core->account_gate->prewarm_generation() == 0; }, kRoadDeadline);
  }

  Engine& engine() { return *app.core->offline; }
  dictation::DictationSession& session() { return *dictation->session(); }

  // The speech server, then the text server, each with its replies (none: not started), started
  // side by side; then the engine as setup leaves it, with `pack` selected.
  Result<void> start(const std::string& pack, std::optional<json> speech_replies,
                     std::optional<json> text_replies) {
    size_t count = 0;
    for (auto [replies, record] :
         {std::pair{&speech_replies, &speech_record}, std::pair{&text_replies, &text_record}}) {
      if (!*replies) continue;
      *record = stand_in.models;
      Result<std::unique_ptr<ModelServer>> server =
          spawn_model_server(engine(), stand_in.dir,
                             stand_in.model({{"replies", std::move(**replies)}}), std::nullopt);
      if (!server) return make_error(server.error());
      engine().lock_state()->servers.push_back(std::move(*server));
      ++count;
    }
    for (size_t i = 0; i < count; ++i) {
      if (Result<void> healthy = sondrel::testing::run_task(
              app.core->runtime,
              wait_for_model_server(engine(), i, engine().engine_generation.load()));
          !healthy) {
        return healthy;
      }
    }
    auto state = engine().lock_state();
    state->owner = "user-1";
    state->phase = "ready";
    state->dictation = true;
    state->pack = pack;
    return {};
  }

  // A press of the dictation hotkey; the id of the session it started.
  uint64_t press() {
    app.core->modules.dictation->handle_hotkey_press(app::HotkeyRole::kDictation);
    return session().session_id();
  }
  void release() { app.core->modules.dictation->on_hotkey_released(); }

  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : app.shell->emitted(event)) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const std::string& p : payloads("offline-notice")) {
      out.push_back(json::parse(p).get<std::string>());
    }
    return out;
  }
  bool closed(uint64_t sid) const {
    const std::string id = R"({"session_id":)" + std::to_string(sid) + "}";
    return sondrel::testing::wait_until(
        [&] {
          std::vector<std::string> done = payloads("paste-complete");
          return std::find(done.begin(), done.end(), id) != done.end();
        },
        kRoadDeadline);
  }
  std::vector<std::string> clipboard_texts() const {
    std::vector<std::string> out;
    for (const auto& w : platform.clipboard.writes()) out.push_back(w.text.value_or("(none)"));
    return out;
  }
  std::vector<bridge::Record> history_records() {
    dictation->history()->wait_for_writers();
    return recent_history::read_recent_records(data.path / "com.kavrint.sondrel" / "recent.jsonl");
  }

  TempFolder data;
  app::testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
  platform::fake::FakePlatform platform;
  platform::fake::FakeSystemInfo system;
  std::shared_ptr<const Catalog> catalog = test_catalog(&system);
  SondrelSpawner spawner;
  StandInRuntime stand_in;
  size_t speech_record = 0;
  size_t text_record = 0;

 private:
  platform::AudioHost& microphones_;

 public:
  std::optional<app::HotkeyServices> hotkeys;
  std::optional<app::DictationServices> dictation;
};

}  // namespace sondrel::offline::testing
