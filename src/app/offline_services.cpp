#include "app/offline_services.hpp"

#include "app/core.hpp"

namespace sondrel::app {

std::optional<std::string> OfflineHost::current_account_user_id() {
  return core_.account_gate->current_account_user_id();
}

offline::NewestDictation OfflineHost::newest_dictation() {
  return core_.modules.dictation_reset->newest_dictation();
}

void OfflineHost::advance_reset_epoch() { core_.modules.dictation_reset->advance_reset_epoch(); }

void OfflineHost::cancel_active_dictation() {
  core_.modules.dictation_reset->cancel_active_dictation();
}

void OfflineHost::position_visualizer_window(shell::Shell& shell) {
  core_.modules.desktop->position_visualizer_window(shell);
}

}  // namespace sondrel::app
