#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/shell.hpp"

// The in-memory shell for tests: windows are records, every emitted event is captured, commands
// are invoked directly and the UI queue runs when the test says so. Every facility can be told
// to fail. Safe to call from several threads; the "UI thread" is the thread that started it.
namespace sondrel::shell::fake {

// What a fake window is at the moment.
struct WindowState {
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  bool ignore_cursor_events = false;
  bool skip_taskbar = false;
  std::string title;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool closed = false;
  // Where the client area starts; none: at the outer position (no frame).
  std::optional<PhysicalPosition> inner_position;
  std::optional<bool> dark_theme;    // none until set_dark_theme
  std::vector<uint32_t> icon_sizes;  // the widths of the last set_icon's pictures
  int page_reloads = 0;
};

class FakeShell;

class FakeWindow : public Window {
 public:
  FakeWindow(FakeShell& shell, const WindowConfig& config);

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<void> close() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> set_title(std::string title) override;
  Result<PhysicalPosition> inner_position() override;
  Result<void> set_dark_theme(bool dark) override;
  Result<void> set_icon(std::vector<IconImage> images) override;
  Result<void> reload_page() override;

  WindowState state() const;
  void set_state(const WindowState& state);
  // Every operation that failing() names returns an error instead of acting.
  void fail_operations(std::set<std::string> names);

 private:
  Result<void> mutate(const char* op, const std::function<void(WindowState&)>& change);
  template <typename T>
  Result<T> query(const char* op, T WindowState::*field);

  FakeShell& shell_;
  std::string label_;
  mutable std::mutex mutex_;
  WindowState state_;
  std::set<std::string> failing_;
};

class FakeSettingsStore : public SettingsStore {
 public:
  std::optional<Json> get(std::string_view key) override;
  void set(std::string_view key, Json value) override;
  bool remove(std::string_view key) override;
  Result<void> save() override;
  Result<void> reload() override;
  Result<std::vector<std::pair<std::string, Json>>> entries() override;
  Result<void> clear() override;

  int saves() const;

 private:
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  int saves_ = 0;
};

class FakeLaunchAtLogin : public LaunchAtLogin {
 public:
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  bool enabled = false;
  bool fail_query = false;
  bool fail_change = false;
  std::vector<bool> changes;  // every enable (true) and disable (false) asked for
};

class FakeUrlOpener : public UrlOpener {
 public:
  Result<void> open_url(std::string_view url) override;
  Result<void> reveal_in_folder(std::string_view path) override;

  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  bool fail = false;
};

class FakeFileDialogs : public FileDialogs {
 public:
  void pick_file(std::string title, std::vector<FileFilter> filters,
                 std::function<void(std::optional<std::string>)> done) override;

  std::optional<std::string> answer;  // what the "user" picks; none cancels
  std::vector<std::string> titles;

  struct SaveCall {
    std::string default_name;
    FileFilter filter;
  };
  void save_file(std::string default_name, FileFilter filter,
                 std::function<void(Result<std::optional<std::string>>)> done) override;
  // The save dialog's scripted answer: a path, a URI, nothing (cancel) or a failure.
  Result<std::optional<std::string>> save_answer = std::optional<std::string>();
  std::vector<SaveCall> saves;
};

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  explicit FakeGlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}

  Result<void> register_shortcut(std::string_view shortcut) override;
  Result<void> unregister_shortcut(std::string_view shortcut) override;
  Result<void> unregister_all() override;
  bool is_registered(std::string_view shortcut) override;

  // Shortcut texts that the "system" refuses to register.
  void refuse(std::set<std::string> shortcuts);
  // Delivers a press or release of a registered shortcut; an unregistered one is not delivered.
  bool deliver(const std::string& shortcut, ShortcutState state);
  std::set<std::string> registered() const;
  // Every register ("+text") and unregister ("-text") in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  ShortcutHandler handler_;
  std::set<std::string> registered_;
  std::set<std::string> refused_;
  std::vector<std::string> calls_;
};

struct EmittedEvent {
  std::optional<std::string> target;  // a window label for emit_to, none for emit to all
  std::string event;
  std::string payload;
};

class FakeShell : public Shell {
 public:
  FakeShell(std::vector<std::string> assembly, std::set<Facility> facilities,
            std::vector<WindowConfig> windows, SecondInstanceHandler on_second_instance,
            WindowEventHandler on_window_event, SetupHook setup, CommandHandler on_command);
  ~FakeShell() override;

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
  LaunchAtLogin* launch_at_login() override;
  UrlOpener* url_opener() override;
  FileDialogs* file_dialogs() override;
  Result<GlobalShortcuts*> add_global_shortcuts(ShortcutHandler handler) override;
  GlobalShortcuts* global_shortcuts() override;
  Result<std::pair<double, double>> cursor_position() override;
  // Starts the loop and keeps running posted tasks until exit() is called.
  int run(RunEventHandler on_run_event) override;

  // Test driving, from the test's thread (which becomes the UI thread at start()):
  // ready, window creation and setup, without blocking; returns setup's result.
  Result<void> start(RunEventHandler on_run_event);
  // Runs posted UI tasks until the queue is empty; returns how many ran.
  size_t run_until_idle();
  // How many posted UI tasks wait to run; any thread.
  size_t queued_ui_tasks() const;
  // A page emits an event (as the web UI does with "setting-changed").
  void page_emit(std::string_view event, std::string payload);
  // A page calls a command; returns the reply when it came synchronously (a later reply of an
  // asynchronous command is lost: use the handler directly to see it).
  std::optional<CommandRequest::Reply> invoke(std::string command, std::string json_args,
                                              std::string window_label = "main");
  std::optional<CommandRequest::Reply> invoke_raw(std::string command, CommandRequest::RawBody body,
                                                  std::string window_label = "main");
  WindowEvent send_window_event(std::string_view label, WindowEvent event);
  void send_run_event(RunEvent event);
  void second_launch(std::vector<std::string> args, std::string cwd);

  // Inspection and scripting.
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  std::vector<EmittedEvent> emitted() const;
  std::vector<EmittedEvent> emitted(std::string_view event) const;
  void clear_emitted();
  const std::vector<std::string>& assembly() const { return assembly_; }
  std::optional<int> exit_code() const;
  void fail_store_open(bool fail) { fail_store_open_ = fail; }
  void fail_global_shortcuts(bool fail) { fail_global_shortcuts_ = fail; }
  std::shared_ptr<FakeSettingsStore> settings_store(std::string_view file_name = "settings.json");
  FakeLaunchAtLogin& fake_launch_at_login() { return launch_at_login_; }
  FakeUrlOpener& fake_url_opener() { return url_opener_; }
  FakeFileDialogs& fake_file_dialogs() { return file_dialogs_; }
  FakeGlobalShortcuts* fake_global_shortcuts();
  // Where the "pointer" is; none makes cursor_position fail.
  void set_cursor_position(std::optional<std::pair<double, double>> position);

 private:
  void dispatch_to_listeners(const std::string& event, const std::string& payload);
  std::optional<CommandRequest::Reply> deliver(CommandRequest request);

  std::vector<std::string> assembly_;
  std::set<Facility> facilities_;
  std::vector<WindowConfig> window_configs_;
  SecondInstanceHandler on_second_instance_;
  WindowEventHandler on_window_event_;
  SetupHook setup_;
  CommandHandler on_command_;
  RunEventHandler on_run_event_;
  std::thread::id ui_thread_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::deque<std::function<void()>> ui_queue_;
  std::vector<EmittedEvent> emitted_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_listener_ = 1;
  std::map<std::string, std::shared_ptr<FakeSettingsStore>, std::less<>> stores_;
  std::optional<int> exit_code_;
  bool fail_store_open_ = false;
  bool fail_global_shortcuts_ = false;
  std::optional<std::pair<double, double>> cursor_;
  FakeLaunchAtLogin launch_at_login_;
  FakeUrlOpener url_opener_;
  FakeFileDialogs file_dialogs_;
  std::unique_ptr<FakeGlobalShortcuts> global_shortcuts_;
};

class FakeShellBuilder : public ShellBuilder {
 public:
  void add_single_instance(SecondInstanceHandler on_second_instance) override;
  void on_window_event(WindowEventHandler handler) override;
  void setup(SetupHook hook) override;
  void add_facility(Facility facility) override;
  void on_command(CommandHandler handler) override;
  Result<std::unique_ptr<Shell>> build(std::vector<WindowConfig> windows) override;

  // The calls made on the builder, in order, e.g. "single-instance", "facility:settings-store".
  const std::vector<std::string>& assembly() const { return assembly_; }
  // Makes build() report that another instance took over.
  bool another_instance_running = false;
  bool fail_build = false;

 private:
  std::vector<std::string> assembly_;
  std::set<Facility> facilities_;
  SecondInstanceHandler on_second_instance_;
  WindowEventHandler on_window_event_;
  SetupHook setup_;
  CommandHandler on_command_;
};

const char* facility_name(Facility facility);

}  // namespace sondrel::shell::fake
