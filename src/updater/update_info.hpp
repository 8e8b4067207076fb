#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_fields.hpp"

namespace sondrel::updater {

// What the web UI learns of the pending update.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;  // null when absent or only white space; else as received

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

template <typename V>
void visit_fields(V& v, UpdateInfo& info) {
  v("version", info.version);
  v("notes", info.notes);
}

// The notes as the web UI sees them: none when absent or made only of White_Space characters,
// otherwise exactly as received (untrimmed).
std::optional<std::string> visible_notes(const std::optional<std::string>& notes);

UpdateInfo make_update_info(std::string version, const std::optional<std::string>& notes);

}  // namespace sondrel::updater
