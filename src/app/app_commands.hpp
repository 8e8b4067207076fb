#pragma once

#include "app/core.hpp"

namespace sondrel::app {

// Registers the commands built so far (the bridge's own answers, "quit_app", the account gate's
// three commands, "get_home_weather" and the offline engine's status and notice) in the core's
// registry.
void register_app_commands(Core& core);

// The shell's commands answered from a registry (the core's, in the application), which
// outlives this object.
class RegistryDispatch final : public CommandDispatch {
 public:
  explicit RegistryDispatch(bridge::CommandRegistry& registry) : registry_(registry) {}
  bool dispatch_command(shell::CommandRequest& request) override;

 private:
  bridge::CommandRegistry& registry_;
};

}  // namespace sondrel::app
