#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/web/app_context.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

// The desktop shell on GTK 3 and WebKitGTK: one top-level window with one web view per window
// label, all views in one web context whose storage lives in the data folder, so that local
// storage is shared. Pages are served from the embedded files on the application's own scheme
// ("sondrel://localhost/index.html?window=LABEL"), files from disk on the asset scheme
// ("sondrel-asset://localhost/" + encodeURIComponent(path), inside the asset scope), and reach the
// core only through the page bridge: window.webkit.messageHandlers.sondrel.postMessage(text)
// answers with the reply text, and events arrive through window.__sondrelEvent(text).
namespace sondrel::shell::gtk {

struct GtkShellOptions {
  // The compiled application context: identity, the page bridge's permissions, the embedded
  // files and the asset scope. Read when build() runs, so it may be filled by the configuration
  // step before that; must outlive the shell.
  const web::AppContext* context = nullptr;
  // Settings stores and the web views' storage (below "webview"); empty: the application data
  // folder of the environment.
  std::filesystem::path data_folder{};
  // The single-instance socket's folder; empty: $XDG_RUNTIME_DIR/<identifier>, else a private
  // folder under /tmp.
  std::filesystem::path runtime_folder{};
  // Where the autostart entry goes (below "autostart"); empty: $XDG_CONFIG_HOME, else
  // $HOME/.config.
  std::filesystem::path config_home{};
  // The program the autostart entry starts; empty: this process's executable.
  std::filesystem::path executable{};
  // The URL opener's program and leading arguments; empty: xdg-open, else gio open.
  std::vector<std::string> open_command{};
  // What a later launch hands to the running instance (the working folder is this process's).
  std::vector<std::string> launch_args{};
  // The bus to hear wake-ups from; empty: the system bus.
  std::string system_bus_address{};
  // SIGTERM, SIGINT and SIGHUP end the loop as exit(0) does, with its run events.
  bool exit_on_termination_signals = true;
};

// Assembles the GTK shell. build() runs on the thread that will run the loop (the UI thread):
// when single instance was added it first hands the launch to a running instance and returns no
// shell; otherwise it initialises GTK (an error without a display) and prepares the web context.
class GtkShellBuilder : public ShellBuilder {
 public:
  explicit GtkShellBuilder(GtkShellOptions options);

  void add_single_instance(SecondInstanceHandler on_second_instance) override;
  void on_window_event(WindowEventHandler handler) override;
  void setup(SetupHook hook) override;
  void add_facility(Facility facility) override;
  void on_command(CommandHandler handler) override;
  Result<std::unique_ptr<Shell>> build(std::vector<WindowConfig> windows) override;

 private:
  GtkShellOptions options_;
  bool single_instance_ = false;
  SecondInstanceHandler on_second_instance_;
  WindowEventHandler on_window_event_;
  SetupHook setup_;
  std::set<Facility> facilities_;
  CommandHandler on_command_;
};

// The GTK objects behind a window of a GTK shell, for tests; UI thread only. Null when `shell`
// is not a GTK shell or has no such window.
GtkWindow* native_window(Shell& shell, std::string_view label);
WebKitWebView* web_view(Shell& shell, std::string_view label);

}  // namespace sondrel::shell::gtk
