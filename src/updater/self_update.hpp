#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string_view>

#include "app/app_modules.hpp"
#include "base/async/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/shell.hpp"
#include "updater/pending_update.hpp"
#include "updater/update_info.hpp"
#include "updater/updater_facility.hpp"

namespace sondrel::updater {

inline constexpr std::string_view kBusyText = "Finish dictating, recording or importing first.";
inline constexpr std::string_view kNoUpdateReady = "No update is ready.";
inline constexpr std::string_view kDevelopmentBuildText =
    "Development builds don\u2019t update themselves.";
inline constexpr std::string_view kUpdateReadyEvent = "update-ready";

inline constexpr Clock::Duration kFirstCheckDelay = std::chrono::seconds(20);
inline constexpr Clock::Duration kCheckInterval = std::chrono::seconds(14'400);

// What self-update asks of its neighbours.
class UpdaterHooks {
 public:
  virtual ~UpdaterHooks() = default;
  virtual bool is_dictation_recording() = 0;
  virtual bool is_meeting_recording() = 0;
  virtual bool import_in_progress() = 0;
  // Posts the badged tray redraw to the UI thread and returns.
  virtual void schedule_tray_badge(shell::Shell& shell) = 0;
  // The install succeeded: ends the shell's run so that the process restarts into it.
  virtual void request_restart(shell::Shell& shell) = 0;
};

struct SelfUpdateOptions {
  Runtime* runtime = nullptr;
  Clock* clock = nullptr;
  // Shared with the runs, which may outlive the SelfUpdate on the runtime.
  std::shared_ptr<UpdaterFacility> facility;
  std::shared_ptr<UpdaterHooks> hooks;
  // A build with the placeholder key: it never checks.
  bool development_build = false;
};

// The pending update, the update commands and the background check. The core's Updater: setup
// starts the loop on the running shell, the end of the run stops it.
class SelfUpdate final : public app::Updater {
 public:
  explicit SelfUpdate(SelfUpdateOptions options);
  ~SelfUpdate() override;  // stops the loop

  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  // `update_check`, `update_ready` and `update_install`.
  void register_commands(bridge::CommandRegistry& registry);

  // One run: check, download when new, store, announce. Serialised by update_check_lock.
  Task<Result<std::optional<UpdateInfo>>> check_and_download_update();
  std::optional<UpdateInfo> update_ready() const;
  // On the UI thread. On success the restart has been requested.
  Result<void> update_install(shell::Shell& shell);

  // Events and the badge go to `shell` from now on (until stop_update_loop).
  void attach_shell(shell::Shell& shell);

  // app::Updater. Starting attaches the shell that events and the badge go to; a development
  // build attaches it but starts no loop.
  void start_update_loop(shell::Shell& shell) override;
  void stop_update_loop() override;

  PendingUpdate& pending();

  // Shared with the runs and the loop, which may still be suspended on the runtime when this
  // object goes.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sondrel::updater
