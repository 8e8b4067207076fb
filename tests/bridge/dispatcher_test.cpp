#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "base/async/one_shot.hpp"
#include "bridge/builtin_commands.hpp"
#include "bridge/payloads.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::bridge {
namespace {

using namespace std::chrono_literals;
using Reply = shell::CommandRequest::Reply;

// A registry on its own runtime, and calls made the way the shell makes them.
struct Bridge {
  Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
  CommandRegistry registry{runtime};

  // Dispatches a JSON call; the future gets the reply (also a later one from a task).
  std::pair<bool, std::future<Reply>> call(std::string name, std::string json_args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    shell::CommandRequest request;
    request.command = std::move(name);
    request.json_args = std::move(json_args);
    request.window_label = "main";
    request.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    bool handled = registry.dispatch(request);
    return {handled, promise->get_future()};
  }

  Reply reply(std::string name, std::string json_args) {
    auto [handled, future] = call(std::move(name), std::move(json_args));
    EXPECT_TRUE(handled);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
};

TEST(CommandTable, HasTheEightyEightDistinctCommandsOfTheTenFamilies) {
  std::set<std::string_view> names;
  size_t sync = 0;
  std::set<Family> families;
  for (const CommandSpec& spec : command_table()) {
    names.insert(spec.name);
    families.insert(spec.family);
    sync += spec.route == Route::kSync;
    EXPECT_GE(spec.name.size(), 8u) << spec.name;
    EXPECT_LE(spec.name.size(), 32u) << spec.name;
    EXPECT_NE(spec.name.size(), 9u) << spec.name;
    EXPECT_NE(spec.name.size(), 10u) << spec.name;
    EXPECT_EQ(spec.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
  }
  EXPECT_EQ(names.size(), 88u);
  EXPECT_EQ(sync, 63u);
  EXPECT_EQ(families.size(), 10u);
}

TEST(Dispatch, HandlesExactlyTheNamesOfTheTable) {
  Bridge bridge;
  for (const CommandSpec& spec : command_table()) {
    auto [handled, reply] = bridge.call(std::string(spec.name), "{}");
    EXPECT_TRUE(handled) << spec.name;
    Reply r = reply.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, "\"Command " + std::string(spec.name) + " is not available in this build\"");
  }
  for (const char* name : {"", "QUIT_APP", "Quit_app", "quit_app ", " quit_app", "quit", "quit_ap",
                           "quit_appx", "ninebytes", "tenbytes__", "meeting_request_system_audio_",
                           "meeting_request_system_audio_xxxx", "plugin:store|get"}) {
    shell::CommandRequest request;
    request.command = name;
    request.json_args = "{}";
    bool replied = false;
    request.respond = [&](Reply) { replied = true; };
    EXPECT_FALSE(bridge.registry.dispatch(request)) << name;
    EXPECT_FALSE(replied) << "an unhandled call is left to the shell";
    EXPECT_TRUE(request.respond) << "and keeps its reply";
  }
}

TEST(Dispatch, TheShellRejectsWhatNobodyHandled) {
  Bridge bridge;
  shell::fake::FakeShellBuilder builder;
  builder.on_command([&](shell::CommandRequest& r) { return bridge.registry.dispatch(r); });
  auto shell = builder.build({});
  auto* fake = static_cast<shell::fake::FakeShell*>(shell->get());
  std::optional<Reply> r = fake->invoke("quit_app ", "{}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->json, "\"Command quit_app  not found\"");
}

TEST(Dispatch, BuiltInAnswers) {
  Bridge bridge;
  register_builtin_commands(bridge.registry);
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"system_settings_open", "{}", true, "false"},
      {"system_settings_open", R"({"anything":[1,2]})", true, "false"},
      {"speed_test_vpn_active", "null", true, "false"},
      {"meeting_system_audio_status", R"({"x":1})", true, R"("granted")"},
      {"set_visualizer_glass_regions", R"({"regions":[]})", true, "false"},
      {"set_visualizer_glass_regions",
       R"({"regions":[{"id":"a","x":1,"y":2,"width":3,"height":4,"viewportHeight":5,"cornerRadius":6}]})",
       true, "false"},
      {"set_visualizer_glass_regions",
       R"({"regions":[{"id":"a","x":1,"y":2,"width":3,"height":4,"viewportHeight":5}]})", false,
       R"("invalid args `regions` for command `set_visualizer_glass_regions`: missing field `cornerRadius`")"},
      {"set_visualizer_glass_regions", "{}", false,
       R"("invalid args `regions` for command `set_visualizer_glass_regions`: command set_visualizer_glass_regions missing required key regions")"},
  };
  for (const Case& c : cases) {
    Reply r = bridge.reply(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(r.json, c.json) << c.name << " " << c.args;
  }
}

// Bodies that echo what they received, for the argument rules.
void register_echo_bodies(CommandRegistry& registry) {
  registry.add("meeting_get",
               [](CommandContext&, std::string id) -> Result<std::string> { return "got " + id; });
  registry.add("meeting_record_start",
               [](CommandContext&, bool system_audio, std::string mode,
                  std::optional<bool> microphone) -> Result<std::string> {
                 return std::string(system_audio ? "sys " : "nosys ") + mode + " " +
                        (microphone ? (*microphone ? "mic" : "nomic") : "none");
               });
  registry.add("copy_speech_recovery", [](CommandContext&, uint64_t id) -> Result<void> {
    if (id == 7) return make_error("That text is no longer available.");
    return {};
  });
  registry.add("resize_tray_popover",
               [](CommandContext&, double w, double h) -> Result<double> { return w + h / 1000; });
  registry.add(
      "meeting_set_speaker_name",
      [](CommandContext&, std::string, std::string, std::string) -> Result<void> { return {}; });
  registry.add("meeting_tag_turns",
               [](CommandContext&, std::string, std::vector<uint64_t> turns,
                  std::string) -> Result<size_t> { return turns.size(); });
  registry.add(
      "native_auth_account_operation",
      [](CommandContext&, std::string op, nlohmann::json body) -> Task<Result<std::string>> {
        co_return op + ":" + body.dump();
      });
  registry.add("set_visualizer_hit_region",
               [](CommandContext&, std::optional<VisualizerHitRegion> region) -> Result<bool> {
                 return region.has_value();
               });
  registry.add(
      "detect_hotkey_conflicts",
      [](CommandContext&,
         std::vector<std::string> hotkeys) -> Result<std::vector<std::optional<HotkeyConflict>>> {
        std::vector<std::optional<HotkeyConflict>> out(hotkeys.size());
        if (!out.empty()) out[0] = HotkeyConflict{"Sondrel", std::nullopt};
        return out;
      });
}

TEST(Arguments, ReadingRulesAndErrorTexts) {
  Bridge bridge;
  register_echo_bodies(bridge.registry);
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string json;
  };
  auto frame = [](std::string key, std::string cmd, std::string reason) {
    return "\"invalid args `" + key + "` for command `" + cmd + "`: " + reason + "\"";
  };
  const std::vector<Case> cases = {
      {"meeting_get", R"({"id":"m1"})", true, R"("got m1")"},
      {"meeting_get", "{}", false,
       frame("id", "meeting_get", "command meeting_get missing required key id")},
      {"meeting_get", "not json", false,
       frame("id", "meeting_get", "command meeting_get missing required key id")},
      {"meeting_get", "[\"m1\"]", false,
       frame("id", "meeting_get", "command meeting_get missing required key id")},
      {"meeting_get", R"({"id":null})", false,
       frame("id", "meeting_get", "invalid type: null, expected a string")},
      {"meeting_get", R"({"id":5})", false,
       frame("id", "meeting_get", "invalid type: integer `5`, expected a string")},
      {"meeting_get", R"({"ID":"m1"})", false,
       frame("id", "meeting_get", "command meeting_get missing required key id")},
      {"meeting_get", R"({"id":"a","id":"b","extra":true})", true, R"("got b")"},
      {"meeting_record_start", R"({"systemAudio":true,"mode":"local"})", true,
       R"("sys local none")"},
      {"meeting_record_start", R"({"systemAudio":true,"mode":"local","microphone":null})", true,
       R"("sys local none")"},
      {"meeting_record_start", R"({"systemAudio":false,"mode":"cloud","microphone":false})", true,
       R"("nosys cloud nomic")"},
      {"meeting_record_start", R"({"systemAudio":true,"mode":"local","microphone":1})", false,
       frame("microphone", "meeting_record_start",
             "invalid type: integer `1`, expected a boolean")},
      {"meeting_record_start", R"({"mode":3})", false,
       frame("systemAudio", "meeting_record_start",
             "command meeting_record_start missing required key systemAudio")},
      {"copy_speech_recovery", R"({"sessionId":18446744073709551615})", true, "null"},
      {"copy_speech_recovery", R"({"sessionId":7})", false,
       R"("That text is no longer available.")"},
      {"copy_speech_recovery", R"({"sessionId":-1})", false,
       frame("sessionId", "copy_speech_recovery", "invalid value: integer `-1`, expected u64")},
      {"copy_speech_recovery", R"({"sessionId":1.5})", false,
       frame("sessionId", "copy_speech_recovery",
             "invalid type: floating point `1.5`, expected u64")},
      {"copy_speech_recovery", R"({"sessionId":2.0})", false,
       frame("sessionId", "copy_speech_recovery",
             "invalid type: floating point `2.0`, expected u64")},
      {"copy_speech_recovery", R"({"sessionId":"3"})", false,
       frame("sessionId", "copy_speech_recovery", "invalid type: string \\\"3\\\", expected u64")},
      {"resize_tray_popover", R"({"width":320,"height":480})", true, "320.48"},
      {"resize_tray_popover", R"({"width":true,"height":480})", false,
       frame("width", "resize_tray_popover", "invalid type: boolean `true`, expected f64")},
      {"meeting_set_speaker_name", "{}", false,
       frame("id", "meeting_set_speaker_name",
             "command meeting_set_speaker_name missing required key id")},
      {"meeting_tag_turns", R"({"id":"m","turnIndexes":[0,3],"name":"Ana"})", true, "2"},
      {"meeting_tag_turns", R"({"id":"m","turnIndexes":[0,-1],"name":"Ana"})", false,
       frame("turnIndexes", "meeting_tag_turns", "invalid value: integer `-1`, expected u64")},
      {"meeting_tag_turns", R"({"id":"m","turnIndexes":{},"name":"Ana"})", false,
       frame("turnIndexes", "meeting_tag_turns", "invalid type: map, expected a sequence")},
      {"native_auth_account_operation", R"({"operation":"rename","body":null})", true,
       R"("rename:null")"},
      {"native_auth_account_operation", R"({"operation":"rename","body":{"a":[1]}})", true,
       R"("rename:{\"a\":[1]}")"},
      {"native_auth_account_operation", R"({"operation":"rename"})", false,
       frame("body", "native_auth_account_operation",
             "command native_auth_account_operation missing required key body")},
      {"set_visualizer_hit_region", "{}", true, "false"},
      {"set_visualizer_hit_region", R"({"region":null})", true, "false"},
      {"set_visualizer_hit_region",
       R"({"region":{"x":1,"y":2,"width":3,"height":4,"viewportHeight":5}})", true, "true"},
      {"set_visualizer_hit_region", R"({"region":{"x":1,"y":2,"width":3,"height":4}})", false,
       frame("region", "set_visualizer_hit_region", "missing field `viewportHeight`")},
      {"set_visualizer_hit_region", R"({"region":"x"})", false,
       frame("region", "set_visualizer_hit_region",
             "invalid type: string \\\"x\\\", expected struct VisualizerHitRegion")},
      {"detect_hotkey_conflicts", R"({"hotkeys":["A","B"]})", true,
       R"([{"owner":"Sondrel","inAppAction":null},null])"},
      {"detect_hotkey_conflicts", R"({"hotkeys":["A",2]})", false,
       frame("hotkeys", "detect_hotkey_conflicts", "invalid type: integer `2`, expected a string")},
  };
  for (const Case& c : cases) {
    Reply r = bridge.reply(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(r.json, c.json) << c.name << " " << c.args;
  }
}

TEST(Arguments, RawBodies) {
  Bridge bridge;
  register_echo_bodies(bridge.registry);
  bridge.registry.add("meeting_save_file", [](CommandContext& ctx) -> Task<Result<bool>> {
    co_return ctx.raw&& ctx.raw->bytes == "%PDF";
  });
  auto raw_call = [&](const char* name) {
    auto promise = std::make_shared<std::promise<Reply>>();
    shell::CommandRequest request;
    request.command = name;
    request.raw = shell::CommandRequest::RawBody{"%PDF", {{"x-file-type", "pdf"}}};
    request.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    EXPECT_TRUE(bridge.registry.dispatch(request));
    return promise->get_future().get();
  };
  Reply saved = raw_call("meeting_save_file");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.json, "true");
  Reply refused = raw_call("meeting_record_start");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            "\"invalid args `systemAudio` for command `meeting_record_start`: command "
            "meeting_record_start expected a value for key systemAudio but the IPC call used a "
            "bytes payload\"");
}

TEST(Routes, SynchronousBodiesRunOnTheCallingThreadBeforeDispatchReturns) {
  Bridge bridge;
  std::thread::id ran_on;
  bridge.registry.add("meeting_get", [&](CommandContext&, std::string) -> Result<void> {
    ran_on = std::this_thread::get_id();
    return {};
  });
  auto [handled, reply] = bridge.call("meeting_get", R"({"id":"x"})");
  ASSERT_TRUE(handled);
  EXPECT_EQ(reply.wait_for(0s), std::future_status::ready) << "replied within the call";
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Routes, AsynchronousCallsRunSideBySideAndReadArgumentsInTheirTask) {
  Bridge bridge;
  auto [release_tx, release_rx] = OneShot<int>::make();
  auto shared_rx = std::make_shared<decltype(release_rx)>(std::move(release_rx));
  auto shared_tx = std::make_shared<decltype(release_tx)>(std::move(release_tx));
  // The first call waits for the second: only concurrent tasks can answer both.
  bridge.registry.add(
      "meeting_ask",
      [&](CommandContext&, std::string id, std::string) -> Task<Result<std::string>> {
        if (id == "first") {
          Result<int> got = co_await shared_rx->receive();
          co_return std::string("first after ") + std::to_string(got.value_or(-1));
        }
        shared_tx->send(2);
        co_return std::string("second");
      });
  std::thread::id caller = std::this_thread::get_id();
  auto [h1, first] = bridge.call("meeting_ask", R"({"id":"first","question":"q"})");
  EXPECT_TRUE(h1);
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  auto [h2, second] = bridge.call("meeting_ask", R"({"id":"second","question":"q"})");
  EXPECT_TRUE(h2);
  EXPECT_EQ(second.get().json, R"("second")");
  EXPECT_EQ(first.get().json, R"("first after 2")");

  // A bad argument of an asynchronous call is refused from the task, after dispatch said yes.
  auto [h3, refused] = bridge.call("meeting_ask", R"({"id":"x"})");
  EXPECT_TRUE(h3);
  Reply r = refused.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json,
            "\"invalid args `question` for command `meeting_ask`: command meeting_ask missing "
            "required key question\"");
  (void)caller;
}

TEST(Routes, ACallWhoseTaskDiesWithoutReplyingIsRejected) {
  std::future<Reply> reply;
  {
    Bridge bridge;
    bridge.registry.add("meetings_sync", [](CommandContext&) -> Task<Result<void>> {
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::use_awaitable);
      co_return Result<void>{};
    });
    auto [handled, r] = bridge.call("meetings_sync", "{}");
    ASSERT_TRUE(handled);
    reply = std::move(r);
    EXPECT_EQ(reply.wait_for(20ms), std::future_status::timeout);
  }  // the runtime stops with the task suspended
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  Reply r = reply.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Command meetings_sync ended without a reply\"");
}

TEST(ReplyHandle, RepliesAtMostOnce) {
  std::vector<Reply> got;
  {
    ReplyHandle handle("quit_app", [&](Reply r) { got.push_back(r); });
    handle.resolve("null");
    handle.reject_text("late");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].json, "null");
}

TEST(CommandRegistry, RefusesBodiesThatDoNotFitTheTable) {
  Bridge bridge;
  EXPECT_DEATH(
      bridge.registry.add("meeting_get", [](CommandContext&) -> Result<void> { return {}; }),
      "does not fit");
  EXPECT_DEATH(
      bridge.registry.add("meeting_get", [](CommandContext&, bool) -> Result<void> { return {}; }),
      "does not fit");
  EXPECT_DEATH(
      bridge.registry.add("meetings_sync", [](CommandContext&) -> Result<void> { return {}; }),
      "does not fit");
  EXPECT_DEATH(
      bridge.registry.add("no_such_command", [](CommandContext&) -> Result<void> { return {}; }),
      "does not fit");
}

}  // namespace
}  // namespace sondrel::bridge
