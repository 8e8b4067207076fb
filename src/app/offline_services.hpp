#pragma once

#include <optional>
#include <string>

#include "app/app_modules.hpp"
#include "dictation/dictation_neighbours.hpp"
#include "shell/shell.hpp"

namespace sondrel::offline {
class Engine;
}  // namespace sondrel::offline

namespace sondrel::app {

// The offline engine as the dictation session's offline-engine and notices neighbours. `engine`
// and `shell` outlive it.
class OfflineDictationNeighbour final : public dictation::OfflineEngine,
                                        public dictation::DictationNotices {
 public:
  OfflineDictationNeighbour(offline::Engine& engine, shell::Shell& shell)
      : engine_(engine), shell_(shell) {}
  bool dictation_active() override;
  bool is_ready() override;
  void emit_offline_notice(const std::string& message) override;
  void show_visualizer_for_notice() override;

 private:
  offline::Engine& engine_;
  shell::Shell& shell_;
};

// The offline engine as the account subsystem and the end of the run reach it. `engine` outlives
// it.
class OfflineEngineModule final : public OfflineEngine {
 public:
  explicit OfflineEngineModule(offline::Engine& engine) : engine_(engine) {}
  void offline_account_changed(shell::Shell* shell,
                               const std::optional<std::string>& user_id) override;
  void shutdown_local_servers() override;

 private:
  offline::Engine& engine_;
};

}  // namespace sondrel::app
