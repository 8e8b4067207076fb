#include "shell/fake/fake_shell.hpp"

#include <cmath>

#include "base/json_writer.hpp"

namespace sondrel::shell::fake {
namespace {

Error refused(std::string_view what) { return Error{std::string(what) + " failed (scripted)"}; }

}  // namespace

const char* facility_name(Facility facility) {
  switch (facility) {
    case Facility::kSingleInstance:
      return "single-instance";
    case Facility::kLaunchAtLogin:
      return "launch-at-login";
    case Facility::kSettingsStore:
      return "settings-store";
    case Facility::kUrlOpener:
      return "url-opener";
    case Facility::kFileDialogs:
      return "file-dialogs";
    case Facility::kWindowPositioner:
      return "window-positioner";
    case Facility::kUpdater:
      return "updater";
  }
  return "unknown";
}

// ---- FakeWindow

FakeWindow::FakeWindow(FakeShell& shell, const WindowConfig& config)
    : shell_(shell), label_(config.label) {
  state_.visible = config.visible;
  state_.focused = config.visible && config.focus;
  state_.always_on_top = config.always_on_top;
  state_.skip_taskbar = config.skip_taskbar;
  state_.title = config.title;
  state_.size = {static_cast<uint32_t>(std::lround(config.width)),
                 static_cast<uint32_t>(std::lround(config.height))};
  state_.position = {static_cast<int32_t>(std::lround(config.x.value_or(0))),
                     static_cast<int32_t>(std::lround(config.y.value_or(0)))};
}

Result<void> FakeWindow::mutate(const char* op, const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  if (state_.closed) return make_error("window closed");
  if (failing_.count(op)) return make_error(refused(op));
  change(state_);
  return {};
}

template <typename T>
Result<T> FakeWindow::query(const char* op, T WindowState::*field) {
  std::lock_guard lock(mutex_);
  if (state_.closed) return make_error("window closed");
  if (failing_.count(op)) return make_error(refused(op));
  return state_.*field;
}

Result<void> FakeWindow::show() {
  return mutate("show", [](WindowState& s) { s.visible = true; });
}
Result<void> FakeWindow::hide() {
  return mutate("hide", [](WindowState& s) {
    s.visible = false;
    s.focused = false;
  });
}
Result<void> FakeWindow::set_focus() {
  return mutate("set_focus", [](WindowState& s) { s.focused = true; });
}
Result<void> FakeWindow::unminimize() {
  return mutate("unminimize", [](WindowState& s) { s.minimized = false; });
}
Result<void> FakeWindow::close() {
  return mutate("close", [](WindowState& s) {
    s.closed = true;
    s.visible = false;
  });
}
Result<bool> FakeWindow::is_visible() { return query("is_visible", &WindowState::visible); }
Result<bool> FakeWindow::is_minimized() { return query("is_minimized", &WindowState::minimized); }
Result<bool> FakeWindow::is_focused() { return query("is_focused", &WindowState::focused); }
Result<PhysicalPosition> FakeWindow::outer_position() {
  return query("outer_position", &WindowState::position);
}
Result<PhysicalSize> FakeWindow::outer_size() { return query("outer_size", &WindowState::size); }
Result<double> FakeWindow::scale_factor() {
  return query("scale_factor", &WindowState::scale_factor);
}
Result<void> FakeWindow::set_position(PhysicalPosition position) {
  return mutate("set_position", [&](WindowState& s) { s.position = position; });
}
Result<void> FakeWindow::set_size(PhysicalSize size) {
  return mutate("set_size", [&](WindowState& s) { s.size = size; });
}
Result<void> FakeWindow::set_always_on_top(bool on) {
  return mutate("set_always_on_top", [&](WindowState& s) { s.always_on_top = on; });
}
Result<void> FakeWindow::set_ignore_cursor_events(bool ignore) {
  return mutate("set_ignore_cursor_events",
                [&](WindowState& s) { s.ignore_cursor_events = ignore; });
}
Result<void> FakeWindow::set_skip_taskbar(bool skip) {
  return mutate("set_skip_taskbar", [&](WindowState& s) { s.skip_taskbar = skip; });
}
Result<void> FakeWindow::set_title(std::string title) {
  return mutate("set_title", [&](WindowState& s) { s.title = std::move(title); });
}

Result<PhysicalPosition> FakeWindow::inner_position() {
  std::lock_guard lock(mutex_);
  if (state_.closed) return make_error("window closed");
  if (failing_.count("inner_position")) return make_error(refused("inner_position"));
  return state_.inner_position.value_or(state_.position);
}
Result<void> FakeWindow::set_dark_theme(bool dark) {
  return mutate("set_dark_theme", [&](WindowState& s) { s.dark_theme = dark; });
}
Result<void> FakeWindow::reload_page() {
  return mutate("reload_page", [](WindowState& s) { ++s.page_reloads; });
}
Result<void> FakeWindow::set_icon(std::vector<IconImage> images) {
  return mutate("set_icon", [&](WindowState& s) {
    s.icon_sizes.clear();
    for (const IconImage& image : images) s.icon_sizes.push_back(image.width);
  });
}

WindowState FakeWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeWindow::set_state(const WindowState& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void FakeWindow::fail_operations(std::set<std::string> names) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(names);
}

// ---- small facilities

std::optional<Json> FakeSettingsStore::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void FakeSettingsStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
}

bool FakeSettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  return values_.erase(std::string(key)) > 0;
}

Result<void> FakeSettingsStore::save() {
  std::lock_guard lock(mutex_);
  ++saves_;
  return {};
}

Result<void> FakeSettingsStore::reload() { return {}; }

Result<std::vector<std::pair<std::string, Json>>> FakeSettingsStore::entries() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> all;
  for (const auto& [key, value] : values_.items()) all.emplace_back(key, value);
  return all;
}

Result<void> FakeSettingsStore::clear() {
  std::lock_guard lock(mutex_);
  values_ = Json::object();
  return {};
}

int FakeSettingsStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

Result<bool> FakeLaunchAtLogin::is_enabled() {
  if (fail_query) return make_error(refused("launch-at-login query"));
  return enabled;
}

Result<void> FakeLaunchAtLogin::enable() {
  changes.push_back(true);
  if (fail_change) return make_error(refused("launch-at-login enable"));
  enabled = true;
  return {};
}

Result<void> FakeLaunchAtLogin::disable() {
  changes.push_back(false);
  if (fail_change) return make_error(refused("launch-at-login disable"));
  enabled = false;
  return {};
}

Result<void> FakeUrlOpener::open_url(std::string_view url) {
  opened.emplace_back(url);
  if (fail) return make_error(refused("open url"));
  return {};
}

Result<void> FakeUrlOpener::reveal_in_folder(std::string_view path) {
  revealed.emplace_back(path);
  if (fail) return make_error(refused("reveal"));
  return {};
}

void FakeFileDialogs::pick_file(std::string title, std::vector<FileFilter>,
                                std::function<void(std::optional<std::string>)> done) {
  titles.push_back(std::move(title));
  done(answer);
}

void FakeFileDialogs::save_file(std::string default_name, FileFilter filter,
                                std::function<void(Result<std::optional<std::string>>)> done) {
  saves.push_back(SaveCall{std::move(default_name), std::move(filter)});
  done(save_answer);
}

Result<void> FakeGlobalShortcuts::register_shortcut(std::string_view shortcut) {
  std::lock_guard lock(mutex_);
  calls_.push_back("+" + std::string(shortcut));
  if (refused_.count(std::string(shortcut))) return make_error(refused("register shortcut"));
  if (!registered_.insert(std::string(shortcut)).second) {
    return make_error("shortcut already registered");
  }
  return {};
}

Result<void> FakeGlobalShortcuts::unregister_shortcut(std::string_view shortcut) {
  std::lock_guard lock(mutex_);
  calls_.push_back("-" + std::string(shortcut));
  if (registered_.erase(std::string(shortcut)) == 0) return make_error("shortcut not registered");
  return {};
}

Result<void> FakeGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  calls_.push_back("-*");
  registered_.clear();
  return {};
}

bool FakeGlobalShortcuts::is_registered(std::string_view shortcut) {
  std::lock_guard lock(mutex_);
  return registered_.count(std::string(shortcut)) > 0;
}

void FakeGlobalShortcuts::refuse(std::set<std::string> shortcuts) {
  std::lock_guard lock(mutex_);
  refused_ = std::move(shortcuts);
}

bool FakeGlobalShortcuts::deliver(const std::string& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!registered_.count(shortcut)) return false;
    handler = handler_;
  }
  if (handler) handler(shortcut, state);
  return true;
}

std::set<std::string> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> FakeGlobalShortcuts::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// ---- FakeShell

FakeShell::FakeShell(std::vector<std::string> assembly, std::set<Facility> facilities,
                     std::vector<WindowConfig> windows, SecondInstanceHandler on_second_instance,
                     WindowEventHandler on_window_event, SetupHook setup, CommandHandler on_command)
    : assembly_(std::move(assembly)),
      facilities_(std::move(facilities)),
      window_configs_(std::move(windows)),
      on_second_instance_(std::move(on_second_instance)),
      on_window_event_(std::move(on_window_event)),
      setup_(std::move(setup)),
      on_command_(std::move(on_command)),
      ui_thread_(std::this_thread::get_id()) {}

FakeShell::~FakeShell() = default;

std::shared_ptr<Window> FakeShell::window(std::string_view label) { return fake_window(label); }

std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

Result<std::shared_ptr<Window>> FakeShell::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (windows_.count(config.label)) {
    return make_error("a window with the label `" + config.label + "` already exists");
  }
  auto w = std::make_shared<FakeWindow>(*this, config);
  windows_.emplace(config.label, w);
  return std::shared_ptr<Window>(w);
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

void FakeShell::post_to_ui(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  ui_queue_.push_back(std::move(task));
}

Result<std::pair<double, double>> FakeShell::cursor_position() {
  std::lock_guard lock(mutex_);
  if (!cursor_) return make_error("no pointer");
  return *cursor_;
}

void FakeShell::set_cursor_position(std::optional<std::pair<double, double>> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

bool FakeShell::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void FakeShell::dispatch_to_listeners(const std::string& event, const std::string& payload) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (const EventHandler& h : handlers) h(payload);
}

Result<void> FakeShell::emit(std::string_view event, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::nullopt, std::string(event), payload});
  }
  dispatch_to_listeners(std::string(event), payload);
  return {};
}

Result<void> FakeShell::emit_to(std::string_view label, std::string_view event,
                                std::string payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(label), std::string(event), std::move(payload)});
  return {};
}

ListenerId FakeShell::listen(std::string_view event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::pair{std::string(event), std::move(handler)});
  return id;
}

void FakeShell::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void FakeShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    exit_code_ = code;
  }
  post_to_ui([this] {
    send_run_event(RunEvent::kExitRequested);
    send_run_event(RunEvent::kExit);
  });
}

Result<std::shared_ptr<SettingsStore>> FakeShell::open_store(std::string_view file_name) {
  if (!facilities_.count(Facility::kSettingsStore)) return make_error("no settings store");
  if (fail_store_open_) return make_error(refused("open store"));
  return std::shared_ptr<SettingsStore>(settings_store(file_name));
}

std::shared_ptr<FakeSettingsStore> FakeShell::settings_store(std::string_view file_name) {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(file_name);
  if (it == stores_.end()) {
    it = stores_.emplace(std::string(file_name), std::make_shared<FakeSettingsStore>()).first;
  }
  return it->second;
}

LaunchAtLogin* FakeShell::launch_at_login() {
  return facilities_.count(Facility::kLaunchAtLogin) ? &launch_at_login_ : nullptr;
}

UrlOpener* FakeShell::url_opener() {
  return facilities_.count(Facility::kUrlOpener) ? &url_opener_ : nullptr;
}

FileDialogs* FakeShell::file_dialogs() {
  return facilities_.count(Facility::kFileDialogs) ? &file_dialogs_ : nullptr;
}

Result<GlobalShortcuts*> FakeShell::add_global_shortcuts(ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  if (fail_global_shortcuts_) return make_error(refused("global shortcuts"));
  if (global_shortcuts_) return make_error("global shortcuts already added");
  global_shortcuts_ = std::make_unique<FakeGlobalShortcuts>(std::move(handler));
  return static_cast<GlobalShortcuts*>(global_shortcuts_.get());
}

GlobalShortcuts* FakeShell::global_shortcuts() { return fake_global_shortcuts(); }

FakeGlobalShortcuts* FakeShell::fake_global_shortcuts() {
  std::lock_guard lock(mutex_);
  return global_shortcuts_.get();
}

Result<void> FakeShell::start(RunEventHandler on_run_event) {
  ui_thread_ = std::this_thread::get_id();
  on_run_event_ = std::move(on_run_event);
  send_run_event(RunEvent::kReady);
  for (const WindowConfig& config : window_configs_) {
    if (auto created = create_window(config); !created) return make_error(created.error());
  }
  if (setup_) return setup_(*this);
  return {};
}

int FakeShell::run(RunEventHandler on_run_event) {
  if (auto ok = start(std::move(on_run_event)); !ok) return 1;
  // Unlike a real loop this returns once nothing is queued: nothing could exit it afterwards.
  run_until_idle();
  return exit_code().value_or(0);
}

size_t FakeShell::run_until_idle() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (ui_queue_.empty()) return ran;
      task = std::move(ui_queue_.front());
      ui_queue_.pop_front();
    }
    task();
    ++ran;
  }
}

size_t FakeShell::queued_ui_tasks() const {
  std::lock_guard lock(mutex_);
  return ui_queue_.size();
}

void FakeShell::page_emit(std::string_view event, std::string payload) {
  dispatch_to_listeners(std::string(event), payload);
}

std::optional<CommandRequest::Reply> FakeShell::deliver(CommandRequest request) {
  if (!on_command_) return std::nullopt;
  auto reply = std::make_shared<std::optional<CommandRequest::Reply>>();
  request.shell = this;
  request.respond = [reply](CommandRequest::Reply r) { *reply = std::move(r); };
  if (!on_command_(request)) {
    *reply = CommandRequest::Reply{false, write_json_text(command_not_found_text(request.command))};
  }
  return *reply;
}

std::optional<CommandRequest::Reply> FakeShell::invoke_raw(std::string command,
                                                           CommandRequest::RawBody body,
                                                           std::string window_label) {
  CommandRequest request;
  request.command = std::move(command);
  request.raw = std::move(body);
  request.window_label = std::move(window_label);
  return deliver(std::move(request));
}

std::optional<CommandRequest::Reply> FakeShell::invoke(std::string command, std::string json_args,
                                                       std::string window_label) {
  CommandRequest request;
  request.command = std::move(command);
  request.json_args = std::move(json_args);
  request.window_label = std::move(window_label);
  return deliver(std::move(request));
}

WindowEvent FakeShell::send_window_event(std::string_view label, WindowEvent event) {
  std::shared_ptr<FakeWindow> w = fake_window(label);
  if (w && on_window_event_) on_window_event_(*this, *w, event);
  return event;
}

void FakeShell::send_run_event(RunEvent event) {
  if (on_run_event_) on_run_event_(*this, event);
}

void FakeShell::second_launch(std::vector<std::string> args, std::string cwd) {
  if (on_second_instance_) on_second_instance_(*this, std::move(args), std::move(cwd));
}

std::vector<EmittedEvent> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<EmittedEvent> FakeShell::emitted(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> found;
  for (const EmittedEvent& e : emitted_) {
    if (e.event == event) found.push_back(e);
  }
  return found;
}

void FakeShell::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// ---- FakeShellBuilder

void FakeShellBuilder::add_single_instance(SecondInstanceHandler on_second_instance) {
  assembly_.push_back("single-instance");
  facilities_.insert(Facility::kSingleInstance);
  on_second_instance_ = std::move(on_second_instance);
}

void FakeShellBuilder::on_window_event(WindowEventHandler handler) {
  assembly_.push_back("window-event-hook");
  on_window_event_ = std::move(handler);
}

void FakeShellBuilder::setup(SetupHook hook) {
  assembly_.push_back("setup-hook");
  setup_ = std::move(hook);
}

void FakeShellBuilder::add_facility(Facility facility) {
  assembly_.push_back(std::string("facility:") + facility_name(facility));
  facilities_.insert(facility);
}

void FakeShellBuilder::on_command(CommandHandler handler) {
  assembly_.push_back("command-handler");
  on_command_ = std::move(handler);
}

Result<std::unique_ptr<Shell>> FakeShellBuilder::build(std::vector<WindowConfig> windows) {
  assembly_.push_back("build");
  if (fail_build) return make_error("building the shell failed (scripted)");
  if (another_instance_running) return std::unique_ptr<Shell>();
  return std::unique_ptr<Shell>(std::make_unique<FakeShell>(
      assembly_, facilities_, std::move(windows), std::move(on_second_instance_),
      std::move(on_window_event_), std::move(setup_), std::move(on_command_)));
}

}  // namespace sondrel::shell::fake
