#pragma once

#include <optional>
#include <string>

#include "offline/engine_host.hpp"
#include "shell/shell.hpp"

namespace sondrel::app {

class Core;

// The offline engine's host on the core: the account gate's signed-in user, the dictation
// session through the core's DictationReset, and the desktop's overlay placement.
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

}  // namespace sondrel::app
