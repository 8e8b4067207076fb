#include "app/test_command_channel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>

#include "app/app_commands.hpp"
#include "app_fixture.hpp"

namespace sondrel::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Sends `bytes` on one connection, then reads the answer to the end of the stream.
std::string round_trip(const std::filesystem::path& socket_path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket failed";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  return answer;
}

// A fresh folder under /tmp: a socket's path must stay short.
struct ShortTempFolder {
  ShortTempFolder() {
    char pattern[] = "/tmp/sondrel-channel-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~ShortTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

class TestCommandChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_app_commands(*app.core);
    install_app_modules(*app.core, {.commands = &dispatch});
    Result<std::unique_ptr<TestCommandChannel>> opened =
        TestCommandChannel::open(socket, *app.shell, dispatch);
    ASSERT_TRUE(opened) << opened.error().message;
    channel = std::move(*opened);
  }

  // The answer to `bytes`, running the shell's UI queue (this thread) meanwhile.
  std::string call(const std::string& bytes) {
    auto answer = std::async(std::launch::async, [&] { return round_trip(socket, bytes); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (answer.wait_for(5ms) != std::future_status::ready) {
      app.shell->run_until_idle();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no answer to " << bytes;
        channel.reset();  // stops the channel's wait; the call then answers
        break;
      }
    }
    return answer.get();
  }

  testing::AppFixture app;
  RegistryDispatch dispatch{app.core->commands};
  ShortTempFolder folder;
  std::filesystem::path socket = folder.path / std::string(kTestCommandSocketName);
  std::unique_ptr<TestCommandChannel> channel;
};

TEST_F(TestCommandChannelTest, TheSocketIsTheUsersOnly) {
  struct stat st;
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  channel.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)))
      << "a closed channel removes its socket";
}

TEST_F(TestCommandChannelTest, EachLineIsAnsweredWithTheReplyOrTheError) {
  struct Case {
    const char* name;
    std::string request;
    json answer;  // the one line expected back, parsed
  };
  const std::vector<Case> cases = {
      {"a synchronous command's reply",
       R"({"command":"speed_test_vpn_active"})"
       "\n",
       {{"reply", false}}},
      {"with its arguments",
       R"({"command":"offline_show_notice","args":{"message":"hi"}})"
       "\n",
       {{"reply", nullptr}}},
      {"an asynchronous command's error, from the runtime",
       R"({"command":"offline_initialize","args":{}})"
       "\n",
       {{"error", "Sign in to use Vantor."}}},
      {"a command no handler takes",
       R"({"command":"no_such_command"})"
       "\n",
       {{"error", shell::command_not_found_text("no_such_command")}}},
      {"arguments the command does not read",
       R"({"command":"offline_show_notice","args":{}})"
       "\n",
       {{"error",
         "invalid args `message` for command `offline_show_notice`: command "
         "offline_show_notice missing required key message"}}},
      {"a line that is not JSON",
       "{\"command\": \n",
       {{"error", "a request is one JSON line {\"command\": NAME, \"args\": {...}}"}}},
      {"no command",
       R"({"args":{}})"
       "\n",
       {{"error", "a request is one JSON line {\"command\": NAME, \"args\": {...}}"}}},
      {"arguments that are not an object",
       R"({"command":"quit_app","args":[1]})"
       "\n",
       {{"error", "\"args\" is not an object"}}},
      {"a line ended by the end of the stream",
       R"({"command":"speed_test_vpn_active"})",
       {{"reply", false}}},
  };
  for (const Case& c : cases) {
    const std::string answer = call(c.request);
    ASSERT_TRUE(answer.ends_with("\n")) << c.name << ": " << answer;
    EXPECT_EQ(answer.find('\n'), answer.size() - 1) << c.name << ": one line";
    EXPECT_EQ(json::parse(answer, nullptr, false), c.answer) << c.name << ": " << answer;
  }
  // The notice went out on the shell the channel was given, as a page's call would send it.
  EXPECT_EQ(app.shell->emitted("offline-notice").size(), 1u);
}

}  // namespace
}  // namespace sondrel::app
