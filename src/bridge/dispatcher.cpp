#include "bridge/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>

namespace sondrel::bridge {

std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available in this build";
}

namespace detail {

Arguments::Arguments(const CommandCall& call) : command_(call.name) {
  if (call.context.raw) {
    raw_ = true;
    return;
  }
  if (!call.json_args) return;
  // The page's own parser already let the last of repeated keys win; so does this one.
  nlohmann::json parsed = nlohmann::json::parse(*call.json_args, nullptr, false);
  if (!parsed.is_object()) return;
  if (Result<JsonDocument> doc = JsonDocument::from_value(parsed)) document_ = std::move(*doc);
}

std::optional<JsonView> Arguments::find(std::string_view key) const {
  if (!document_) return std::nullopt;
  for (const JsonView::Member& member : document_->root().members()) {
    if (member.key.as_string() == key) return member.value;
  }
  return std::nullopt;
}

}  // namespace detail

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
