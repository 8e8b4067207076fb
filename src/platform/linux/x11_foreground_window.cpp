#include "platform/linux/x11_foreground_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_property.hpp"
#include "platform/monitor_choice.hpp"
#include "platform/process_name.hpp"
#include "rich_text/paste_target.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

std::string window_title(Display* display, ::Window window) {
  if (auto name = read_x11_property(display, window, "_NET_WM_NAME",
                                    XInternAtom(display, "UTF8_STRING", False))) {
    if (!name->bytes.empty()) return std::string(name->bytes.begin(), name->bytes.end());
  }
  // The legacy name is Latin-1 (or compound text); only its ASCII survives unchanged.
  if (auto name = read_x11_property(display, window, "WM_NAME")) {
    std::string text;
    for (unsigned char c : name->bytes) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
  }
  return {};
}

std::optional<std::string> executable_of(uint32_t pid) {
  std::error_code error;
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  std::string path = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// Terminal programs by the names they give their windows (WM_CLASS), for terminals whose desktop
// entry is missing or says nothing.
constexpr std::string_view kTerminalPrograms[] = {
    "xterm",
    "uxterm",
    "urxvt",
    "rxvt",
    "rxvt-unicode",
    "st",
    "st-256color",
    "konsole",
    "gnome-terminal",
    "gnome-terminal-server",
    "xfce4-terminal",
    "mate-terminal",
    "lxterminal",
    "qterminal",
    "tilix",
    "terminator",
    "kitty",
    "alacritty",
    "foot",
    "footclient",
    "wezterm",
    "org.wezfurlong.wezterm",
    "ghostty",
    "com.mitchellh.ghostty",
    "tabby",
    "terminology",
    "sakura",
    "guake",
    "tilda",
    "yakuake",
    "cool-retro-term",
    "eterm",
    "aterm",
    "kgx",
    "org.gnome.console",
    "ptyxis",
    "blackbox",
    "contour",
    "warp",
};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool names_terminal_program(std::string_view window_class) {
  const std::string lower = ascii_lower(window_class);
  return std::find(std::begin(kTerminalPrograms), std::end(kTerminalPrograms), lower) !=
         std::end(kTerminalPrograms);
}

bool entry_is_terminal(const std::optional<DesktopEntry>& entry) {
  return entry && std::find(entry->categories.begin(), entry->categories.end(),
                            "TerminalEmulator") != entry->categories.end();
}

// libatspi keeps process-wide state and is not safe to enter from two threads at once.
std::mutex& atspi_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string take_gerror_message(GError* error, std::string_view fallback) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

// The focused element below `window`, or null.
AtspiAccessible* focused_below(AtspiAccessible* window, GError** error) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(window);
  if (collection == nullptr) return nullptr;
  AtspiStateSet* states = atspi_state_set_new(nullptr);
  atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
  AtspiMatchRule* rule = atspi_match_rule_new(
      states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
  GArray* matches = atspi_collection_get_matches(
      collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error);
  AtspiAccessible* found = nullptr;
  if (matches != nullptr) {
    if (matches->len > 0) found = g_object_ref(g_array_index(matches, AtspiAccessible*, 0));
    for (guint i = 0; i < matches->len; ++i)
      g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
  }
  g_object_unref(rule);
  g_object_unref(states);
  g_object_unref(collection);
  return found;
}

Result<bool> element_is_editable(AtspiAccessible* element) {
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  const bool focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
  const bool enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) ||
                       atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
  const bool editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
  const bool read_only = atspi_state_set_contains(states, ATSPI_STATE_READ_ONLY);
  g_object_unref(states);
  if (!focused || !focusable || !enabled) return false;
  // The editable state stands for a writable value; read-only wins over it.
  if (editable) return !read_only;
  if (AtspiEditableText* text = atspi_accessible_get_editable_text_iface(element)) {
    g_object_unref(text);
    return true;
  }
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  if (error != nullptr) return make_error(take_gerror_message(error, "AT-SPI role query failed"));
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_EDITBAR;
}

}  // namespace

Result<std::unique_ptr<X11ForegroundWindow>> X11ForegroundWindow::open(
    XrandrMonitors& monitors, EnvLookup lookup, const std::string& display_name) {
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return make_error("Cannot open X display " + display_name);
  ignore_x_errors_on(display);
  return std::unique_ptr<X11ForegroundWindow>(
      new X11ForegroundWindow(display, monitors, std::move(lookup)));
}

X11ForegroundWindow::X11ForegroundWindow(Display* display, XrandrMonitors& monitors,
                                         EnvLookup lookup)
    : display_(display), monitors_(monitors), lookup_(std::move(lookup)) {}

X11ForegroundWindow::~X11ForegroundWindow() {
  stop_ignoring_x_errors_on(display_);
  XCloseDisplay(display_);
}

std::optional<X11ForegroundWindow::Active> X11ForegroundWindow::active_window() {
  std::lock_guard lock(mutex_);
  auto active =
      read_x11_property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || active->items.empty() || active->items[0] == 0) return std::nullopt;
  Active found;
  found.window = static_cast<unsigned long>(active->items[0]);
  const ::Window window = found.window;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  found.title = window_title(display_, window);
  if (auto pid = read_x11_property(display_, window, "_NET_WM_PID", XA_CARDINAL);
      pid && !pid->items.empty() && pid->items[0] > 0) {
    found.pid = static_cast<uint32_t>(pid->items[0]);
  }
  XClassHint hint{};
  if (XGetClassHint(display_, window, &hint)) {
    if (hint.res_name != nullptr) found.res_name = hint.res_name;
    if (hint.res_class != nullptr) found.res_class = hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  if (auto types = read_x11_property(display_, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
    const Atom desktop = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    for (long type : types->items)
      found.desktop = found.desktop || static_cast<Atom>(type) == desktop;
  }
  return found;
}

ForegroundApp X11ForegroundWindow::foreground_window_app() {
  const std::string unknown(kUnknownApp);
  std::optional<Active> active = active_window();
  if (!active) return {unknown, unknown, ""};
  const bool class_is_terminal =
      names_terminal_program(active->res_class) || names_terminal_program(active->res_name);
  std::optional<std::string> executable = active->pid ? executable_of(*active->pid) : std::nullopt;
  std::optional<std::string> stem = executable ? process_name_from_path(*executable) : std::nullopt;
  if (!stem) return {unknown, unknown, active->title, class_is_terminal};
  std::string description;
  const std::vector<DesktopEntry> entries = read_desktop_entries(xdg_data_folders(lookup_));
  std::optional<DesktopEntry> entry =
      entry_for_window_class(entries, active->res_class, active->res_name);
  if (!entry) entry = entry_for_executable(entries, *executable);
  if (entry) description = entry->name;
  if (description.empty()) description = *stem;
  const bool terminal =
      class_is_terminal || entry_is_terminal(entry) ||
      rich_text::classify_paste_target(description) == rich_text::PasteTargetKind::Terminal ||
      rich_text::classify_paste_target(*stem) == rich_text::PasteTargetKind::Terminal;
  return {*stem, description, active->title, terminal};
}

std::optional<MonitorBounds> X11ForegroundWindow::foreground_monitor_bounds() {
  std::optional<Active> active = active_window();
  if (!active) return std::nullopt;
  std::optional<Monitor> monitor = monitors_.monitor_of_window(active->window);
  if (!monitor) return std::nullopt;
  std::optional<Rect> frame = monitors_.window_frame(active->window);
  const bool covered = frame && !active->desktop && window_covers(*frame, monitor->bounds);
  return MonitorBounds{
      .bounds = monitor->bounds, .work_area = monitor->work_area, .covered = covered};
}

Result<bool> X11ForegroundWindow::focused_element_is_editable() {
  std::lock_guard lock(atspi_mutex());
  static const int init = atspi_init();
  if (init != 0 && init != 1) return make_error("AT-SPI could not be initialised");
  GError* error = nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return make_error("AT-SPI has no desktop");
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  if (error != nullptr) {
    g_object_unref(desktop);
    return make_error(take_gerror_message(error, "AT-SPI desktop query failed"));
  }
  std::optional<Result<bool>> answer;
  for (gint a = 0; a < apps && !answer; ++a) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    if (app == nullptr) continue;
    const gint windows = atspi_accessible_get_child_count(app, nullptr);
    for (gint w = 0; w < windows && !answer; ++w) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
      if (window == nullptr) continue;
      AtspiStateSet* states = atspi_accessible_get_state_set(window);
      const bool active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
      g_object_unref(states);
      if (active) {
        GError* match_error = nullptr;
        AtspiAccessible* focused = focused_below(window, &match_error);
        if (match_error != nullptr) {
          answer = make_error(take_gerror_message(match_error, "AT-SPI focus query failed"));
        } else if (focused != nullptr) {
          answer = element_is_editable(focused);
          g_object_unref(focused);
        } else {
          answer = false;  // an active window with nothing focused in it takes no text
        }
      }
      g_object_unref(window);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  // No accessible application has an active window: nothing to type into that AT-SPI knows of.
  return answer.value_or(false);
}

}  // namespace sondrel::platform::linux_desktop
