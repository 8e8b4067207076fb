#include "bridge/arguments.hpp"

namespace sondrel::bridge {

std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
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
}  // namespace sondrel::bridge
