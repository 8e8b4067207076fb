#include "shell/browser/browser_shell.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/asio_net.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/loopback_http_server.hpp"
#include "base/paths.hpp"
#include "base/runtime.hpp"
#include "base/url.hpp"
#include "shell/browser/page_token.hpp"
#include "shell/browser/request_routes.hpp"
#include "shell/browser/tab_window.hpp"
#include "shell/file_settings_store.hpp"
#include "shell/spawn_url_opener.hpp"
#include "shell/web/asset_route.hpp"
#include "shell/web/page_bridge.hpp"

namespace sondrel::shell::browser {
namespace {

using Server = LoopbackHttpServer;

constexpr std::string_view kLogTag = "Shell";
// How long shutting down waits for the pages to answer the closing handshakes.
constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr uint16_t kWindowClosedCode = 1001;  // "going away"

// Not an aggregate, for the reason given at WebSocketMessage.
struct Outgoing {
  Outgoing() = default;
  Outgoing(std::string message, bool closing) : text(std::move(message)), close(closing) {}

  std::string text;
  bool close = false;  // ends the connection with a closing handshake instead
};

using OutgoingChannel = UnboundedChannel<Outgoing>;

// Counts the bridge connections whose coroutines are still running, so that shutting down can
// wait for their closing handshakes.
struct LiveConnections {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;  // guarded by mutex
};

// Held by the reader and the writer of one connection; the last one gone counts it out.
class ConnectionLife {
 public:
  explicit ConnectionLife(std::shared_ptr<LiveConnections> live) : live_(std::move(live)) {
    std::lock_guard lock(live_->mutex);
    ++live_->count;
  }
  ~ConnectionLife() {
    std::lock_guard lock(live_->mutex);
    --live_->count;
    live_->changed.notify_all();
  }
  ConnectionLife(const ConnectionLife&) = delete;
  ConnectionLife& operator=(const ConnectionLife&) = delete;

 private:
  std::shared_ptr<LiveConnections> live_;
};

class RefusingGlobalShortcuts : public GlobalShortcuts {
 public:
  Result<void> register_shortcut(std::string_view) override {
    return make_error(std::string(kNoGlobalShortcutsText));
  }
  Result<void> unregister_shortcut(std::string_view) override {
    return make_error(std::string(kNoGlobalShortcutsText));
  }
  Result<void> unregister_all() override { return {}; }
  bool is_registered(std::string_view) override { return false; }
};

void write_line_to_stdout(const std::string& line) {
  std::string text = line + "\n";
  // One write, so that the line never interleaves with log lines of other threads.
  ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

Server::Response plain_response(int status, std::string text) {
  std::vector<Server::Header> headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return Server::Response(status, std::move(headers), std::move(text));
}

// Every window loads the same page unless its configuration names another one.
std::string page_path(const WindowConfig& config) {
  std::string_view url = config.url;
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  if (url.empty() || url == "index.html") return "/";
  return "/" + std::string(url);
}

}  // namespace

struct BrowserShell::State {
  BrowserShellOptions options;
  const web::EmbeddedFiles* files = nullptr;
  std::filesystem::path asset_scope;
  std::vector<WindowConfig> window_configs;
  SecondInstanceHandler on_second_instance;
  WindowEventHandler on_window_event;
  SetupHook setup;
  std::set<Facility> facilities;
  CommandHandler on_command;
  std::unique_ptr<SpawnUrlOpener> url_opener;  // set by build(), then only read

  // Fixed once build() has started the server.
  Runtime* runtime = nullptr;  // owned by the BrowserShell, which outlives every handler
  BrowserShell* shell = nullptr;
  std::string token;
  uint16_t port = 0;
  std::string origin;
  std::unique_ptr<Server> server;
  std::unique_ptr<web::PageBridge> bridge;
  std::shared_ptr<void> instance;             // the single-instance claim, when there is one
  std::unique_ptr<asio::signal_set> signals;  // runs on the runtime
  std::shared_ptr<LiveConnections> live = std::make_shared<LiveConnections>();
  // Set, after every field above, once the server's port is known; handlers check it first.
  std::atomic<bool> serving{false};

  // The UI loop. on_run_event is set by run() before the loop starts and used only on it.
  std::atomic<std::thread::id> ui_thread{};
  RunEventHandler on_run_event;
  std::mutex ui_mutex;
  std::condition_variable ui_wake;
  std::deque<std::function<void()>> ui_queue;  // guarded by ui_mutex
  std::optional<int> exit_code;                // guarded by ui_mutex
  bool loop_done = false;                      // guarded by ui_mutex

  struct Connection {
    std::string label;
    OutgoingChannel::Sender sender;
  };

  // Everything below is guarded by mutex; no callback runs under it.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TabWindow>, std::less<>> windows;
  std::map<uint64_t, Connection> connections;
  uint64_t next_connection = 1;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners;
  ListenerId next_listener = 1;
  std::map<std::string, std::shared_ptr<FileSettingsStore>, std::less<>> stores;
  std::unique_ptr<RefusingGlobalShortcuts> global_shortcuts;
  bool shut_down = false;

  // The run events go out on the UI loop, which then ends; only the first request counts.
  void request_exit(int code) {
    {
      std::lock_guard lock(ui_mutex);
      if (exit_code) return;
      exit_code = code;
    }
    post_to_ui([this] {
      if (on_run_event) {
        on_run_event(*shell, RunEvent::kExitRequested);
        on_run_event(*shell, RunEvent::kExit);
      }
      std::lock_guard lock(ui_mutex);
      loop_done = true;
    });
  }

  void post_to_ui(std::function<void()> task) {
    {
      std::lock_guard lock(ui_mutex);
      ui_queue.push_back(std::move(task));
    }
    ui_wake.notify_one();
  }

  std::string page_address(const WindowConfig& config) const {
    return origin + page_path(config) + "?window=" + form_encode(config.label) + "&token=" + token;
  }

  bool window_is_open(std::string_view label) {
    std::lock_guard lock(mutex);
    return windows.count(label) > 0;
  }

  // Zero when the window is gone.
  uint64_t add_connection(const std::string& label, OutgoingChannel::Sender sender) {
    std::lock_guard lock(mutex);
    if (shut_down || !windows.count(label)) return 0;
    uint64_t id = next_connection++;
    connections.emplace(id, Connection{label, std::move(sender)});
    return id;
  }

  void remove_connection(uint64_t id) {
    std::lock_guard lock(mutex);
    connections.erase(id);
  }

  // The senders of the connections of `label`, or of every window when none is given.
  std::vector<OutgoingChannel::Sender> senders(std::optional<std::string_view> label) {
    std::lock_guard lock(mutex);
    std::vector<OutgoingChannel::Sender> out;
    for (const auto& [id, connection] : connections) {
      if (!label || connection.label == *label) out.push_back(connection.sender);
    }
    return out;
  }

  void on_tab_closed(TabWindow& tab) {
    std::shared_ptr<TabWindow> window;
    std::vector<OutgoingChannel::Sender> closing;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(tab.label());
      if (it == windows.end() || it->second.get() != &tab) return;
      window = it->second;
      windows.erase(it);
      for (auto c = connections.begin(); c != connections.end();) {
        if (c->second.label == tab.label()) {
          closing.push_back(std::move(c->second.sender));
          c = connections.erase(c);
        } else {
          ++c;
        }
      }
    }
    for (OutgoingChannel::Sender& sender : closing) sender.send(Outgoing("", true));
    post_to_ui([this, window] {
      if (!on_window_event) return;
      WindowEvent event;
      event.kind = WindowEvent::Kind::kDestroyed;
      on_window_event(*shell, *window, event);
    });
  }

  void dispatch_to_listeners(std::string_view event, const std::string& payload) {
    std::vector<EventHandler> handlers;
    {
      std::lock_guard lock(mutex);
      for (const auto& [id, entry] : listeners) {
        if (entry.first == event) handlers.push_back(entry.second);
      }
    }
    for (const EventHandler& handler : handlers) handler(payload);
  }

  void on_bridge_message(const std::string& label, const OutgoingChannel::Sender& sender,
                         std::string_view text) {
    BridgeFrame frame = read_bridge_frame(text);
    std::optional<uint64_t> id = frame.id;
    std::string call = std::move(frame.call);
    if (!id) {
      log_failure(kLogTag, "a message without a call id from window " + label + " was dropped");
      return;
    }
    post_to_ui([this, label, call = std::move(call), sender, id = *id] {
      bridge->handle_call(label, origin, call, [sender = sender, id](std::string reply) mutable {
        sender.send(Outgoing("{\"id\":" + std::to_string(id) + ",\"reply\":" + reply + "}", false));
      });
    });
  }

  // Stops serving and closes every page's connection; waits a little for the handshakes.
  void shut_down_server() {
    std::vector<OutgoingChannel::Sender> closing;
    {
      std::lock_guard lock(mutex);
      if (shut_down) return;
      shut_down = true;
      for (auto& [id, connection] : connections) closing.push_back(std::move(connection.sender));
      connections.clear();
    }
    if (server) server->stop();
    for (OutgoingChannel::Sender& sender : closing) sender.send(Outgoing("", true));
    std::unique_lock lock(live->mutex);
    live->changed.wait_for(lock, kCloseWait, [this] { return live->count == 0; });
  }
};

namespace {

using State = BrowserShell::State;

Task<void> write_outgoing(std::shared_ptr<WebSocket> socket, OutgoingChannel::Receiver receiver,
                          [[maybe_unused]] std::shared_ptr<ConnectionLife> life) {
  for (;;) {
    std::optional<Outgoing> next = co_await receiver.receive();
    if (!next) co_return;
    if (next->close) {
      std::string reason = "window closed";
      (void)co_await socket->close(kWindowClosedCode, std::move(reason));
      co_return;
    }
    WebSocketMessage message(false, std::move(next->text));
    Result<void> written = co_await socket->write(std::move(message));
    if (!written) co_return;
  }
}

Task<void> serve_bridge(std::shared_ptr<State> state, Server::WebSocketUpgrade upgrade) {
  if (!state->serving.load(std::memory_order_acquire)) {
    Server::Response refusal = plain_response(503, "Service Unavailable");
    co_await upgrade.refuse(std::move(refusal));
    co_return;
  }
  const Server::Request& request = upgrade.request();
  auto window_is_open = [&state](std::string_view label) { return state->window_is_open(label); };
  BridgeRoute route = route_bridge_upgrade(state->token, state->origin, request.target,
                                           request.header("Origin"), window_is_open);
  if (route.status != 0) {
    Server::Response refusal =
        plain_response(route.status, route.status == 404 ? "Not Found" : "Forbidden");
    co_await upgrade.refuse(std::move(refusal));
    co_return;
  }
  std::string label = std::move(route.label);

  Result<std::unique_ptr<WebSocket>> accepted = co_await upgrade.accept();
  if (!accepted) co_return;
  std::shared_ptr<WebSocket> socket = std::move(*accepted);
  auto life = std::make_shared<ConnectionLife>(state->live);
  auto [sender, receiver] = OutgoingChannel::make();
  uint64_t id = state->add_connection(label, sender);
  if (id == 0) sender.send(Outgoing("", true));  // closed while the upgrade was answered
  state->runtime->spawn(write_outgoing(socket, std::move(receiver), life));

  for (;;) {
    Result<WebSocketMessage> message = co_await socket->read();
    if (!message) break;
    if (!message->binary) state->on_bridge_message(label, sender, message->data);
  }
  if (id != 0) state->remove_connection(id);
  sender.close();
}

Task<std::optional<Server::Response>> serve_http(std::shared_ptr<State> state,
                                                 Server::Request request) {
  if (!state->serving.load(std::memory_order_acquire)) {
    co_return plain_response(503, "Service Unavailable");
  }
  HttpRoute route = route_http_request(state->token, state->port, request.method, request.target,
                                       request.header("Cookie"));
  if (route.kind == HttpRoute::Kind::kForbidden) co_return plain_response(403, "Forbidden");
  if (route.kind == HttpRoute::Kind::kMethodNotAllowed) {
    Server::Response refusal = plain_response(405, "Method Not Allowed");
    refusal.headers.push_back({"Allow", "GET"});
    co_return refusal;
  }

  if (route.kind == HttpRoute::Kind::kAsset) {
    std::string encoded = std::move(route.path);
    std::optional<std::string> range = request.header("Range");
    std::filesystem::path scope = state->asset_scope;
    auto serve = [scope, encoded, range] {
      return web::serve_asset(scope, encoded,
                              range ? std::optional<std::string_view>(*range) : std::nullopt);
    };
    web::AssetResponse asset = co_await run_blocking(*state->runtime, std::move(serve));
    Server::Response response;
    response.status = asset.status;
    for (auto& [name, value] : asset.headers) response.headers.push_back({name, value});
    response.body = std::move(asset.body);
    co_return response;
  }

  const web::EmbeddedFiles* files = state->files;
  std::string path = std::move(route.path);
  auto serve = [files, path] { return web::serve_page(*files, path); };
  Result<web::PageResponse> page = co_await run_blocking(*state->runtime, std::move(serve));
  if (!page) {
    log_failure(kLogTag, "serving " + path + " failed: " + page.error().message);
    co_return plain_response(500, page.error().message);
  }
  Server::Response response;
  response.status = page->status;
  response.headers = {
      {"Content-Type", page->mime_type},
      {"Set-Cookie", token_cookie(state->port, state->token)},
      // The page's address holds the token; it must not leave in a Referer header.
      {"Referrer-Policy", "no-referrer"},
  };
  response.body = std::move(page->body);
  co_return response;
}

}  // namespace

// ---- BrowserShell

BrowserShell::BrowserShell(std::shared_ptr<State> state) : state_(std::move(state)) {
  state_->shell = this;
}

BrowserShell::~BrowserShell() {
  state_->instance.reset();  // no later launch is handed over from here on
  state_->signals.reset();   // before the runtime it runs on
  state_->shut_down_server();
  state_->server.reset();
  runtime_.reset();  // ends the handlers still suspended, which hold the state
}

std::shared_ptr<Window> BrowserShell::window(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->windows.find(label);
  if (it == state_->windows.end()) return nullptr;
  return it->second;
}

Result<std::shared_ptr<Window>> BrowserShell::create_window(const WindowConfig& config) {
  if (config.label.empty()) return make_error("a window needs a label");
  std::weak_ptr<State> weak = state_;
  auto tab = std::make_shared<TabWindow>(config, [weak](TabWindow& closed) {
    if (std::shared_ptr<State> state = weak.lock()) state->on_tab_closed(closed);
  });
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->windows.emplace(config.label, tab).second) {
      return make_error("a window with the label `" + config.label + "` already exists");
    }
  }
  state_->options.announce("[Shell] window " + config.label + ": " + state_->page_address(config));
  return std::shared_ptr<Window>(tab);
}

std::vector<std::string> BrowserShell::window_labels() {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> labels;
  for (const auto& [label, tab] : state_->windows) labels.push_back(label);
  return labels;
}

void BrowserShell::post_to_ui(std::function<void()> task) { state_->post_to_ui(std::move(task)); }

bool BrowserShell::on_ui_thread() const {
  return state_->ui_thread.load() == std::this_thread::get_id();
}

Result<void> BrowserShell::emit(std::string_view event, std::string payload) {
  std::string message = web::PageBridge::event_message(event, payload);
  for (OutgoingChannel::Sender& sender : state_->senders(std::nullopt)) {
    sender.send(Outgoing(message, false));
  }
  state_->dispatch_to_listeners(event, payload);
  return {};
}

Result<void> BrowserShell::emit_to(std::string_view label, std::string_view event,
                                   std::string payload) {
  std::string message = web::PageBridge::event_message(event, payload);
  for (OutgoingChannel::Sender& sender : state_->senders(label)) {
    sender.send(Outgoing(message, false));
  }
  return {};
}

ListenerId BrowserShell::listen(std::string_view event, EventHandler handler) {
  std::lock_guard lock(state_->mutex);
  ListenerId id = state_->next_listener++;
  state_->listeners.emplace(id, std::pair{std::string(event), std::move(handler)});
  return id;
}

void BrowserShell::unlisten(ListenerId id) {
  std::lock_guard lock(state_->mutex);
  state_->listeners.erase(id);
}

void BrowserShell::exit(int code) { state_->request_exit(code); }

Result<std::shared_ptr<SettingsStore>> BrowserShell::open_store(std::string_view file_name) {
  if (!state_->facilities.count(Facility::kSettingsStore)) {
    return make_error("the settings store was not added to this shell");
  }
  SONDREL_TRY(check_path_piece(file_name));
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->stores.find(file_name);
    if (it != state_->stores.end()) return std::shared_ptr<SettingsStore>(it->second);
  }
  std::shared_ptr<FileSettingsStore> opened =
      SONDREL_TRY(FileSettingsStore::open(state_->options.data_folder / file_name));
  std::lock_guard lock(state_->mutex);
  // Another thread may have opened the same file meanwhile; the first one stays the only one.
  auto [it, inserted] = state_->stores.emplace(std::string(file_name), std::move(opened));
  return std::shared_ptr<SettingsStore>(it->second);
}

Result<GlobalShortcuts*> BrowserShell::add_global_shortcuts(ShortcutHandler) {
  std::lock_guard lock(state_->mutex);
  if (state_->global_shortcuts) return make_error("global shortcuts already added");
  state_->global_shortcuts = std::make_unique<RefusingGlobalShortcuts>();
  return static_cast<GlobalShortcuts*>(state_->global_shortcuts.get());
}

GlobalShortcuts* BrowserShell::global_shortcuts() {
  std::lock_guard lock(state_->mutex);
  return state_->global_shortcuts.get();
}

UrlOpener* BrowserShell::url_opener() { return state_->url_opener.get(); }

int BrowserShell::run(RunEventHandler on_run_event) {
  State& state = *state_;
  state.ui_thread = std::this_thread::get_id();
  state.on_run_event = std::move(on_run_event);
  auto send = [&](RunEvent event) {
    if (state.on_run_event) state.on_run_event(*this, event);
  };

  send(RunEvent::kReady);
  for (const WindowConfig& config : state.window_configs) {
    if (Result<std::shared_ptr<Window>> created = create_window(config); !created) {
      log_failure(kLogTag,
                  "creating window " + config.label + " failed: " + created.error().message);
      state.shut_down_server();
      return 1;
    }
  }
  if (state.setup) {
    if (Result<void> ready = state.setup(*this); !ready) {
      state.shut_down_server();
      return 1;
    }
  }

  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state.ui_mutex);
      state.ui_wake.wait(lock, [&] { return state.loop_done || !state.ui_queue.empty(); });
      if (state.loop_done) break;
      task = std::move(state.ui_queue.front());
      state.ui_queue.pop_front();
    }
    task();
  }
  state.shut_down_server();
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state.ui_mutex);
  dropped.swap(state.ui_queue);
  return state.exit_code.value_or(0);
}

uint16_t BrowserShell::port() const { return state_->port; }
const std::string& BrowserShell::token() const { return state_->token; }
const std::string& BrowserShell::app_origin() const { return state_->origin; }

std::string BrowserShell::page_address(std::string_view label) const {
  WindowConfig config;
  config.label = std::string(label);
  for (const WindowConfig& configured : state_->window_configs) {
    if (configured.label == label) config = configured;
  }
  return state_->page_address(config);
}

// ---- BrowserShellBuilder

BrowserShellBuilder::BrowserShellBuilder(BrowserShellOptions options)
    : options_(std::move(options)) {}

void BrowserShellBuilder::add_single_instance(SecondInstanceHandler on_second_instance) {
  single_instance_ = true;
  on_second_instance_ = std::move(on_second_instance);
}

void BrowserShellBuilder::on_window_event(WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
}

void BrowserShellBuilder::setup(SetupHook hook) { setup_ = std::move(hook); }

void BrowserShellBuilder::add_facility(Facility facility) { facilities_.insert(facility); }

void BrowserShellBuilder::on_command(CommandHandler handler) { on_command_ = std::move(handler); }

Result<std::unique_ptr<Shell>> BrowserShellBuilder::build(std::vector<WindowConfig> windows) {
  return std::unique_ptr<Shell>(SONDREL_TRY(build_browser_shell(std::move(windows))));
}

Result<std::unique_ptr<BrowserShell>> BrowserShellBuilder::build_browser_shell(
    std::vector<WindowConfig> windows) {
  const web::AppContext* context = options_.context;
  if (context == nullptr || context->files == nullptr) {
    return make_error("the browser shell needs the application context with its web files");
  }
  Result<std::string> token = make_page_token();
  if (!token) return make_error("making the page token failed: " + token.error().message);

  auto state = std::make_shared<State>();
  state->options = options_;
  if (!state->options.announce) state->options.announce = write_line_to_stdout;
  state->files = context->files;
  state->asset_scope = context->asset_scope;
  state->window_configs = std::move(windows);
  state->on_second_instance = on_second_instance_;
  state->on_window_event = on_window_event_;
  state->setup = setup_;
  state->facilities = facilities_;
  state->on_command = on_command_ ? on_command_ : [](CommandRequest&) { return false; };
  state->token = std::move(*token);
  if (facilities_.count(Facility::kUrlOpener) && !options_.open_command.empty()) {
    state->url_opener =
        std::make_unique<SpawnUrlOpener>(context->permissions, options_.open_command);
  }

  if (single_instance_ && options_.claim_single_instance) {
    std::weak_ptr<State> weak = state;
    auto on_launch = [weak](std::vector<std::string> args, std::string cwd) {
      std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      state->post_to_ui([state, args = std::move(args), cwd = std::move(cwd)] {
        if (state->on_second_instance) state->on_second_instance(*state->shell, args, cwd);
      });
    };
    Result<std::shared_ptr<void>> claim = options_.claim_single_instance(std::move(on_launch));
    if (!claim) {
      log_failure("SingleInstance",
                  "running without the single-instance check: " + claim.error().message);
    } else if (!*claim) {
      return std::unique_ptr<BrowserShell>();  // handed over to the running instance
    } else {
      state->instance = std::move(*claim);
    }
  }

  Runtime::Options runtime_options;
  runtime_options.worker_threads = 1;
  runtime_options.blocking_threads = 2;
  auto runtime = std::make_unique<Runtime>(runtime_options);
  state->runtime = runtime.get();

  Server::Options server_options;
  server_options.port = options_.port;
  server_options.http = [state](Server::Request request) {
    return serve_http(state, std::move(request));
  };
  server_options.websocket = [state](Server::WebSocketUpgrade upgrade) {
    return serve_bridge(state, std::move(upgrade));
  };
  Result<std::unique_ptr<Server>> server = Server::start(runtime->executor(), server_options);
  if (!server)
    return make_error("starting the browser shell's server failed: " + server.error().message);
  state->port = (*server)->port();
  state->origin = "http://127.0.0.1:" + std::to_string(state->port);
  state->server = std::move(*server);
  state->bridge = std::make_unique<web::PageBridge>(state->origin, context->permissions,
                                                    context->identity.version);

  std::unique_ptr<BrowserShell> shell(new BrowserShell(state));
  shell->runtime_ = std::move(runtime);
  state->bridge->attach(*shell, state->on_command);
  if (options_.exit_on_termination_signals) {
    state->signals =
        std::make_unique<asio::signal_set>(shell->runtime_->executor(), SIGTERM, SIGINT, SIGHUP);
    std::weak_ptr<State> weak = state;
    state->signals->async_wait([weak](const boost::system::error_code& error, int) {
      if (std::shared_ptr<State> state = weak.lock(); state && !error) state->request_exit(0);
    });
  }
  state->serving.store(true, std::memory_order_release);
  return shell;
}

}  // namespace sondrel::shell::browser
