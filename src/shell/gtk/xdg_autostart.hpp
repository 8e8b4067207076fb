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
  // An entry that is on but no longer says what enable() would write (it names the folder of
  // a version an update has since replaced) is written again; nothing happens when it is off.
  Result<void> rewrite_if_stale();

  const std::filesystem::path& entry_file() const { return file_; }

 private:
  const AutostartEntry entry_;
  const std::filesystem::path file_;
};

// The program a login should start for the running one: in a versioned install
// (ROOT/versions/{V}/sondrel with ROOT/current a link to versions/{V}) the path through the
// link, ROOT/current/sondrel, so that the entry keeps starting the newest version after an
// update; any other program as it is.
std::filesystem::path stable_launch_path(const std::filesystem::path& running);

// The desktop entry's text.
Result<std::string> autostart_entry_text(const AutostartEntry& entry);

// The Exec= value that runs `program` without arguments, quoted and escaped as the desktop entry
// format wants it; an error for a path it cannot carry (a control character).
Result<std::string> desktop_exec_value(std::string_view program);

}  // namespace sondrel::shell::gtk
