#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/startup_marks.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "shell/file_settings_store.hpp"
#include "shell/gtk/event_script.hpp"
#include "shell/gtk/native_file_dialogs.hpp"
#include "shell/gtk/page_address.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/sleep_watcher.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/gtk/uri_schemes.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/gtk/xdg_autostart.hpp"
#include "shell/spawn_url_opener.hpp"
#include "shell/web/page_bridge.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer builds read webkit_ubsan.supp from beside this source when it is there.
extern "C" const char* __ubsan_default_options() {
  static char options[4096];
  if (options[0] != '\0') return options;
  const char* source = __FILE__;
  const char* slash = std::strrchr(source, '/');
  if (slash == nullptr) return "";
  std::string_view folder(source, static_cast<size_t>(slash - source) + 1);
  constexpr std::string_view kPrefix = "suppressions=";
  constexpr std::string_view kFile = "webkit_ubsan.supp";
  if (kPrefix.size() + folder.size() + kFile.size() + 1 > sizeof options) return "";
  char* out = options;
  for (std::string_view part : {kPrefix, folder, kFile}) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  *out = '\0';
  if (::access(options + kPrefix.size(), R_OK) != 0) options[0] = '\0';
  return options;
}

// GTK, WebKit and the libraries under them keep caches for the life of the process and free
// nothing at exit; only their own allocations are passed over, ours are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libatk-1.0.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libEGL\n"
         "leak:libGLX\n"
         "leak:libgallium\n"
         "leak:libepoxy.so\n";
}
#endif

namespace sondrel::shell::gtk {
namespace {

constexpr guint kWebProcessMemoryLimitMiB = 256;
constexpr double kMemoryPressurePollSeconds = 10;

constexpr const char* kForeignPageText = "calls are only taken from the application's own pages";

// Without an X connection for the key grabs (a Wayland session without Xwayland) every
// registration is refused with the reason, and the application runs on without hotkeys.
class UnsupportedGlobalShortcuts : public GlobalShortcuts {
 public:
  explicit UnsupportedGlobalShortcuts(std::string reason) : reason_(std::move(reason)) {}
  Result<void> register_shortcut(std::string_view) override { return make_error(reason_); }
  Result<void> unregister_shortcut(std::string_view) override { return make_error(reason_); }
  Result<void> unregister_all() override { return {}; }  // nothing is ever registered
  bool is_registered(std::string_view) override { return false; }

 private:
  std::string reason_;
};

// Later launches as the listener thread hands them over; they wait until the windows exist.
// UI thread only.
struct LaunchRelay {
  std::function<void(LaunchMessage)> deliver;
  std::vector<LaunchMessage> waiting;

  void arrive(LaunchMessage launch) {
    if (deliver) {
      deliver(std::move(launch));
    } else {
      waiting.push_back(std::move(launch));
    }
  }
};

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> absolute_variable(std::string_view name) {
  std::optional<std::string> value = environment_variable(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::string current_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

std::string error_reply(std::string_view text) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("ok", false);
  writer.field("error", text);
  writer.end_object();
  return writer.take_text();
}

struct ShellParts {
  GtkShellOptions options;
  const web::AppContext* context = nullptr;
  std::vector<WindowConfig> windows;
  std::set<Facility> facilities;
  SecondInstanceHandler on_second_instance;
  WindowEventHandler on_window_event;
  SetupHook setup;
  CommandHandler on_command;
  UiQueue queue;
  std::shared_ptr<LaunchRelay> relay;
  std::unique_ptr<InstanceListener> listener;
  WebKitWebContext* web_context = nullptr;  // owned
};

class GtkShell final : public Shell, private WebWindowHost {
 public:
  explicit GtkShell(ShellParts parts);
  ~GtkShell() override;

  std::shared_ptr<Window> window(std::string_view label) override { return web_window(label); }
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() override;
  void post_to_ui(std::function<void()> task) override { queue_.post(std::move(task)); }
  bool on_ui_thread() const override { return queue_.on_ui_thread(); }
  Result<void> emit(std::string_view event, std::string payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       std::string payload) override;
  ListenerId listen(std::string_view event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  void exit(int code) override;
  Result<std::shared_ptr<SettingsStore>> open_store(std::string_view file_name) override;
  LaunchAtLogin* launch_at_login() override { return launch_at_login_.get(); }
  UrlOpener* url_opener() override {
    return parts_.facilities.count(Facility::kUrlOpener) ? &url_opener_ : nullptr;
  }
  FileDialogs* file_dialogs() override { return file_dialogs_.get(); }
  Result<GlobalShortcuts*> add_global_shortcuts(ShortcutHandler handler) override;
  GlobalShortcuts* global_shortcuts() override;
  Result<std::pair<double, double>> cursor_position() override;
  int run(RunEventHandler on_run_event) override;

  std::shared_ptr<WebWindow> web_window(std::string_view label);

 private:
  // WebWindowHost, on the UI thread.
  void window_event(WebWindow& window, WindowEvent& event) override;
  void window_destroyed(WebWindow& window) override;
  void page_message(WebWindow& window, std::string message, Reply reply) override;
  void external_navigation(WebWindow& window, std::string address) override;
  WebKitWebView* view_to_share(WebWindow& window) override;

  Result<std::shared_ptr<WebWindow>> create_on_ui(const WindowConfig& config);
  void start_up();
  void end_loop(int code);
  void send_run_event(RunEvent event);
  void run_in_pages(std::optional<std::string> label, std::string script);
  static gboolean termination_signal(gpointer self);

  ShellParts parts_;
  const UiQueue queue_;
  web::PageBridge bridge_;
  SpawnUrlOpener url_opener_;
  std::unique_ptr<XdgAutostart> launch_at_login_;
  std::unique_ptr<NativeFileDialogs> file_dialogs_;

  // UI thread only.
  GMainLoop* loop_ = nullptr;
  RunEventHandler on_run_event_;
  std::unique_ptr<SleepWatcher> sleep_watcher_;
  std::vector<guint> signal_sources_;

  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_listener_ = 1;
  std::map<std::string, std::shared_ptr<FileSettingsStore>, std::less<>> stores_;
  std::unique_ptr<GlobalShortcuts> global_shortcuts_;
};

GtkShell::GtkShell(ShellParts parts)
    : parts_(std::move(parts)),
      queue_(parts_.queue),
      bridge_(
          std::string(kAppOrigin), parts_.context->permissions, parts_.context->identity.version,
          web::PageBridgeHooks{.start_dragging = [this](std::string_view label) -> Result<void> {
            std::shared_ptr<WebWindow> window = web_window(label);
            if (!window) return make_error("window closed");
            return window->start_dragging();
          }}),
      url_opener_(parts_.context->permissions, parts_.options.open_command) {
  const web::AppContext& context = *parts_.context;
  if (parts_.facilities.count(Facility::kLaunchAtLogin)) {
    launch_at_login_ = std::make_unique<XdgAutostart>(
        parts_.options.config_home,
        AutostartEntry{context.identity.identifier, context.identity.product_name,
                       context.package.description, parts_.options.executable});
    (void)launch_at_login_->rewrite_if_stale();
  }
  if (parts_.facilities.count(Facility::kFileDialogs)) {
    file_dialogs_ = std::make_unique<NativeFileDialogs>(queue_, [this]() -> GtkWindow* {
      std::shared_ptr<WebWindow> main = web_window("main");
      return main ? main->gtk_window() : nullptr;
    });
  }
}

GtkShell::~GtkShell() {
  queue_.close();
  parts_.relay->deliver = nullptr;
  parts_.listener.reset();
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
  }
  for (auto& [label, window] : windows) window->detach();
  g_object_unref(parts_.web_context);
}

std::shared_ptr<WebWindow> GtkShell::web_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowConfig& config) {
  return call_on_ui<std::shared_ptr<Window>>(
      queue_, [this, config]() -> Result<std::shared_ptr<Window>> {
        std::shared_ptr<WebWindow> window = SONDREL_TRY(create_on_ui(config));
        return std::shared_ptr<Window>(std::move(window));
      });
}

Result<std::shared_ptr<WebWindow>> GtkShell::create_on_ui(const WindowConfig& config) {
  if (config.label.empty()) return make_error("a window needs a label");
  if (web_window(config.label)) {
    return make_error("a window with the label `" + config.label + "` already exists");
  }
  std::shared_ptr<WebWindow> window = WebWindow::create(*this, queue_, parts_.web_context, config,
                                                        page_address(config.url, config.label));
  std::lock_guard lock(mutex_);
  windows_.emplace(config.label, window);
  return window;
}

void GtkShell::window_event(WebWindow& window, WindowEvent& event) {
  if (parts_.on_window_event) parts_.on_window_event(*this, window, event);
}

WebKitWebView* GtkShell::view_to_share(WebWindow& window) {
  // Every window's page runs in one web process: a view made as related to a live one shares its
  // process, where each its own would cost a process apiece.
  std::lock_guard lock(mutex_);
  for (const auto& [label, other] : windows_) {
    if (other.get() != &window && other->web_view() != nullptr) return other->web_view();
  }
  return nullptr;
}

void GtkShell::window_destroyed(WebWindow& window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window.label());
  if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
}

void GtkShell::page_message(WebWindow& window, std::string message, Reply reply) {
  // The origin is the view's own record of its document, never what the message claims.
  const std::string& origin = window.page_origin();
  if (!web::same_origin(origin, kAppOrigin)) {
    reply(error_reply(kForeignPageText));
    return;
  }
  bridge_.handle_call(window.label(), origin, message, std::move(reply));
}

void GtkShell::external_navigation(WebWindow&, std::string address) {
  if (Result<void> opened = url_opener_.open_url(address); !opened) {
    log_failure("Shell", "opening " + address + " failed: " + opened.error().message);
  }
}

void GtkShell::run_in_pages(std::optional<std::string> label, std::string script) {
  auto deliver = [this, label = std::move(label), script = std::move(script)] {
    std::vector<std::shared_ptr<WebWindow>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [l, window] : windows_) {
        if (!label || *label == l) targets.push_back(window);
      }
    }
    for (const auto& window : targets) window->run_script(script);
  };
  if (queue_.on_ui_thread()) {
    deliver();
  } else {
    queue_.post(std::move(deliver));
  }
}

Result<void> GtkShell::emit(std::string_view event, std::string payload) {
  run_in_pages(std::nullopt, event_script(web::PageBridge::event_message(event, payload)));
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (const EventHandler& handler : handlers) handler(payload);
  return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event,
                               std::string payload) {
  run_in_pages(std::string(label), event_script(web::PageBridge::event_message(event, payload)));
  return {};
}

ListenerId GtkShell::listen(std::string_view event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::pair{std::string(event), std::move(handler)});
  return id;
}

void GtkShell::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void GtkShell::exit(int code) {
  if (exit_requested_.exchange(true)) return;
  exit_code_ = code;
  queue_.post([this] {
    send_run_event(RunEvent::kExitRequested);
    send_run_event(RunEvent::kExit);
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  });
}

Result<std::shared_ptr<SettingsStore>> GtkShell::open_store(std::string_view file_name) {
  if (!parts_.facilities.count(Facility::kSettingsStore)) return make_error("no settings store");
  SONDREL_TRY(check_path_piece(file_name));
  {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(file_name);
    if (it != stores_.end()) return std::shared_ptr<SettingsStore>(it->second);
  }
  // Read without the lock; of two first opens racing, the first one stored is everyone's.
  std::shared_ptr<FileSettingsStore> store =
      SONDREL_TRY(FileSettingsStore::open(parts_.options.data_folder / std::string(file_name)));
  std::lock_guard lock(mutex_);
  auto it = stores_.emplace(std::string(file_name), std::move(store)).first;
  return std::shared_ptr<SettingsStore>(it->second);
}

Result<GlobalShortcuts*> GtkShell::add_global_shortcuts(ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  if (global_shortcuts_) return make_error("global shortcuts already added");
  auto grabs = platform::linux_desktop::X11GlobalShortcuts::open(std::move(handler));
  if (grabs) {
    global_shortcuts_ = std::move(*grabs);
  } else {
    log_failure("Shell", "global shortcuts unavailable: " + grabs.error().message);
    global_shortcuts_ = std::make_unique<UnsupportedGlobalShortcuts>(grabs.error().message);
  }
  return global_shortcuts_.get();
}

GlobalShortcuts* GtkShell::global_shortcuts() {
  std::lock_guard lock(mutex_);
  return global_shortcuts_.get();
}

Result<std::pair<double, double>> GtkShell::cursor_position() {
  return call_on_ui<std::pair<double, double>>(queue_, []() -> Result<std::pair<double, double>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return make_error("no pointer device");
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    // GDK reports logical pixels; the monitor under the pointer knows the factor.
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return std::pair{x * scale, y * scale};
  });
}

void GtkShell::send_run_event(RunEvent event) {
  if (on_run_event_) on_run_event_(*this, event);
}

gboolean GtkShell::termination_signal(gpointer self) {
  static_cast<GtkShell*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

void GtkShell::end_loop(int code) {
  exit_requested_ = true;
  exit_code_ = code;
  g_main_loop_quit(loop_);
}

void GtkShell::start_up() {
  send_run_event(RunEvent::kReady);
  for (const WindowConfig& config : parts_.windows) {
    if (Result<std::shared_ptr<WebWindow>> made = create_on_ui(config); !made) {
      log_failure("Shell",
                  "creating the window " + config.label + " failed: " + made.error().message);
      end_loop(1);
      return;
    }
  }
  startup_mark("windows_created");
  if (parts_.setup) {
    if (Result<void> done = parts_.setup(*this); !done) {
      end_loop(1);
      return;
    }
  }
  startup_mark("setup_done");
  LaunchRelay& relay = *parts_.relay;
  relay.deliver = [this](LaunchMessage launch) {
    if (parts_.on_second_instance) {
      parts_.on_second_instance(*this, std::move(launch.args), std::move(launch.cwd));
    }
  };
  std::vector<LaunchMessage> waiting = std::move(relay.waiting);
  for (LaunchMessage& launch : waiting) relay.deliver(std::move(launch));
}

int GtkShell::run(RunEventHandler on_run_event) {
  if (!queue_.on_ui_thread() || loop_ != nullptr || queue_.closed()) {
    log_failure("Shell", "the loop runs once, on the thread that built the shell");
    return 1;
  }
  on_run_event_ = std::move(on_run_event);
  loop_ = g_main_loop_new(nullptr, FALSE);
  CommandHandler commands = parts_.on_command;
  if (!commands) commands = [](CommandRequest&) { return false; };
  bridge_.attach(*this, std::move(commands));
  sleep_watcher_ = std::make_unique<SleepWatcher>(parts_.options.system_bus_address,
                                                  [this] { send_run_event(RunEvent::kResumed); });
  if (parts_.options.exit_on_termination_signals) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, &GtkShell::termination_signal, this));
    }
  }

  queue_.post([this] { start_up(); });
  g_main_loop_run(loop_);

  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  sleep_watcher_.reset();
  parts_.relay->deliver = nullptr;
  queue_.close();
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
  }
  for (auto& [label, window] : windows) window->detach();
  g_main_loop_unref(loop_);
  return exit_code_;
}

// WebKit sizes its memory-pressure limits from the machine's memory, so a web process holding a
// few small pages never gives back its caches. A tray app's pages fit well within this limit;
// past a third of it WebKit drops its caches, past half it also collects and frees its code.
// No kill threshold: the overlay's page must never be ended under the user. The same limit
// holds for the network process, which only ever fetches the application's own files.
WebKitMemoryPressureSettings* web_process_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPressurePollSeconds);
  return settings;
}

WebKitWebContext* make_web_context(const std::filesystem::path& data_folder,
                                   const web::AppContext& context) {
  std::string data = (data_folder / "webview").string();
  std::string cache = (data_folder / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = web_process_memory_pressure();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebContext* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // The pages come from memory; the web processes need no page cache.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_schemes(web_context, *context.files, context.asset_scope);
  return web_context;
}

GtkShell* as_gtk_shell(Shell& shell) { return dynamic_cast<GtkShell*>(&shell); }

}  // namespace

GtkShellBuilder::GtkShellBuilder(GtkShellOptions options) : options_(std::move(options)) {}

void GtkShellBuilder::add_single_instance(SecondInstanceHandler on_second_instance) {
  single_instance_ = true;
  on_second_instance_ = std::move(on_second_instance);
}

void GtkShellBuilder::on_window_event(WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
}

void GtkShellBuilder::setup(SetupHook hook) { setup_ = std::move(hook); }

void GtkShellBuilder::add_facility(Facility facility) { facilities_.insert(facility); }

void GtkShellBuilder::on_command(CommandHandler handler) { on_command_ = std::move(handler); }

Result<std::unique_ptr<Shell>> GtkShellBuilder::build(std::vector<WindowConfig> windows) {
  if (options_.context == nullptr || options_.context->files == nullptr) {
    return make_error("the GTK shell needs the application context with its web files");
  }
  const web::AppContext& context = *options_.context;
  std::string identifier = context.identity.identifier.empty() ? std::string(kAppIdentifier)
                                                               : context.identity.identifier;

  ShellParts parts;
  parts.options = options_;
  GtkShellOptions& o = parts.options;
  if (o.data_folder.empty()) {
    o.data_folder = SONDREL_TRY(Paths(environment_variable).data_dir());
  }
  if (o.config_home.empty()) {
    if (auto config = absolute_variable("XDG_CONFIG_HOME")) {
      o.config_home = *config;
    } else if (auto home = absolute_variable("HOME")) {
      o.config_home = *home / ".config";
    }
  }
  if (o.executable.empty()) {
    std::error_code error;
    o.executable = stable_launch_path(std::filesystem::read_symlink("/proc/self/exe", error));
  }

  parts.relay = std::make_shared<LaunchRelay>();
  if (single_instance_) {
    Result<std::filesystem::path> folder =
        o.runtime_folder.empty() ? private_runtime_folder(environment_variable, identifier)
                                 : Result<std::filesystem::path>(o.runtime_folder);
    Result<InstanceClaim> claim =
        folder ? claim_single_instance(
                     *folder / kInstanceSocketName, LaunchMessage{o.launch_args, current_folder()},
                     [queue = parts.queue, relay = parts.relay](LaunchMessage launch) {
                       queue.post([relay, launch = std::move(launch)]() mutable {
                         relay->arrive(std::move(launch));
                       });
                     })
               : make_error(folder.error());
    if (!claim) {
      log_failure("SingleInstance",
                  "running without the single-instance check: " + claim.error().message);
    } else if (!claim->listener) {
      return std::unique_ptr<Shell>();
    } else {
      parts.listener = std::move(claim->listener);
    }
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("GTK could not be started: no display can be opened");
  }
  startup_mark("gtk_ready");
  parts.context = &context;
  parts.windows = std::move(windows);
  parts.facilities = facilities_;
  parts.on_second_instance = on_second_instance_;
  parts.on_window_event = on_window_event_;
  parts.setup = setup_;
  parts.on_command = on_command_;
  parts.web_context = make_web_context(o.data_folder, context);
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(parts)));
}

GtkWindow* native_window(Shell& shell, std::string_view label) {
  GtkShell* gtk_shell = as_gtk_shell(shell);
  std::shared_ptr<WebWindow> window = gtk_shell ? gtk_shell->web_window(label) : nullptr;
  return window ? window->gtk_window() : nullptr;
}

WebKitWebView* web_view(Shell& shell, std::string_view label) {
  GtkShell* gtk_shell = as_gtk_shell(shell);
  std::shared_ptr<WebWindow> window = gtk_shell ? gtk_shell->web_window(label) : nullptr;
  return window ? window->web_view() : nullptr;
}

}  // namespace sondrel::shell::gtk
