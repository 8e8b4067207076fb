#pragma once

#include <optional>
#include <string>

#include "dictation/dictation_neighbours.hpp"
#include "offline/engine.hpp"
#include "offline/engine_host.hpp"
#include "shell/shell.hpp"

// The offline engine's wiring: what it reaches of the application, and what the dictation
// session reaches of it.
namespace sondrel::app {

class Core;

// The engine's host on the core: the account gate's signed-in user, the dictation session through
// the core's DictationReset, and the desktop's overlay placement.
class OfflineHost final : public offline::EngineHost {
 public:
  explicit OfflineHost(Core& core) : core_(core) {}
  std::optional<std::string> current_account_user_id() override;
  offline::NewestDictation newest_dictation() override;
  void advance_reset_epoch() override;
  void cancel_active_dictation() override;
  void position_visualizer_window(shell::Shell& shell) override;

 private:
  Core& core_;
};

// The engine as the dictation session's offline-engine and notices neighbours. `engine` and
// `shell` outlive it.
class OfflineDictationNeighbour final : public dictation::OfflineEngine,
                                        public dictation::DictationNotices {
 public:
  OfflineDictationNeighbour(offline::Engine& engine, shell::Shell& shell)
      : engine_(engine), shell_(shell) {}
  bool dictation_active() override { return engine_.offline_dictation_active(); }
  bool is_ready() override { return engine_.offline_is_ready(); }
  void emit_offline_notice(const std::string& message) override {
    engine_.emit_offline_notice(shell_, message);
  }
  void show_visualizer_for_notice() override { engine_.show_visualizer_for_notice(shell_); }

 private:
  offline::Engine& engine_;
  shell::Shell& shell_;
};

}  // namespace sondrel::app
