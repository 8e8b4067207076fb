#pragma once

#include "app/core.hpp"

namespace sondrel::app {

// Registers the commands built so far (the bridge's own answers, "quit_app" and the account
// gate's three commands) and makes the registry the core's command handler.
void register_app_commands(Core& core);

}  // namespace sondrel::app
