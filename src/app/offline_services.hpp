#pragma once

#include <string>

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

}  // namespace sondrel::app
