#include "app/shell_choice.hpp"

namespace sondrel::app {

ShellBackend choose_shell_backend(const EnvLookup& lookup) {
  if (lookup("SONDREL_SHELL") == "browser") return ShellBackend::kBrowser;
  for (std::string_view display : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    std::optional<std::string> value = lookup(display);
    if (value && !value->empty()) return ShellBackend::kGtk;
  }
  return ShellBackend::kBrowser;
}

}  // namespace sondrel::app
