#include "app/offline_services.hpp"

#include "app/core.hpp"
#include "app/offline_host.hpp"
#include "offline/engine.hpp"
#include "offline/local_servers.hpp"
#include "offline/offline_commands.hpp"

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

bool OfflineDictationNeighbour::dictation_active() { return engine_.offline_dictation_active(); }

bool OfflineDictationNeighbour::is_ready() { return engine_.offline_is_ready(); }

void OfflineDictationNeighbour::emit_offline_notice(const std::string& message) {
  engine_.emit_offline_notice(shell_, message);
}

void OfflineDictationNeighbour::show_visualizer_for_notice() {
  engine_.show_visualizer_for_notice(shell_);
}

void OfflineEngineModule::offline_account_changed(shell::Shell* shell,
                                                  const std::optional<std::string>& user_id) {
  offline::offline_account_changed(engine_, shell, user_id);
}

void OfflineEngineModule::shutdown_local_servers() { offline::shutdown_local_servers(engine_); }

}  // namespace sondrel::app
