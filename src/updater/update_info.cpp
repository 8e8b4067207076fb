#include "updater/update_info.hpp"

#include "base/text.hpp"

namespace sondrel::updater {

std::optional<std::string> visible_notes(const std::optional<std::string>& notes) {
  if (!notes || trim(*notes).empty()) return std::nullopt;
  return notes;
}

UpdateInfo make_update_info(std::string version, const std::optional<std::string>& notes) {
  return {std::move(version), visible_notes(notes)};
}

}  // namespace sondrel::updater
