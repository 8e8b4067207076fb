#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/web/permissions.hpp"

namespace sondrel::shell {

// Opens addresses and folders with the desktop's opener program, started with an argument vector
// (never through a shell) and left to run; only addresses the permission table's opener scope
// allows are opened. Safe to use from any thread.
class SpawnUrlOpener : public UrlOpener {
 public:
  // `command` is the opener and its leading arguments, the address or folder going last; empty
  // means "xdg-open", or "gio open" when xdg-open is not installed.
  SpawnUrlOpener(web::PermissionTable permissions, std::vector<std::string> command = {});

  // Fails with "Not allowed to open url {url}" for an address outside the scope.
  Result<void> open_url(std::string_view url) override;
  // Opens the folder that holds `path`, which must be an absolute path to an existing entry.
  Result<void> reveal_in_folder(std::string_view path) override;

 private:
  Result<void> start(const std::string& target);

  const web::PermissionTable permissions_;
  const std::vector<std::string> command_;
};

// The opener command found in PATH (xdg-open, else gio open); empty when neither is installed.
std::vector<std::string> default_open_command();

}  // namespace sondrel::shell
