#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace sondrel::shell::gtk {

// What the autostart entry says.
struct AutostartEntry {
  std::string identifier;   // names the file: "<identifier>.desktop"
  std::string name;         // Name=
  std::string description;  // Comment=
  std::filesystem::path executable;
};

// Launch at login as an XDG autostart entry: "<config home>/autostart/<identifier>.desktop"
// starts the executable, with no arguments, when the user logs in. On means the file exists.
// Without a config home (no XDG_CONFIG_HOME and no HOME) every operation fails.
class XdgAutostart : public LaunchAtLogin {
 public:
  XdgAutostart(std::filesystem::path config_home, AutostartEntry entry);

  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  const std::filesystem::path& entry_file() const { return file_; }

 private:
  const AutostartEntry entry_;
  const std::filesystem::path file_;
};

// The desktop entry's text.
Result<std::string> autostart_entry_text(const AutostartEntry& entry);

// The Exec= value that runs `program` without arguments, quoted and escaped as the desktop entry
// format wants it; an error for a path it cannot carry (a control character).
Result<std::string> desktop_exec_value(std::string_view program);

}  // namespace sondrel::shell::gtk
