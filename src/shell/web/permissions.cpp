#include "shell/web/permissions.hpp"

#include <algorithm>
#include <array>

namespace sondrel::shell::web {
namespace {

// Every label a grant names; the windows the configuration creates, the recorder the meeting
// recorder opens, and the permission guide.
constexpr std::array<std::string_view, 5> kGrantedWindows = {"main", "permission-guide", "recorder",
                                                             "tray-popover", "visualizer"};

// The closed list of facility operations the pages may call. What is missing is refused: no
// window is shown, hidden, focused, sized, placed, closed or created from a page, no dialog but
// the file-open one, no updater operation.
constexpr std::array<std::string_view, 117> kGrantedOperations = {
    // application
    "app.version", "app.name", "app.identifier", "app.bundle_type", "app.shell_version",
    "app.register_listener", "app.remove_listener", "app.supports_multiple_windows",
    // start at login
    "launch_at_login.enable", "launch_at_login.disable", "launch_at_login.is_enabled",
    // dialogs
    "dialog.open",
    // events
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // global shortcuts
    "global_shortcut.register",
    // images
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu",
    "menu.set_as_window_menu", "menu.set_as_window_list_menu", "menu.set_as_help_menu", "menu.text",
    "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator",
    "menu.is_checked", "menu.set_checked", "menu.set_icon",
    // URL opener
    "opener.open_url", "opener.reveal",
    // paths
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.extname", "path.basename", "path.is_absolute",
    // window positioner
    "positioner.move_window", "positioner.move_window_constrained",
    "positioner.set_tray_icon_state",
    // resources
    "resources.close",
    // settings store
    "store.load", "store.get_store", "store.set", "store.get", "store.has", "store.delete",
    "store.clear", "store.reset", "store.keys", "store.values", "store.entries", "store.length",
    "store.reload", "store.save",
    // tray
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu",
    "tray.set_tooltip", "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path",
    "tray.set_icon_as_template", "tray.set_icon_with_as_template",
    "tray.set_show_menu_on_left_click",
    // webviews
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    // windows
    "window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
    "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.title", "window.current_monitor", "window.primary_monitor",
    "window.monitor_from_point", "window.available_monitors", "window.cursor_position",
    "window.theme", "window.is_always_on_top", "window.activity_name", "window.scene_identifier",
    "window.toggle_maximize", "window.start_dragging"};

// The URL opener's scope: each pattern is a literal prefix followed by "*".
constexpr std::array<std::string_view, 4> kOpenableUrlPrefixes = {"mailto:", "tel:", "http://",
                                                                  "https://"};

}  // namespace

PermissionTable::PermissionTable()
    : granted_(kGrantedOperations.begin(), kGrantedOperations.end()),
      windows_(kGrantedWindows.begin(), kGrantedWindows.end()) {
  std::sort(granted_.begin(), granted_.end());
  std::sort(windows_.begin(), windows_.end());
}

bool PermissionTable::allows(std::string_view operation, std::string_view window_label) const {
  auto less = [](const std::string& a, std::string_view b) { return a < b; };
  auto op = std::lower_bound(granted_.begin(), granted_.end(), operation, less);
  if (op == granted_.end() || *op != operation) return false;
  auto label = std::lower_bound(windows_.begin(), windows_.end(), window_label, less);
  return label != windows_.end() && *label == window_label;
}

bool PermissionTable::may_open_url(std::string_view url) const {
  return std::any_of(kOpenableUrlPrefixes.begin(), kOpenableUrlPrefixes.end(),
                     [url](std::string_view prefix) { return url.starts_with(prefix); });
}

std::string not_allowed_to_open_text(std::string_view url) {
  return "Not allowed to open url " + std::string(url);
}

std::string operation_not_allowed_text(std::string_view operation) {
  return std::string(operation) + " not allowed";
}

}  // namespace sondrel::shell::web
