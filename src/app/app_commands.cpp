#include "app/app_commands.hpp"

#include "account_gate/gate_config.hpp"
#include "app/setup.hpp"
#include "bridge/builtin_commands.hpp"
#include "command_mode/follow_up.hpp"
#include "native_auth/preparation.hpp"
#include "offline/engine_status.hpp"
#include "offline/offline_commands.hpp"
#include "weather_data/home_weather.hpp"

namespace sondrel::app {

void register_app_commands(Core& core) {
  bridge::CommandRegistry& registry = core.commands;
  bridge::register_builtin_commands(registry);

  registry.add("quit_app", [](bridge::CommandContext& ctx) -> Result<void> {
    if (ctx.shell != nullptr) quit_app(*ctx.shell);
    return {};
  });
  // The commands' own steps come first: what a dictation keeps for recovery is dropped, and the
  // offline engine learns of the account, before the gate takes the configuration.
  registry.add(
      "update_account_gate",
      [&core](bridge::CommandContext& ctx, account_gate::AccountGateConfig config) -> Result<void> {
        core.modules.session_caches->clear_session_caches();
        core.modules.offline_engine->offline_account_changed(ctx.shell, config.user_id);
        core.account_gate->update_account_gate(std::move(config));
        return {};
      });
  registry.add("clear_account_gate", [&core](bridge::CommandContext& ctx) -> Result<void> {
    core.modules.session_caches->clear_session_caches();
    core.modules.offline_engine->offline_account_changed(ctx.shell, std::nullopt);
    core.account_gate->clear_account_gate();
    return {};
  });
  registry.add("has_account_session", [&core](bridge::CommandContext&) -> Result<bool> {
    return core.account_gate->account_gate_snapshot().has_value();
  });

  native_auth::register_native_auth_commands(registry, core.native_auth);
  import::register_import_cancel_command(registry, core.import_slot);
  command_mode::register_follow_up_commands(registry, core.follow_up);
  weather_data::register_home_weather_command(
      registry, {*core.account_gate, core.home_weather, core.clock()});
  offline::register_offline_commands(registry, *core.offline);
  offline::register_offline_mode_commands(registry, *core.offline);
}

bool RegistryDispatch::dispatch_command(shell::CommandRequest& request) {
  return registry_.dispatch(request);
}

}  // namespace sondrel::app
