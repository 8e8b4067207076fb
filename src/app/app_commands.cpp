#include "app/app_commands.hpp"

#include "app/setup.hpp"
#include "bridge/builtin_commands.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::app {

void register_app_commands(Core& core) {
  bridge::CommandRegistry& registry = core.commands;
  bridge::register_builtin_commands(registry);

  registry.add("quit_app", [](bridge::CommandContext& ctx) -> Result<void> {
    if (ctx.shell != nullptr) quit_app(*ctx.shell);
    return {};
  });
  registry.add("update_account_gate",
               [](bridge::CommandContext&, bridge::AccountGateConfig) -> Result<void> {
                 return make_error(bridge::not_available_text("update_account_gate"));
               });
  registry.add("clear_account_gate", [](bridge::CommandContext&) -> Result<void> {
    return make_error(bridge::not_available_text("clear_account_gate"));
  });

  core.services.dispatch_command = [&registry](shell::CommandRequest& request) {
    return registry.dispatch(request);
  };
}

}  // namespace sondrel::app
