#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

// The shell layer: what the core needs of a desktop webview shell (windows, the UI thread, the
// event bus, the command channel, single instance, the settings store and the small desktop
// facilities). The core only ever sees these interfaces; the backends are shell/fake (tests),
// shell/gtk (GTK + WebKitGTK) and shell/browser (a loopback server for a browser).
namespace sondrel::shell {

using Json = nlohmann::json;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// One window as the compiled configuration declares it. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x;
  std::optional<double> y;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;          // false: the window never takes keyboard focus
  bool file_drop_enabled = true;  // false: drops go to the page instead of the shell
  bool dark_theme = true;
  // Red, green, blue, alpha; unset leaves the backend's default.
  std::optional<std::array<uint8_t, 4>> background_color;
};

// A window by label. Operations may be called from any thread; the backend carries them out on
// the UI thread. Each returns an error when the window is gone or the backend refuses.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> close() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_focused() = 0;

  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;

  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  virtual Result<void> set_skip_taskbar(bool skip) = 0;
  virtual Result<void> set_title(std::string title) = 0;

  // Where the client area starts on screen. Windows without a frame of their own, as every
  // backend's are so far, start where their outer rectangle does.
  virtual Result<PhysicalPosition> inner_position() { return outer_position(); }
  // Dark or light native chrome. A backend without native chrome (a browser tab) accepts it and
  // has nothing to change.
  virtual Result<void> set_dark_theme(bool /*dark*/) { return {}; }
  // The window's icon, from pictures in memory (RGBA, 4 bytes a pixel, rows top to bottom), the
  // backend picking the size it needs; same rule for a backend without native chrome.
  struct IconImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
  };
  virtual Result<void> set_icon(std::vector<IconImage> /*images*/) { return {}; }
  // Loads the window's page again, as it was first opened. A backend that cannot says so.
  virtual Result<void> reload_page() { return make_error("this window cannot reload its page"); }
};

struct WindowEvent {
  enum class Kind { kCloseRequested, kFocused, kMoved, kResized, kScaleFactorChanged, kDestroyed };
  Kind kind = Kind::kFocused;
  bool focused = false;  // for kFocused: gained (true) or lost (false)

  // For kCloseRequested: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

enum class RunEvent { kReady, kExitRequested, kExit, kResumed };

// An event handler gets the payload as JSON text, exactly as the sender wrote it.
using EventHandler = std::function<void(const std::string& payload)>;
using ListenerId = uint64_t;

class Shell;

// One call of a named command from a page, as the shell delivers it: a JSON object of arguments,
// or a raw body with its headers. `respond` may be called once, from any thread.
struct CommandRequest {
  struct RawBody {
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Reply {
    bool ok = true;
    std::string json;  // the reply value, or the error value, as JSON text
  };

  std::string command;
  std::optional<std::string> json_args;  // set for a JSON call
  std::optional<RawBody> raw;            // set for a raw call
  std::string window_label;
  Shell* shell = nullptr;  // the running shell the call came through
  std::function<void(Reply)> respond;
};

// Takes a call over and returns true, or returns false and leaves it alone: the shell then
// rejects it with "Command {name} not found".
using CommandHandler = std::function<bool(CommandRequest& request)>;

// The text with which a shell rejects a call that no handler took.
std::string command_not_found_text(std::string_view command);

// The key-value store behind one file ("settings.json"). One instance per file for the whole
// process, shared with the web UI, so a read sees the latest value the pages wrote.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<Json> get(std::string_view key) = 0;
  virtual void set(std::string_view key, Json value) = 0;
  virtual bool remove(std::string_view key) = 0;
  virtual Result<void> save() = 0;
  virtual Result<void> reload() = 0;
  // Every key with its value, in key order, and removing them all; the pages' store handle offers
  // both. A store that cannot do them fails them.
  virtual Result<std::vector<std::pair<std::string, Json>>> entries() {
    return make_error("this settings store cannot list its keys");
  }
  virtual Result<void> clear() { return make_error("this settings store cannot be cleared"); }
};

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void> open_url(std::string_view url) = 0;
  virtual Result<void> reveal_in_folder(std::string_view path) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Asks the user for one file; `done` gets the path, or nothing when the dialog was cancelled.
  virtual void pick_file(std::string title, std::vector<FileFilter> filters,
                         std::function<void(std::optional<std::string>)> done) = 0;
  // Asks the user where to save a file: the system's save dialog with `default_name` filled in
  // and the one filter, no title, owner or starting folder of its own. `done` gets the chosen
  // place (a local path, or a URI for a place that is not one), nothing when cancelled, or the
  // dialog's failure. A shell without a save dialog fails at once.
  virtual void save_file(std::string default_name, FileFilter filter,
                         std::function<void(Result<std::optional<std::string>>)> done) {
    (void)default_name;
    (void)filter;
    done(make_error("saving a file is not supported by this shell"));
  }
};

enum class ShortcutState { kPressed, kReleased };
using ShortcutHandler = std::function<void(const std::string& shortcut, ShortcutState state)>;

// System-wide hotkeys with a regular key. Shortcut texts are accelerators such as
// "Control+Alt+Space".
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Result<void> register_shortcut(std::string_view shortcut) = 0;
  virtual Result<void> unregister_shortcut(std::string_view shortcut) = 0;
  virtual Result<void> unregister_all() = 0;
  virtual bool is_registered(std::string_view shortcut) = 0;
};

using SecondInstanceHandler =
    std::function<void(Shell& shell, std::vector<std::string> args, std::string cwd)>;
using WindowEventHandler = std::function<void(Shell& shell, Window& window, WindowEvent& event)>;
using SetupHook = std::function<Result<void>(Shell& shell)>;
using RunEventHandler = std::function<void(Shell& shell, RunEvent event)>;

// The running shell.
class Shell {
 public:
  virtual ~Shell() = default;

  // Windows. A missing label gives null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // The mouse pointer on screen, physical pixels. A shell that cannot see the pointer fails.
  virtual Result<std::pair<double, double>> cursor_position() {
    return make_error("the pointer position is not known to this shell");
  }

  // Runs `task` on the UI thread, after whatever is already queued there.
  virtual void post_to_ui(std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;

  // The event bus. `payload` is JSON text. Core listeners hear events from pages and from
  // the core alike.
  virtual Result<void> emit(std::string_view event, std::string payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event,
                               std::string payload) = 0;
  virtual ListenerId listen(std::string_view event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Asks the event loop to end with `code`; the run events "exit requested" and "exit" follow.
  virtual void exit(int code) = 0;

  // Facilities. Those the builder did not add are null.
  virtual Result<std::shared_ptr<SettingsStore>> open_store(std::string_view file_name) = 0;
  virtual LaunchAtLogin* launch_at_login() = 0;
  virtual UrlOpener* url_opener() = 0;
  virtual FileDialogs* file_dialogs() = 0;

  // The global-shortcut facility is added to the running shell (setup does it once the hotkey
  // settings are read); null until then.
  virtual Result<GlobalShortcuts*> add_global_shortcuts(ShortcutHandler handler) = 0;
  virtual GlobalShortcuts* global_shortcuts() = 0;

  // Runs the event loop on this thread until it exits and returns the exit code. When the loop
  // is ready the configured windows are created and the setup hook runs; a setup error ends
  // the loop at once with a non-zero code.
  virtual int run(RunEventHandler on_run_event) = 0;
};

enum class Facility {
  kSingleInstance,
  kLaunchAtLogin,
  kSettingsStore,
  kUrlOpener,
  kFileDialogs,
  kWindowPositioner,
  kUpdater,
};

// Assembles a shell. The order of the calls is the order in which the facilities come up.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;

  // A second launch in application mode hands its arguments and working folder to the running
  // instance and ends; `build` then reports it by returning no shell.
  virtual void add_single_instance(SecondInstanceHandler on_second_instance) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void setup(SetupHook hook) = 0;
  virtual void add_facility(Facility facility) = 0;
  virtual void on_command(CommandHandler handler) = 0;

  // Builds the shell with the windows of `windows`, created once the loop is ready, before setup.
  // A null shell without error means another instance took over.
  virtual Result<std::unique_ptr<Shell>> build(std::vector<WindowConfig> windows) = 0;
};

}  // namespace sondrel::shell
