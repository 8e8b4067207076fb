#pragma once

#include "app/core.hpp"

namespace sondrel::app {

// Registers the commands built so far (the bridge's own answers, "quit_app", and the argument
// reading of the account gate's two commands, whose bodies come with the gate) and makes the
// registry the core's command handler.
void register_app_commands(Core& core);

}  // namespace sondrel::app
