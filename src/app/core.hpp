#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "app/app_modules.hpp"
#include "app/env_file.hpp"
#include "app/offline_host.hpp"
#include "app/service_urls.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "command_mode/follow_up.hpp"
#include "dictation/sound_cues.hpp"
#include "import/import_slot.hpp"
#include "meeting_sync/sync_engine.hpp"
#include "native_auth/native_auth_state.hpp"
#include "platform/secret_store.hpp"
#include "platform/time_zone.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "weather_data/home_weather.hpp"
#include "weather_data/ip_location.hpp"

namespace sondrel::offline {
class Catalog;
class Engine;
}  // namespace sondrel::offline

namespace sondrel::platform {
class SystemInfo;
}  // namespace sondrel::platform

namespace sondrel::app {

// The managed application state: the tray icon handle, once setup has built it.
struct AppState {
  std::mutex mutex;
  std::shared_ptr<shell::Tray> tray_icon;
};

// Where start-up takes its outside inputs from; tests replace them.
struct CoreEnvironment {
  std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  std::filesystem::path working_folder = std::filesystem::current_path();
  EnvTarget env = process_environment();
  EnvLookup lookup;  // defaults to the process environment
  // Where the sign-in credential is kept; none: the credential store reports
  // "secure_storage_unavailable".
  std::shared_ptr<platform::SecretStore> secret_store;
  // The local time zone the speech-token mint sends; none: "UTC".
  std::shared_ptr<platform::TimeZone> time_zone;
  // Memory, disks and process memory for the offline engine; none: /proc.
  std::shared_ptr<platform::SystemInfo> system_info;
  // The offline engine's quality options; none: the compiled-in catalog (in the test build, the
  // catalog file $SONDREL_TEST_OFFLINE_CATALOG names, when set), with the download hosts of the
  // service addresses as they are at its first use.
  std::shared_ptr<const offline::Catalog> offline_catalog;
};

// The process-wide state of the application, created once by run_app and handed to the modules
// that need it, so that a test builds a fresh one. Each item guards itself.
class Core {
 public:
  // The core starts on stand-ins that record into `stand_in_journal` (when given).
  explicit Core(CoreEnvironment environment = {},
                std::shared_ptr<CallJournal> stand_in_journal = nullptr);
  ~Core();  // stops the background threads that setup started

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The stand-ins the modules start on, for what is never replaced.
  StandInModules stand_ins;
  // What start-up, the run events and the commands call; every pointer is set. Changed only by
  // install_app_modules, before the run starts.
  AppModules modules;
  CoreEnvironment environment;
  Clock& clock() { return *environment.clock; }
  // The last approximate location and the last home weather report, one slot each per process;
  // before the runtime, so that no task of it outlives them.
  weather_data::LocationCache location_cache{clock()};
  weather_data::HomeWeatherCache home_weather;
  // The follow-up conversation the web UI armed, one per process.
  command_mode::FollowUpSlot follow_up;
  Runtime runtime;
  // Whether, and with which credentials, the signed-in account may use the cloud services.
  std::shared_ptr<account_gate::AccountGate> account_gate;
  // The native sign-in state, shared by the native-auth commands and tasks.
  std::shared_ptr<native_auth::NativeAuthState> native_auth;
  // The bodies of the web UI's commands; modules register theirs at start.
  bridge::CommandRegistry commands{runtime};
  AppState app_state;
  // Meeting sync's lock, background-request counter and this computer's device.
  meeting_sync::SyncShared meeting_sync;
  dictation::SoundEffectsFlag sound_effects;
  // The one running import of the process, if any.
  import::ActiveImport import_slot;
  // True places the overlay at the top of the screen, false at the bottom.
  std::atomic<bool> visualizer_notch_mode{true};
  // The offline (Vantor) engine, and what it reaches of the application.
  OfflineHost offline_host{*this};
  std::unique_ptr<offline::Engine> offline;

  // The service addresses; read by setup once ".env.local" is loaded.
  ServiceUrls service_urls() const;
  void set_service_urls(ServiceUrls urls);
  // What a location lookup runs with, at the geolocation address read at start.
  weather_data::LocationLookup location_lookup();

  // Starts a thread that runs until the core is stopped; `body` gets a stop-aware sleep that
  // returns false once the core is stopping.
  using StopAwareSleep = std::function<bool(std::chrono::milliseconds)>;
  void start_background_thread(std::function<void(const StopAwareSleep&)> body);
  void stop_background_threads();

 private:
  mutable std::mutex mutex_;
  ServiceUrls service_urls_;
  std::stop_source stop_;
  std::vector<std::thread> threads_;
};

// The one wiring of the application, used by main and the tests alike: each module given in
// `real` takes the place of its stand-in; the null ones keep what the core has.
void install_app_modules(Core& core, const AppModules& real);

}  // namespace sondrel::app
