#include "app/app_commands.hpp"

#include <gtest/gtest.h>

#include "app/run_app.hpp"
#include "app_fixture.hpp"

namespace sondrel::app {
namespace {

TEST(AppCommands, QuitAppExitsWithZeroWhateverItsArguments) {
  for (const char* args : {"{}", R"({"force":true})", "null"}) {
    testing::AppFixture app;
    register_app_commands(*app.core);
    shell::CommandRequest request;
    request.command = "quit_app";
    request.json_args = args;
    request.shell = app.shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    ASSERT_TRUE(app.core->services.dispatch_command(request));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->json, "null");
    EXPECT_EQ(app.shell->exit_code(), 0) << args;
  }
}

TEST(AppCommands, AccountGateCommandsReadTheirArgumentsButAreNotAvailableYet) {
  testing::AppFixture app;
  register_app_commands(*app.core);
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  for (const Case& c : std::vector<Case>{
           {"update_account_gate", R"({"config":{"userId":"u1"}})",
            R"("Command update_account_gate is not available in this build")"},
           {"update_account_gate", R"({"config":5})",
            R"("invalid args `config` for command `update_account_gate`: invalid type: integer `5`, expected struct AccountGateConfig")"},
           {"clear_account_gate", "{}",
            R"("Command clear_account_gate is not available in this build")"},
       }) {
    shell::CommandRequest request;
    request.command = c.command;
    request.json_args = c.args;
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    ASSERT_TRUE(app.core->services.dispatch_command(request));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json, c.reply) << c.args;
  }
}

}  // namespace
}  // namespace sondrel::app
