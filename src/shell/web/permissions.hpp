#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which of the shell's own facility operations the pages may call, from which windows, and
// which addresses the URL opener may open. The program's own commands never consult it.
namespace sondrel::shell::web {

// Operation names are "<facility>.<operation>", e.g. "store.set", "event.emit",
// "window.start_dragging", "dialog.open", "opener.open_url".
class PermissionTable {
 public:
  PermissionTable();
  bool allows(std::string_view operation, std::string_view window_label) const;
  // The URL opener's scope; false means "Not allowed to open url {url}".
  bool may_open_url(std::string_view url) const;
  const std::vector<std::string>& granted_operations() const { return granted_; }

 private:
  std::vector<std::string> granted_;  // sorted
  std::vector<std::string> windows_;
};

std::string not_allowed_to_open_text(std::string_view url);
// "{operation} not allowed": the refusal of an operation the table does not grant the window.
std::string operation_not_allowed_text(std::string_view operation);

}  // namespace sondrel::shell::web
