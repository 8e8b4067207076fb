#include "bridge/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>

namespace sondrel::bridge {

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available in this build";
}

CommandRegistry::CommandRegistry(Runtime& runtime) : runtime_(runtime) {}

void CommandRegistry::abort_on_mismatch(std::string_view name, bool fits) {
  if (fits) return;
  std::fprintf(stderr, "command body for `%.*s` does not fit its table entry\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

bool CommandRegistry::dispatch(shell::CommandRequest& request) {
  const CommandSpec* spec = find_command(request.command);
  if (spec == nullptr) return false;

  CommandCall call{
      request.command, std::move(request.json_args),
      CommandContext{request.shell, std::move(request.window_label), std::move(request.raw)},
      ReplyHandle(request.command, std::move(request.respond))};
  auto it = bodies_.find(spec->name);
  if (it == bodies_.end()) {
    call.reply.reject_text(not_available_text(spec->name));
    return true;
  }
  it->second(std::move(call));
  return true;
}

}  // namespace sondrel::bridge
