#include "app/test_command_channel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"

namespace sondrel::app {
namespace {

// A blocking client of the channel: one line out, one line back.
class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval deadline{30, 0};  // against a hang, never a measurement
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof(deadline));
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  std::string call(const std::string& line) {
    std::string out = line + "\n";
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      return "(send failed)";
    }
    std::string answer;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') return answer;
      answer += c;
    }
    return "(no answer)";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(TestCommandChannel, AnswersEachLineThroughTheHandler) {
  testing::AppFixture app;
  std::vector<shell::CommandRequest> seen;
  shell::CommandHandler handler = [&seen](shell::CommandRequest& request) {
    seen.push_back(request);
    if (request.command == "unknown_here") return false;
    if (request.command == "fails") {
      request.respond({false, R"("it failed")"});
    } else if (request.command == "later") {
      std::thread([respond = request.respond] { respond({true, "42"}); }).detach();
    } else {
      request.respond({true, *request.json_args});
    }
    return true;
  };
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("sondrel-test-commands-" + std::to_string(::getpid()));
  Result<std::unique_ptr<TestCommandChannel>> channel =
      TestCommandChannel::open(path, handler, *app.shell);
  ASSERT_TRUE(channel) << channel.error().message;

  Client client(path);
  ASSERT_TRUE(client.connected());
  struct Case {
    std::string line;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {R"(echo {"a":[1,2]})", R"(ok {"a":[1,2]})"},
           {"echo", "ok {}"},
           {"fails {}", R"(error "it failed")"},
           {"later", "ok 42"},
           {"unknown_here {}", R"(error "Command unknown_here not found")"},
       }) {
    EXPECT_EQ(client.call(c.line), c.answer) << c.line;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].window_label, "main");
  EXPECT_EQ(seen[0].shell, app.shell.get());

  channel->reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket goes with the channel";
}

}  // namespace
}  // namespace sondrel::app
