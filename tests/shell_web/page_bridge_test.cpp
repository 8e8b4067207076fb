#include "shell/web/page_bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::shell::web {
namespace {

constexpr std::string_view kOrigin = "sondrel://localhost";

// A running fake shell with three windows, the page facilities, and a bridge attached to it whose
// command handler knows "echo", "raw", "fail" and "later".
class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest() : bridge_(std::string(kOrigin), PermissionTable(), "1.0.15", hooks()) {
    fake::FakeShellBuilder builder;
    for (Facility f : {Facility::kSettingsStore, Facility::kUrlOpener, Facility::kFileDialogs}) {
      builder.add_facility(f);
    }
    std::vector<WindowConfig> windows(3);
    windows[0].label = "main";
    windows[1].label = "visualizer";
    windows[2].label = "tray-popover";
    auto built = builder.build(windows);
    shell_.reset(static_cast<fake::FakeShell*>(built->release()));
    EXPECT_TRUE(shell_->start([](Shell&, RunEvent) {}));
    bridge_.attach(*shell_, [this](CommandRequest& request) { return handle(request); });
  }

  PageBridgeHooks hooks() {
    PageBridgeHooks h;
    h.start_dragging = [this](std::string_view label) -> Result<void> {
      dragged_.emplace_back(label);
      return {};
    };
    return h;
  }

  bool handle(CommandRequest& request) {
    commands_.push_back(request.command + "@" + request.window_label);
    EXPECT_EQ(request.shell, shell_.get());
    if (request.command == "echo") {
      EXPECT_FALSE(request.raw);
      request.respond({true, request.json_args.value_or("missing")});
    } else if (request.command == "raw") {
      EXPECT_FALSE(request.json_args);
      Json headers = Json::object();
      for (const auto& [k, v] : request.raw->headers) headers[k] = v;
      request.respond({true, write_json_text(Json{{"base64", base64_encode(request.raw->bytes)},
                                                  {"headers", headers}})});
    } else if (request.command == "broken") {
      request.respond({true, "{oops"});
    } else if (request.command == "fail") {
      request.respond({false, "\"Sign in to use Meetings.\""});
    } else if (request.command == "later") {
      later_ = std::move(request.respond);
    } else {
      return false;
    }
    return true;
  }

  // The replies a call got, each parsed.
  std::vector<Json> call(std::string_view label, std::string_view message,
                         std::string_view origin = kOrigin) {
    auto replies = std::make_shared<std::vector<std::string>>();
    bridge_.handle_call(label, origin, message,
                        [replies](std::string reply) { replies->push_back(std::move(reply)); });
    std::vector<Json> parsed;
    for (const std::string& reply : *replies) {
      Result<Json> value = parse_json_value(reply);
      EXPECT_TRUE(value) << reply;
      parsed.push_back(value.value_or(Json()));
    }
    return parsed;
  }

  // The one reply of a call.
  Json reply(std::string_view label, std::string_view message, std::string_view origin = kOrigin) {
    std::vector<Json> replies = call(label, message, origin);
    EXPECT_EQ(replies.size(), 1u) << message;
    return replies.empty() ? Json() : replies.front();
  }

  static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
  static Json error(Json value) { return Json{{"ok", false}, {"error", std::move(value)}}; }

  std::unique_ptr<fake::FakeShell> shell_;
  PageBridge bridge_;
  std::vector<std::string> commands_;
  std::vector<std::string> dragged_;
  std::function<void(CommandRequest::Reply)> later_;
};

TEST_F(PageBridgeTest, CommandsRoundTripFromEveryWindow) {
  for (std::string label : {"main", "visualizer", "tray-popover", "recorder", "not-in-the-table"}) {
    EXPECT_EQ(reply(label, R"({"cmd":"echo","args":{"text":"héllo","n":[1,2.5,null]}})"),
              ok(Json{{"text", "héllo"}, {"n", {1, 2.5, nullptr}}}))
        << label;
    EXPECT_EQ(commands_.back(), "echo@" + label);
  }
  EXPECT_EQ(reply("main", R"({"cmd":"echo"})"), ok(Json::object())) << "arguments default to {}";
  EXPECT_EQ(reply("main", R"({"cmd":"fail","args":{}})"), error("Sign in to use Meetings."));
  EXPECT_EQ(reply("main", R"({"cmd":"quit_appp","args":{}})"),
            error("Command quit_appp not found"));
}

TEST_F(PageBridgeTest, RawCallsCarryBytesAndHeaders) {
  const std::string bytes("%PDF\0\xff\x01", 7);
  Json message = {{"cmd", "raw"},
                  {"raw", base64_encode(bytes)},
                  {"headers", {{"X-File-Name", "notes.pdf"}, {"Content-Type", "application/pdf"}}}};
  EXPECT_EQ(
      reply("recorder", message.dump()),
      ok(Json{{"base64", base64_encode(bytes)},
              {"headers", {{"X-File-Name", "notes.pdf"}, {"Content-Type", "application/pdf"}}}}));
  EXPECT_EQ(commands_, std::vector<std::string>{"raw@recorder"});
  EXPECT_EQ(reply("main", R"({"cmd":"raw","raw":""})"),
            ok(Json{{"base64", ""}, {"headers", Json::object()}}));
}

TEST_F(PageBridgeTest, AReplyThatIsNotJsonBecomesNull) {
  EXPECT_EQ(reply("main", R"({"cmd":"broken"})"), ok(nullptr));
}

TEST_F(PageBridgeTest, ALaterReplyFromAnotherThreadArrivesOnce) {
  auto replies = std::make_shared<std::vector<std::string>>();
  std::mutex mutex;
  bridge_.handle_call("main", kOrigin, R"({"cmd":"later"})", [&, replies](std::string r) {
    std::lock_guard lock(mutex);
    replies->push_back(std::move(r));
  });
  EXPECT_TRUE(replies->empty());
  ASSERT_TRUE(later_);
  std::thread([respond = later_] {
    respond({true, "42"});
    respond({true, "43"});
  }).join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(*replies, std::vector<std::string>{R"({"ok":true,"value":42})"});
}

TEST_F(PageBridgeTest, ForeignOriginsRunNothing) {
  const std::vector<std::string> origins = {
      "https://evil.example",
      "sondrel://localhost.evil",
      "sondrel://evil.localhost",
      "sondrel://localhost:8080",
      "http://localhost",
      "sondrel://localhost@evil.example",
      "null",
      "",
      "sondrel:",
      "file:///home/u/page.html",
      "sondrel://other",
  };
  for (const std::string& origin : origins) {
    EXPECT_EQ(reply("main", R"({"cmd":"echo","args":{}})", origin).value("ok", true), false)
        << origin;
    EXPECT_EQ(reply("main", R"({"op":"store.set","args":{"key":"k","value":1}})", origin)
                  .value("ok", true),
              false)
        << origin;
    EXPECT_EQ(
        reply("main", R"({"op":"event.emit","args":{"event":"e"}})", origin).value("ok", true),
        false)
        << origin;
  }
  EXPECT_TRUE(commands_.empty());
  EXPECT_FALSE(shell_->settings_store()->get("k"));
  EXPECT_TRUE(shell_->emitted().empty());
  // The same page, with its origin written differently, is the application's own.
  EXPECT_EQ(reply("main", R"({"cmd":"echo","args":{}})", "SONDREL://LocalHost/index.html"),
            ok(Json::object()));
}

TEST_F(PageBridgeTest, MalformedCallsAreAnsweredWithAnError) {
  const std::vector<std::string> messages = {
      "",
      "not json",
      "[]",
      R"({"cmd":"echo","cmd":"fail"})",
      R"({"cmd":"echo","op":"store.get"})",
      R"({"args":{}})",
      R"({"cmd":"echo","args":[1]})",
      R"({"cmd":"echo","args":{"a":1,"a":2}})",
      R"({"cmd":"echo","extra":1})",
      R"({"cmd":"raw","raw":"***"})",
      R"({"cmd":"raw","raw":"YQ==","args":{}})",
      R"({"cmd":"raw","raw":"YQ==","headers":{"a":1}})",
      R"({"cmd":"echo","headers":{"a":"b"}})",
      R"({"cmd":7})",
      R"({"cmd":"echo"} x)",
      "{\"cmd\":\"e\xffho\"}",
      R"({"op":"store.set","raw":"YQ=="})",
  };
  for (const std::string& message : messages) {
    Json answer = reply("main", message);
    EXPECT_EQ(answer.value("ok", true), false) << message;
    EXPECT_TRUE(answer["error"].is_string()) << message;
  }
  EXPECT_TRUE(commands_.empty());
}

TEST_F(PageBridgeTest, CallsBeforeTheShellRunsAreRefused) {
  PageBridge detached(std::string(kOrigin), PermissionTable(), "1.0.15");
  std::vector<std::string> replies;
  detached.handle_call("main", kOrigin, R"({"cmd":"echo"})",
                       [&](std::string r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].starts_with(R"({"ok":false,"error":")")) << replies[0];
}

TEST_F(PageBridgeTest, StoreOperationsReachTheSharedStore) {
  const std::vector<std::string> labels = {"main", "permission-guide", "recorder", "tray-popover",
                                           "visualizer"};
  for (const std::string& label : labels) {
    Json set = {{"op", "store.set"}, {"args", {{"key", "from-" + label}, {"value", {1, "two"}}}}};
    EXPECT_EQ(reply(label, set.dump()), ok(nullptr)) << label;
  }
  EXPECT_EQ(reply("settings", R"({"op":"store.set","args":{"key":"x","value":1}})"),
            error("store.set not allowed"));
  EXPECT_FALSE(shell_->settings_store()->get("x"));

  // The core's handle on "settings.json" sees what the pages wrote, and the other way round.
  std::shared_ptr<SettingsStore> core_store = shell_->open_store("settings.json").value();
  EXPECT_EQ(core_store->get("from-main"), (Json{1, "two"}));
  core_store->set("soundEffects", false);
  core_store->set("inputDevice", nullptr);
  EXPECT_EQ(reply("main", R"({"op":"store.get","args":{"key":"soundEffects"}})"),
            ok(Json{{"exists", true}, {"value", false}}));
  EXPECT_EQ(reply("main", R"({"op":"store.get","args":{"key":"inputDevice"}})"),
            ok(Json{{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(reply("main", R"({"op":"store.get","args":{"key":"never"}})"),
            ok(Json{{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(reply("main", R"({"op":"store.has","args":{"key":"never"}})"), ok(false));
  EXPECT_EQ(reply("main", R"({"op":"store.length"})"), ok(7));
  EXPECT_EQ(reply("main", R"({"op":"store.delete","args":{"key":"soundEffects"}})"), ok(true));
  EXPECT_EQ(reply("main", R"({"op":"store.delete","args":{"key":"soundEffects"}})"), ok(false));
  EXPECT_FALSE(core_store->get("soundEffects"));

  int saves = shell_->settings_store()->saves();
  EXPECT_EQ(reply("main", R"({"op":"store.save"})"), ok(nullptr));
  EXPECT_EQ(shell_->settings_store()->saves(), saves + 1);

  // Another file is another store.
  EXPECT_EQ(reply("main", R"({"op":"store.set","args":{"file":"other.json","key":"a","value":1}})"),
            ok(nullptr));
  EXPECT_EQ(reply("main", R"({"op":"store.entries","args":{"file":"other.json"}})"),
            ok(Json::array({Json::array({"a", 1})})));
  EXPECT_EQ(reply("main", R"({"op":"store.keys","args":{"file":"other.json"}})"), ok(Json{"a"}));
  EXPECT_EQ(reply("main", R"({"op":"store.values","args":{"file":"other.json"}})"), ok(Json{1}));
  EXPECT_EQ(reply("main", R"({"op":"store.clear","args":{"file":"other.json"}})"), ok(nullptr));
  EXPECT_EQ(reply("main", R"({"op":"store.length","args":{"file":"other.json"}})"), ok(0));
  EXPECT_EQ(reply("main", R"({"op":"store.length"})"), ok(6));

  EXPECT_EQ(reply("main", R"({"op":"store.set","args":{"key":"k"}})").value("ok", true), false);
  EXPECT_EQ(reply("main", R"({"op":"store.get","args":{"key":3}})").value("ok", true), false);
  shell_->fail_store_open(true);
  EXPECT_EQ(reply("main", R"({"op":"store.get","args":{"key":"k"}})").value("ok", true), false);
}

TEST_F(PageBridgeTest, PageEventsReachCoreListenersAndTargets) {
  std::vector<std::string> heard;
  shell_->listen("setting-changed", [&](const std::string& payload) { heard.push_back(payload); });
  EXPECT_EQ(reply("tray-popover", R"({"op":"event.emit","args":{"event":"setting-changed",
                                      "payload":{"key":"soundEffects","value":false}}})"),
            ok(nullptr));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(parse_json_value(heard[0]).value(), (Json{{"key", "soundEffects"}, {"value", false}}));

  EXPECT_EQ(reply("tray-popover", R"({"op":"event.emit_to","args":{"target":"main",
                                      "event":"open-settings","payload":{"section":"general"}}})"),
            ok(nullptr));
  std::vector<fake::EmittedEvent> sent = shell_->emitted("open-settings");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "main");
  EXPECT_EQ(parse_json_value(sent[0].payload).value(), (Json{{"section", "general"}}));

  EXPECT_EQ(reply("main", R"({"op":"event.emit","args":{"event":"glide-snapshot-refresh"}})"),
            ok(nullptr));
  EXPECT_EQ(shell_->emitted("glide-snapshot-refresh").at(0).payload, "null");
  EXPECT_EQ(reply("main", R"({"op":"event.listen","args":{"event":"update-ready"}})"), ok(nullptr));
  EXPECT_EQ(reply("main", R"({"op":"event.unlisten","args":{"event":"update-ready"}})"),
            ok(nullptr));
  EXPECT_EQ(reply("other", R"({"op":"event.listen","args":{"event":"update-ready"}})"),
            error("event.listen not allowed"));
  EXPECT_EQ(reply("main", R"({"op":"event.emit","args":{}})").value("ok", true), false);
}

TEST_F(PageBridgeTest, UrlOpenerKeepsToItsScope) {
  EXPECT_EQ(reply("main", R"({"op":"opener.open_url","args":{"url":"https://example.com/a"}})"),
            ok(nullptr));
  EXPECT_EQ(reply("main", R"({"op":"opener.open_url","args":{"url":"mailto:a@example.com"}})"),
            ok(nullptr));
  EXPECT_EQ(reply("main", R"({"op":"opener.open_url","args":{"url":"file:///etc/passwd"}})"),
            error("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(shell_->fake_url_opener().opened,
            (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
  EXPECT_EQ(reply("main", R"({"op":"opener.reveal","args":{"path":"/tmp/a.ogg"}})"), ok(nullptr));
  EXPECT_EQ(shell_->fake_url_opener().revealed, std::vector<std::string>{"/tmp/a.ogg"});
}

TEST_F(PageBridgeTest, OnlyTheFileOpenDialog) {
  shell_->fake_file_dialogs().answer = "/home/u/talk.mp3";
  EXPECT_EQ(reply("main", R"({"op":"dialog.open","args":{"title":"Import","multiple":false,
      "directory":false,"filters":[{"name":"Audio","extensions":["mp3","wav"]}]}})"),
            ok("/home/u/talk.mp3"));
  EXPECT_EQ(shell_->fake_file_dialogs().titles, std::vector<std::string>{"Import"});
  shell_->fake_file_dialogs().answer.reset();
  EXPECT_EQ(reply("main", R"({"op":"dialog.open"})"), ok(nullptr));
  for (std::string op : {"dialog.save", "dialog.message", "dialog.ask", "dialog.confirm"}) {
    EXPECT_EQ(reply("main", R"({"op":")" + op + R"("})"), error(op + " not allowed"));
  }
  EXPECT_EQ(shell_->fake_file_dialogs().titles.size(), 2u);
}

TEST_F(PageBridgeTest, WindowsAreQueriedAndDraggedButNotChanged) {
  EXPECT_EQ(reply("visualizer", R"({"op":"window.start_dragging"})"), ok(nullptr));
  EXPECT_EQ(dragged_, std::vector<std::string>{"visualizer"});
  for (std::string op : {"window.show", "window.hide", "window.set_focus", "window.unminimize",
                         "window.center", "window.set_size", "window.close"}) {
    EXPECT_EQ(reply("main", R"({"op":")" + op + R"("})"), error(op + " not allowed"));
  }
  EXPECT_TRUE(shell_->fake_window("main")->state().visible);

  ASSERT_TRUE(shell_->fake_window("main")->set_focus());
  EXPECT_EQ(reply("main", R"({"op":"window.is_focused"})"), ok(true));
  EXPECT_EQ(reply("main", R"({"op":"window.is_visible","args":{"label":"tray-popover"}})"),
            ok(true));
  EXPECT_EQ(reply("main", R"({"op":"window.outer_size"})"),
            ok(Json{{"width", 800}, {"height", 600}}));
  EXPECT_EQ(reply("main", R"({"op":"window.list"})"),
            ok(Json{"main", "tray-popover", "visualizer"}));
  EXPECT_EQ(reply("main", R"({"op":"window.is_visible","args":{"label":"gone"}})"),
            error("window gone not found"));
  EXPECT_EQ(reply("tray-popover", R"({"op":"window.label"})"), ok("tray-popover"));
  EXPECT_EQ(reply("main", R"({"op":"window.theme"})"),
            error("window.theme is not supported by this shell"));
}

TEST_F(PageBridgeTest, ApplicationFactsAndRefusedFacilities) {
  EXPECT_EQ(reply("main", R"({"op":"app.version"})"), ok("1.0.15"));
  EXPECT_EQ(reply("main", R"({"op":"app.name"})"), ok("Sondrel"));
  EXPECT_EQ(reply("main", R"({"op":"app.identifier"})"), ok("com.kavrint.sondrel"));
  EXPECT_EQ(reply("main", R"({"op":"updater.check"})"), error("updater.check not allowed"));
  EXPECT_EQ(reply("main", R"({"op":"app.exit"})"), error("app.exit not allowed"));
  EXPECT_EQ(reply("main", R"({"op":"menu.new"})"),
            error("menu.new is not supported by this shell"));
}

TEST(PageBridgeEvents, FramesEventsForThePages) {
  EXPECT_EQ(PageBridge::event_message("update-ready", R"({"version":"1.0.16","notes":null})"),
            R"({"event":"update-ready","payload":{"version":"1.0.16","notes":null}})");
  EXPECT_EQ(PageBridge::event_message("a\"b", "broken {"), R"({"event":"a\"b","payload":null})");
}

TEST(SameOrigin, ComparesParsedOrigins) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"sondrel://localhost", "sondrel://localhost", true},
      {"SONDREL://LOCALHOST", "sondrel://localhost", true},
      {"sondrel://localhost/", "sondrel://localhost", true},
      {"http://127.0.0.1:41234", "http://127.0.0.1:41234", true},
      {"http://127.0.0.1:80", "http://127.0.0.1", true},
      {"https://example.com:443", "https://example.com", true},
      {"http://example.com:443", "https://example.com", false},
      {"http://127.0.0.1:41235", "http://127.0.0.1:41234", false},
      {"http://127.0.0.1", "http://127.0.0.1:41234", false},
      {"https://127.0.0.1:41234", "http://127.0.0.1:41234", false},
      {"sondrel://localhost.evil", "sondrel://localhost", false},
      {"sondrel://localhostevil", "sondrel://localhost", false},
      {"sondrel://localhost@evil", "sondrel://localhost", false},
      {"sondrel://evil/sondrel://localhost", "sondrel://localhost", false},
      {"sondrel://localhost:1", "sondrel://localhost", false},
      {"http://localhost", "sondrel://localhost", false},
      {"null", "null", false},
      {"", "", false},
      {"localhost", "localhost", false},
      {"file:///a", "file:///a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_origin(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace sondrel::shell::web
