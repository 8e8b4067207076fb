#include "shell/browser/browser_shell.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/runtime.hpp"
#include "base/url.hpp"
#include "base/websocket_client.hpp"
#include "shell/browser/page_token.hpp"
#include "shell/web/page_bridge.hpp"
#include "support/http_probe.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::shell::browser {
namespace {

using sondrel::testing::ProbeRequest;
using sondrel::testing::ProbeResponse;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::vector<uint8_t> brotli(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                  text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                  out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

constexpr std::string_view kIndexHtml = "<!doctype html><title>fixture</title>";
constexpr std::string_view kScript = "console.log('fixture')";

// The web files of the fixture: one page and one script, as a built web UI would have them.
struct FixtureFiles {
  FixtureFiles()
      : index(brotli(kIndexHtml)),
        script(brotli(kScript)),
        entries{{"/assets/app.js", script}, {"/index.html", index}},
        files(entries) {}

  std::vector<uint8_t> index;
  std::vector<uint8_t> script;
  std::vector<web::EmbeddedFile> entries;
  web::EmbeddedFiles files;
};

std::filesystem::path make_temp_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "sondrel-browser-shell-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

WindowConfig window_config(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  return config;
}

const char* run_event_name(RunEvent event) {
  switch (event) {
    case RunEvent::kReady:
      return "ready";
    case RunEvent::kExitRequested:
      return "exit-requested";
    case RunEvent::kExit:
      return "exit";
    case RunEvent::kResumed:
      return "resumed";
  }
  return "?";
}

// A browser shell with the windows "main" and "visualizer", running on a thread of its own, and
// a command "echo" that answers with its arguments.
class BrowserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_folder();
    context_.files = &files_.files;
    context_.identity.version = "1.0.15";
    context_.asset_scope = root_ / "meetings";
    BrowserShellOptions options;
    options.context = &context_;
    options.data_folder = root_ / "data";
    options.exit_on_termination_signals = false;
    options.announce = [this](const std::string& line) { record(announced_, line); };
    BrowserShellBuilder builder(std::move(options));
    builder.add_facility(Facility::kSettingsStore);
    builder.on_window_event([this](Shell&, Window& window, WindowEvent& event) {
      if (event.kind == WindowEvent::Kind::kDestroyed) record(destroyed_, window.label());
    });
    builder.on_command([this](CommandRequest& request) {
      if (request.command != "echo") return false;
      record(command_windows_, request.window_label);
      EXPECT_TRUE(request.shell != nullptr && request.shell->on_ui_thread());
      request.respond({true, request.json_args.value_or("null")});
      return true;
    });
    auto built = builder.build_browser_shell({window_config("main"), window_config("visualizer")});
    ASSERT_TRUE(built) << built.error().message;
    shell_ = std::move(*built);
    ui_thread_ = std::thread([this] {
      exit_code_ = shell_->run(
          [this](Shell&, RunEvent event) { record(run_events_, run_event_name(event)); });
    });
    ASSERT_TRUE(wait_until([this] { return lines(announced_).size() == 2; }, 30s));
  }

  void TearDown() override {
    stop(0);
    shell_.reset();
    std::filesystem::remove_all(root_);
  }

  std::optional<int> stop(int code) {
    if (ui_thread_.joinable()) {
      shell_->exit(code);
      ui_thread_.join();
    }
    return exit_code_;
  }

  void record(std::vector<std::string>& to, std::string value) {
    std::lock_guard lock(mutex_);
    to.push_back(std::move(value));
  }
  std::vector<std::string> lines(const std::vector<std::string>& of) {
    std::lock_guard lock(mutex_);
    return of;
  }

  std::string bridge_url(std::string_view window, std::optional<std::string> token) {
    std::string url = "ws://127.0.0.1:" + std::to_string(shell_->port()) +
                      "/bridge?window=" + std::string(window);
    if (token) url += "&token=" + *token;
    return url;
  }

  Result<std::unique_ptr<WebSocket>> connect(
      std::string url, std::vector<std::pair<std::string, std::string>> headers) {
    auto open = [](std::string url,
                   WebSocketConnectOptions options) -> Task<Result<std::unique_ptr<WebSocket>>> {
      co_return co_await connect_websocket(std::move(url), std::move(options));
    };
    WebSocketConnectOptions options;
    options.headers = std::move(headers);
    options.timeout = 30s;
    return run_task(rt_, open(std::move(url), std::move(options)));
  }

  // A bridge connection for `window` as its page would open it.
  std::unique_ptr<WebSocket> page_socket(std::string_view window = "main") {
    auto socket = connect(bridge_url(window, shell_->token()), {{"Origin", shell_->app_origin()}});
    EXPECT_TRUE(socket) << socket.error().message;
    return socket ? std::move(*socket) : nullptr;
  }

  Result<WebSocketMessage> read(WebSocket& socket) {
    auto next = [](WebSocket& socket) -> Task<Result<WebSocketMessage>> {
      co_return co_await socket.read();
    };
    return run_task(rt_, next(socket));
  }

  Result<void> write(WebSocket& socket, std::string text) {
    auto send = [](WebSocket& socket, std::string text) -> Task<Result<void>> {
      WebSocketMessage message(false, std::move(text));
      co_return co_await socket.write(std::move(message));
    };
    return run_task(rt_, send(socket, std::move(text)));
  }

  Result<ProbeResponse> get(std::string target,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    ProbeRequest request;
    request.target = std::move(target);
    request.headers = std::move(headers);
    return sondrel::testing::http_request(shell_->port(), request);
  }

  FixtureFiles files_;
  web::AppContext context_;
  std::filesystem::path root_;
  Runtime rt_;
  std::unique_ptr<BrowserShell> shell_;
  std::thread ui_thread_;
  std::optional<int> exit_code_;

  std::mutex mutex_;
  std::vector<std::string> announced_;        // guarded by mutex_
  std::vector<std::string> destroyed_;        // guarded by mutex_
  std::vector<std::string> command_windows_;  // guarded by mutex_
  std::vector<std::string> run_events_;       // guarded by mutex_
};

TEST_F(BrowserShellTest, AnnouncesEachWindowWithItsAddress) {
  std::string origin = "http://127.0.0.1:" + std::to_string(shell_->port());
  EXPECT_EQ(shell_->app_origin(), origin);
  EXPECT_EQ(shell_->token().size(), 64u);
  EXPECT_EQ(shell_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_THAT(lines(announced_), ElementsAre("[Shell] window main: " + origin +
                                                 "/?window=main&token=" + shell_->token(),
                                             "[Shell] window visualizer: " + origin +
                                                 "/?window=visualizer&token=" + shell_->token()));
  EXPECT_EQ(shell_->page_address("main"), origin + "/?window=main&token=" + shell_->token());
  EXPECT_THAT(shell_->window_labels(), ElementsAre("main", "visualizer"));
}

TEST_F(BrowserShellTest, ServesPagesOnlyToRequestsThatCarryTheToken) {
  const std::string token = shell_->token();
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string cookie = token_cookie_name(shell_->port());
  const std::string other_cookie = token_cookie_name(shell_->port() + 1);

  struct Case {
    std::string what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"token in the query", "/?window=main&token=" + token, {}, 200, std::string(kIndexHtml)},
      {"token in the cookie",
       "/assets/app.js",
       {{"Cookie", "a=b; " + cookie + "=" + token}},
       200,
       std::string(kScript)},
      {"no token", "/?window=main", {}, 403, ""},
      {"no token for a script", "/assets/app.js", {}, 403, ""},
      {"one digit wrong", "/?window=main&token=" + wrong, {}, 403, ""},
      {"too short", "/?token=" + token.substr(0, 63), {}, 403, ""},
      {"empty", "/?token=", {}, 403, ""},
      {"wrong cookie", "/assets/app.js", {{"Cookie", cookie + "=" + wrong}}, 403, ""},
      {"another shell's cookie",
       "/assets/app.js",
       {{"Cookie", other_cookie + "=" + token}},
       403,
       ""},
  };
  for (const Case& c : cases) {
    Result<ProbeResponse> response = get(c.target, c.headers);
    ASSERT_TRUE(response) << c.what << ": " << response.error().message;
    EXPECT_EQ(response->status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(response->body, c.body) << c.what;
    } else {
      EXPECT_THAT(response->body, ::testing::Not(HasSubstr("fixture"))) << c.what;
    }
  }

  Result<ProbeResponse> page = get("/?window=main&token=" + token);
  ASSERT_TRUE(page);
  EXPECT_THAT(page->header("Content-Type").value_or(""), StartsWith("text/html"));
  EXPECT_EQ(page->header("Set-Cookie"), token_cookie(shell_->port(), token));
  EXPECT_EQ(page->header("Referrer-Policy"), "no-referrer");

  ProbeRequest post;
  post.method = "POST";
  post.target = "/?token=" + token;
  Result<ProbeResponse> posted = sondrel::testing::http_request(shell_->port(), post);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
}

TEST_F(BrowserShellTest, RefusesBridgeConnectionsWithoutTheTokenOrFromAnotherOrigin) {
  const std::string token = shell_->token();
  const std::string origin = shell_->app_origin();
  const std::string cookie = token_cookie_name(shell_->port()) + "=" + token;
  struct Case {
    std::string what;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<int> refused_with;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"token and origin", bridge_url("main", token), {{"Origin", origin}}, std::nullopt},
      {"token by cookie only",
       bridge_url("main", std::nullopt),
       {{"Origin", origin}, {"Cookie", cookie}},
       403},
      {"no token", bridge_url("main", std::nullopt), {{"Origin", origin}}, 403},
      {"wrong token", bridge_url("main", std::string(64, 'a')), {{"Origin", origin}}, 403},
      {"foreign origin", bridge_url("main", token), {{"Origin", "http://evil.example"}}, 403},
      {"same host by another name",
       bridge_url("main", token),
       {{"Origin", "http://localhost:" + std::to_string(shell_->port())}},
       403},
      {"origin with a path", bridge_url("main", token), {{"Origin", origin + "/"}}, 403},
      {"no origin", bridge_url("main", token), {}, 403},
      {"unknown window", bridge_url("settings", token), {{"Origin", origin}}, 404},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<WebSocket>> socket = connect(c.url, c.headers);
    if (!c.refused_with) {
      EXPECT_TRUE(socket) << c.what << ": " << socket.error().message;
    } else {
      ASSERT_FALSE(socket) << c.what;
      EXPECT_THAT(socket.error().message,
                  HasSubstr("declined with HTTP " + std::to_string(*c.refused_with)))
          << c.what;
      EXPECT_THAT(socket.error().message, ::testing::Not(HasSubstr(token))) << c.what;
    }
  }
}

TEST_F(BrowserShellTest, AnswersACommandCallWithItsIdAndDeliversEvents) {
  std::unique_ptr<WebSocket> socket = page_socket();
  ASSERT_TRUE(socket);

  ASSERT_TRUE(write(*socket, R"({"id": 41, "call": {"cmd": "echo", "args": {"text": "hi"}}})"));
  Result<WebSocketMessage> reply = read(*socket);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(nlohmann::json::parse(reply->data),
            nlohmann::json::parse(R"({"id": 41, "reply": {"ok": true, "value": {"text": "hi"}}})"));
  EXPECT_THAT(lines(command_windows_), ElementsAre("main"));

  ASSERT_TRUE(write(*socket, R"({"id": 42, "call": {"cmd": "no_such_command", "args": {}}})"));
  reply = read(*socket);
  ASSERT_TRUE(reply);
  nlohmann::json refused = nlohmann::json::parse(reply->data);
  EXPECT_EQ(refused["id"], 42);
  EXPECT_EQ(refused["reply"]["ok"], false);
  EXPECT_EQ(refused["reply"]["error"], command_not_found_text("no_such_command"));

  // The call reaches the bridge as the page wrote it, so a repeated key is refused as in any
  // other shell; a message without an id cannot be answered and is dropped.
  ASSERT_TRUE(write(*socket, R"({"call": {"cmd": "echo", "args": {}}})"));
  ASSERT_TRUE(write(*socket, R"({"id": 43, "call": {"cmd": "echo", "args": {"a": 1, "a": 2}}})"));
  reply = read(*socket);
  ASSERT_TRUE(reply);
  nlohmann::json repeated = nlohmann::json::parse(reply->data);
  EXPECT_EQ(repeated["id"], 43);
  EXPECT_EQ(repeated["reply"]["ok"], false);
  EXPECT_THAT(lines(command_windows_), ElementsAre("main"));

  // An event for another window must not arrive here; the one for this window and the one for
  // every window must, in order.
  ASSERT_TRUE(shell_->emit_to("visualizer", "level", "0.5"));
  ASSERT_TRUE(shell_->emit_to("main", "level", "0.75"));
  ASSERT_TRUE(shell_->emit("setting-changed", R"({"key":"a","value":1})"));
  Result<WebSocketMessage> first = read(*socket);
  Result<WebSocketMessage> second = read(*socket);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->data, web::PageBridge::event_message("level", "0.75"));
  EXPECT_EQ(second->data,
            web::PageBridge::event_message("setting-changed", R"({"key":"a","value":1})"));
}

TEST_F(BrowserShellTest, CoreListenersHearEmittedEvents) {
  std::mutex mutex;
  std::vector<std::string> heard;
  ListenerId id = shell_->listen("setting-changed", [&](const std::string& payload) {
    std::lock_guard lock(mutex);
    heard.push_back(payload);
  });
  ASSERT_TRUE(shell_->emit("setting-changed", "1"));
  ASSERT_TRUE(shell_->emit("other", "2"));
  shell_->unlisten(id);
  ASSERT_TRUE(shell_->emit("setting-changed", "3"));
  std::lock_guard lock(mutex);
  EXPECT_THAT(heard, ElementsAre("1"));
}

TEST_F(BrowserShellTest, ClosingAWindowClosesItsConnectionsAndReportsItDestroyed) {
  std::unique_ptr<WebSocket> main_socket = page_socket("main");
  std::unique_ptr<WebSocket> overlay_socket = page_socket("visualizer");
  ASSERT_TRUE(main_socket && overlay_socket);

  std::shared_ptr<Window> main = shell_->window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->close());
  Result<WebSocketMessage> end = read(*main_socket);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, ErrorCode::closed_by_peer);
  ASSERT_TRUE(wait_until([this] { return !lines(destroyed_).empty(); }, 30s));
  EXPECT_THAT(lines(destroyed_), ElementsAre("main"));

  EXPECT_EQ(shell_->window("main"), nullptr);
  EXPECT_THAT(shell_->window_labels(), ElementsAre("visualizer"));
  EXPECT_FALSE(main->show());
  EXPECT_FALSE(main->close());
  Result<std::unique_ptr<WebSocket>> again =
      connect(bridge_url("main", shell_->token()), {{"Origin", shell_->app_origin()}});
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message, HasSubstr("declined with HTTP 404"));

  // The other window's page is still connected.
  ASSERT_TRUE(shell_->emit_to("visualizer", "still-here", "true"));
  Result<WebSocketMessage> event = read(*overlay_socket);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data, web::PageBridge::event_message("still-here", "true"));
}

TEST_F(BrowserShellTest, WindowOperationsAreRecorded) {
  std::shared_ptr<Window> main = shell_->window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->hide());
  EXPECT_EQ(main->is_visible(), false);
  EXPECT_EQ(main->is_focused(), false);
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(main->set_focus());
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(main->is_focused(), true);
  ASSERT_TRUE(main->set_position({40, -8}));
  ASSERT_TRUE(main->set_size({1024, 700}));
  EXPECT_EQ(main->outer_position(), (PhysicalPosition{40, -8}));
  EXPECT_EQ(main->outer_size(), (PhysicalSize{1024, 700}));
  EXPECT_EQ(main->scale_factor(), 1.0);
}

TEST_F(BrowserShellTest, CreatesWindowsAtRunTimeAndRefusesATakenLabel) {
  auto recorder = shell_->create_window(window_config("recorder"));
  ASSERT_TRUE(recorder) << recorder.error().message;
  EXPECT_EQ(lines(announced_).back(),
            "[Shell] window recorder: " + shell_->page_address("recorder"));
  EXPECT_TRUE(page_socket("recorder"));
  EXPECT_FALSE(shell_->create_window(window_config("main")));
}

TEST_F(BrowserShellTest, ServesAssetsFromTheScopeThroughTheShell) {
  std::filesystem::path folder = root_ / "meetings" / "user" / "meeting";
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / "audio.m4a";
  std::ofstream(file, std::ios::binary) << "0123456789";
  std::filesystem::path outside = root_ / "secret.txt";
  std::ofstream(outside, std::ios::binary) << "classified-bytes";

  const std::string token = shell_->token();
  Result<ProbeResponse> part =
      get("/asset/" + percent_encode(file.string()) + "?token=" + token, {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part) << part.error().message;
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");

  Result<ProbeResponse> whole = get("/asset/" + percent_encode(file.string()) + "?token=" + token);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");

  Result<ProbeResponse> escaped =
      get("/asset/" + percent_encode(outside.string()) + "?token=" + token);
  ASSERT_TRUE(escaped);
  EXPECT_NE(escaped->status, 200);
  EXPECT_THAT(escaped->body, ::testing::Not(HasSubstr("classified-bytes")));

  Result<ProbeResponse> no_token = get("/asset/" + percent_encode(file.string()));
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  Result<ProbeResponse> cookie_only =
      get("/asset/" + percent_encode(file.string()),
          {{"Cookie", token_cookie_name(shell_->port()) + "=" + token}});
  ASSERT_TRUE(cookie_only);
  EXPECT_EQ(cookie_only->status, 403);
}

TEST_F(BrowserShellTest, ExitRunsTheExitEventsAndEndsRunWithTheCode) {
  std::unique_ptr<WebSocket> socket = page_socket();
  ASSERT_TRUE(socket);
  // The page keeps reading, as a browser does, so that it answers the closing handshake.
  auto read_to_end = [](WebSocket& socket) -> Task<Result<WebSocketMessage>> {
    for (;;) {
      Result<WebSocketMessage> next = co_await socket.read();
      if (!next) co_return next;
    }
  };
  std::future<Result<WebSocketMessage>> end = rt_.spawn_future(read_to_end(*socket));
  EXPECT_EQ(stop(3), 3);
  EXPECT_THAT(lines(run_events_), ElementsAre("ready", "exit-requested", "exit"));
  // The pages' connections end with the loop.
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
  Result<WebSocketMessage> ended = end.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, ErrorCode::closed_by_peer);
}

TEST_F(BrowserShellTest, OpensOneSharedSettingsStorePerFileInTheDataFolder) {
  auto first = shell_->open_store("settings.json");
  auto second = shell_->open_store("settings.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  (*first)->set("soundEffects", false);
  ASSERT_TRUE((*first)->save());
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "settings.json"));
  EXPECT_FALSE(shell_->open_store("../settings.json"));
}

TEST_F(BrowserShellTest, GlobalShortcutsExistButRefuseEveryShortcut) {
  EXPECT_EQ(shell_->global_shortcuts(), nullptr);
  Result<GlobalShortcuts*> shortcuts = shell_->add_global_shortcuts(nullptr);
  ASSERT_TRUE(shortcuts);
  EXPECT_EQ(shell_->global_shortcuts(), *shortcuts);
  Result<void> registered = (*shortcuts)->register_shortcut("Control+Alt+Space");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, kNoGlobalShortcutsText);
  EXPECT_FALSE((*shortcuts)->is_registered("Control+Alt+Space"));
  EXPECT_FALSE(shell_->add_global_shortcuts(nullptr));
  EXPECT_EQ(shell_->launch_at_login(), nullptr);
  EXPECT_EQ(shell_->url_opener(), nullptr);
  EXPECT_EQ(shell_->file_dialogs(), nullptr);
}

TEST(BrowserShellSetup, ASetupErrorEndsRunWithANonZeroCode) {
  FixtureFiles files;
  web::AppContext context;
  context.files = &files.files;
  BrowserShellOptions options;
  options.context = &context;
  options.exit_on_termination_signals = false;
  options.announce = [](const std::string&) {};
  BrowserShellBuilder builder(std::move(options));
  builder.setup([](Shell&) -> Result<void> { return make_error("no tray"); });
  auto shell = builder.build({window_config("main")});
  ASSERT_TRUE(shell) << shell.error().message;
  EXPECT_NE((*shell)->run(nullptr), 0);
}

// The opener exists only with both its facility and a command; it hands the address, as one
// argument, to that command and keeps to the permission table's scope.
TEST(BrowserShellSetup, TheUrlOpenerRunsTheConfiguredCommand) {
  FixtureFiles files;
  web::AppContext context;
  context.files = &files.files;
  std::filesystem::path root = make_temp_folder();
  std::filesystem::path log = root / "opened.txt";
  std::vector<std::string> command = {"/bin/sh", "-c",
                                      "printf '%s\\n' \"$1\" >> '" + log.string() + "'", "x"};
  struct Case {
    bool facility;
    std::vector<std::string> command;
    bool has_opener;
  };
  for (const Case& c :
       std::vector<Case>{{true, command, true}, {false, command, false}, {true, {}, false}}) {
    BrowserShellOptions options;
    options.context = &context;
    options.exit_on_termination_signals = false;
    options.announce = [](const std::string&) {};
    options.open_command = c.command;
    BrowserShellBuilder builder(std::move(options));
    if (c.facility) builder.add_facility(Facility::kUrlOpener);
    auto shell = builder.build({});
    ASSERT_TRUE(shell) << shell.error().message;
    UrlOpener* opener = (*shell)->url_opener();
    ASSERT_EQ(opener != nullptr, c.has_opener) << c.facility << " " << c.command.size();
    if (!opener) continue;
    Result<void> refused = opener->open_url("file:///etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Not allowed to open url file:///etc/passwd");
    const std::string url = "http://127.0.0.1:9/auth/native?state=a b&x=$(y)";
    ASSERT_TRUE(opener->open_url(url));
    EXPECT_TRUE(wait_until(
        [&] {
          Result<std::string> text = read_file(log);
          return text && *text == url + "\n";
        },
        30s));
  }
  std::filesystem::remove_all(root);
}

TEST(BrowserShellSetup, OpeningAStoreFailsWithoutItsFacility) {
  FixtureFiles files;
  web::AppContext context;
  context.files = &files.files;
  BrowserShellOptions options;
  options.context = &context;
  options.exit_on_termination_signals = false;
  options.announce = [](const std::string&) {};
  BrowserShellBuilder builder(std::move(options));
  auto shell = builder.build({});
  ASSERT_TRUE(shell) << shell.error().message;
  EXPECT_FALSE((*shell)->open_store("settings.json"));
}

TEST(BrowserShellSetup, ALaterLaunchIsHandedToTheRunningInstanceOnTheUiThread) {
  FixtureFiles files;
  web::AppContext context;
  context.files = &files.files;
  std::mutex mutex;
  BrowserShellOptions::LaunchHandler hand_over;  // guarded by mutex
  bool claimed_by_another = false;
  BrowserShellOptions options;
  options.context = &context;
  options.exit_on_termination_signals = false;
  options.announce = [](const std::string&) {};
  options.claim_single_instance =
      [&](BrowserShellOptions::LaunchHandler on_launch) -> Result<std::shared_ptr<void>> {
    if (claimed_by_another) return std::shared_ptr<void>();
    std::lock_guard lock(mutex);
    hand_over = std::move(on_launch);
    return std::make_shared<int>(0);
  };

  BrowserShellBuilder builder(options);
  std::vector<std::string> launches;
  builder.add_single_instance([&](Shell& shell, std::vector<std::string> args, std::string cwd) {
    EXPECT_TRUE(shell.on_ui_thread());
    launches.push_back(args.at(1) + " in " + cwd);
    shell.exit(0);
  });
  auto shell = builder.build({window_config("main")});
  ASSERT_TRUE(shell && *shell);
  // As the instance listener would: from a thread of its own, before or while the loop runs.
  std::thread later([&] {
    std::lock_guard lock(mutex);
    hand_over({"sondrel", "--second"}, "/home/someone");
  });
  EXPECT_EQ((*shell)->run(nullptr), 0);
  later.join();
  EXPECT_THAT(launches, ElementsAre("--second in /home/someone"));

  claimed_by_another = true;
  BrowserShellBuilder second(options);
  second.add_single_instance([](Shell&, std::vector<std::string>, std::string) {});
  auto none = second.build({window_config("main")});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, nullptr);
}

}  // namespace
}  // namespace sondrel::shell::browser
