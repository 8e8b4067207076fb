#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "shell/web/app_context.hpp"

// The shell for an ordinary browser: a loopback HTTP and WebSocket server serving the embedded
// web UI, one tab per window label. It exists for end-to-end tests and for running without a
// display.
//
// Transport. Each window's page is at http://127.0.0.1:PORT/?window=LABEL&token=TOKEN, which the
// shell prints as "[Shell] window LABEL: ADDRESS" when the window is created. The page opens
// ws://127.0.0.1:PORT/bridge?window=LABEL&token=TOKEN; each call arrives as
// {"id": N, "call": <call>} and is answered with {"id": N, "reply": <reply>}, the call and reply
// objects being those of web::PageBridge; events arrive as PageBridge::event_message texts.
// Assets are at /asset/<encoded path>?token=TOKEN.
//
// Security. The server binds 127.0.0.1 only. TOKEN is 32 random bytes per run, compared in
// constant time. Every request and upgrade without it gets 403. The bridge and the asset route
// take it from the query only; the page files also from the HttpOnly, SameSite=Strict cookie
// that the shell sets on every page it serves, so that a page's own scripts and styles load.
// A WebSocket whose Origin header is not exactly the app origin http://127.0.0.1:PORT gets 403.
//
// Threading. The UI thread is the one that calls run(); the server runs on a runtime of the
// shell's own. Page calls reach the PageBridge, and through it the command handler, on the UI
// thread; replies and events may be sent from any thread.
//
// The URL opener exists only when the options name an opener command (the page's own browser
// cannot start another program); it then runs that command with the address as its last
// argument. Not available in a browser: launch at login and file dialogs (those facilities
// are null) and global shortcuts (the facility exists but refuses every shortcut). Window
// operations are recorded, not carried out; the only window event is kDestroyed, after close().
// Single instance works only when the options bring the means to claim it.
namespace sondrel {
class Runtime;
}

namespace sondrel::shell::browser {

struct BrowserShellOptions {
  // Hands each later launch's arguments and working folder to the running instance.
  using LaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The compiled application context: the embedded files, the page bridge's permissions, the
  // version and the asset scope. Read when build() runs, so it may be filled in by the
  // configuration step before that; must outlive the shell.
  const web::AppContext* context = nullptr;
  std::filesystem::path data_folder;  // where the settings store files live
  uint16_t port = 0;                  // 0: any free port
  // Receives each "[Shell] window ..." line, without its line end. Default: one write of the
  // line to standard output.
  std::function<void(const std::string& line)> announce;
  // With single instance added: hands this launch to a running instance and returns null, or
  // makes this process the instance, calling `on_launch` (on any thread) for each later launch,
  // and returns what keeps the claim. An error is logged and the shell runs without the check.
  // Unset: single instance is not supported.
  std::function<Result<std::shared_ptr<void>>(LaunchHandler on_launch)> claim_single_instance;
  // With the URL opener facility added: the program and leading arguments that open an address
  // (given last). Empty: no URL opener.
  std::vector<std::string> open_command;
  // SIGTERM, SIGINT and SIGHUP end the loop as exit(0) does, with its run events.
  bool exit_on_termination_signals = true;
};

class BrowserShell : public Shell {
 public:
  ~BrowserShell() override;

  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() override;
  void post_to_ui(std::function<void()> task) override;
  bool on_ui_thread() const override;
  Result<void> emit(std::string_view event, std::string payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       std::string payload) override;
  ListenerId listen(std::string_view event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  void exit(int code) override;
  Result<std::shared_ptr<SettingsStore>> open_store(std::string_view file_name) override;
  LaunchAtLogin* launch_at_login() override { return nullptr; }
  UrlOpener* url_opener() override;
  FileDialogs* file_dialogs() override { return nullptr; }
  Result<GlobalShortcuts*> add_global_shortcuts(ShortcutHandler handler) override;
  GlobalShortcuts* global_shortcuts() override;
  int run(RunEventHandler on_run_event) override;

  uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT".
  const std::string& app_origin() const;
  // The address of a window's page, as announced.
  std::string page_address(std::string_view label) const;

  struct State;

 private:
  friend class BrowserShellBuilder;
  explicit BrowserShell(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::unique_ptr<Runtime> runtime_;  // runs the server; stopped before the state goes
};

class BrowserShellBuilder : public ShellBuilder {
 public:
  explicit BrowserShellBuilder(BrowserShellOptions options);

  void add_single_instance(SecondInstanceHandler on_second_instance) override;
  void on_window_event(WindowEventHandler handler) override;
  void setup(SetupHook hook) override;
  void add_facility(Facility facility) override;
  void on_command(CommandHandler handler) override;
  // Claims the single instance when it was added (no shell: another instance took over), then
  // starts the server, so that the port is known; the windows are created when run() starts.
  Result<std::unique_ptr<Shell>> build(std::vector<WindowConfig> windows) override;

  Result<std::unique_ptr<BrowserShell>> build_browser_shell(std::vector<WindowConfig> windows);

 private:
  BrowserShellOptions options_;
  bool single_instance_ = false;
  SecondInstanceHandler on_second_instance_;
  WindowEventHandler on_window_event_;
  SetupHook setup_;
  std::set<Facility> facilities_;
  CommandHandler on_command_;
};

// "global shortcuts are not available in the browser shell".
inline constexpr std::string_view kNoGlobalShortcutsText =
    "global shortcuts are not available in the browser shell";

}  // namespace sondrel::shell::browser
