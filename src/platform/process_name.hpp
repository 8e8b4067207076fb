#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondrel::platform {

// The file stem of an executable path: its last component ("/" or "\" separated) without the
// final extension; a name whose only dot is its first character keeps it (".hidden"). None when
// the path has no last component (empty, ending in a separator, "." or "..").
std::optional<std::string> process_name_from_path(std::string_view path);

// Whether `name` may be looked up as a home-screen application: not empty, at most 255 bytes,
// and free of "/", "\", carriage returns and line feeds.
bool home_app_icon_name_allowed(std::string_view name);

}  // namespace sondrel::platform
