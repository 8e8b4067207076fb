#include "app/app_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/run_app.hpp"
#include "app_fixture.hpp"

namespace sondrel::app {
namespace {

TEST(AppCommands, QuitAppExitsWithZeroWhateverItsArguments) {
  for (const char* args : {"{}", R"({"force":true})", "null"}) {
    testing::AppFixture app;
    register_app_commands(*app.core);
    RegistryDispatch dispatch(app.core->commands);
    install_app_modules(*app.core, {.commands = &dispatch});
    shell::CommandRequest request;
    request.command = "quit_app";
    request.json_args = args;
    request.shell = app.shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    ASSERT_TRUE(app.core->modules.commands->dispatch_command(request));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->json, "null");
    EXPECT_EQ(app.shell->exit_code(), 0) << args;
  }
}

TEST(AppCommands, AccountGateCommandsDropCachesTellTheOfflineEngineAndSetTheGate) {
  testing::AppFixture app;
  register_app_commands(*app.core);
  RegistryDispatch dispatch(app.core->commands);
  install_app_modules(*app.core, {.commands = &dispatch});
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* reply;
    std::vector<std::string> calls;  // of the neighbours, in order
    bool session;                    // "has_account_session" afterwards
  };
  const std::vector<Case> cases = {
      {"update_account_gate",
       R"({"config":{"nativeBroker":true,"userId":"u1","sondrelApiUrl":"https://api.example",)"
       R"("sondrelCapability":"cap"}})",
       true,
       "null",
       {"clear_session_caches", "offline_account_changed(u1)"},
       true},
      {"update_account_gate",
       R"({"config":5})",
       false,
       R"("invalid args `config` for command `update_account_gate`: invalid type: integer `5`, expected struct AccountGateConfig")",
       {},
       true},
      {"clear_account_gate",
       "{}",
       true,
       "null",
       {"clear_session_caches", "offline_account_changed(none)"},
       false},
      {"update_account_gate",
       R"({"config":[false,"https://x.supabase.co","anon","token",null,null,null,null]})",
       true,
       "null",
       {"clear_session_caches", "offline_account_changed(none)"},
       true},
      {"update_account_gate",
       R"({"config":{"userId":"u2"}})",
       true,
       "null",
       {"clear_session_caches", "offline_account_changed(u2)"},
       false},
  };
  auto call = [&](const char* command, const char* args) {
    shell::CommandRequest request;
    request.command = command;
    request.json_args = args;
    request.shell = app.shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    EXPECT_TRUE(app.core->modules.commands->dispatch_command(request)) << command;
    EXPECT_TRUE(reply) << command;
    return reply.value_or(shell::CommandRequest::Reply{false, "no reply"});
  };
  for (const Case& c : cases) {
    app.journal->clear();
    shell::CommandRequest::Reply reply = call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(reply.json, c.reply) << c.args;
    EXPECT_EQ(app.journal->calls(), c.calls) << c.args;
    EXPECT_EQ(call("has_account_session", "{}").json, c.session ? "true" : "false") << c.args;
  }
}

TEST(AppCommands, HomeWeatherIsAnsweredByTheWeatherCommand) {
  testing::AppFixture app;
  register_app_commands(*app.core);
  std::promise<shell::CommandRequest::Reply> replied;
  shell::CommandRequest request;
  request.command = "get_home_weather";
  request.json_args = "{}";
  request.shell = app.shell.get();
  request.respond = [&](shell::CommandRequest::Reply r) { replied.set_value(r); };
  ASSERT_TRUE(app.core->commands.dispatch(request));
  std::future<shell::CommandRequest::Reply> reply = replied.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  shell::CommandRequest::Reply got = reply.get();
  // Nobody is signed in: the answer the web UI renews the sign-in for, sent without a request.
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.json, R"("weather_session_expired")");
}

}  // namespace
}  // namespace sondrel::app
