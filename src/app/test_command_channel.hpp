#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/result.hpp"
#include "shell/shell.hpp"

// A way in for the whole-application tests, compiled into test builds only: the test drives the
// commands the main window would send (restore the session, prepare dictation) through a Unix
// socket before the page can do it. Each request is one line, "NAME ARGS", ARGS being the JSON
// arguments (empty: {}); each answer one line, "ok REPLY" or "error REPLY" with the reply as JSON
// text. A call goes through `handler` as if the window "main" sent it; a name no handler takes is
// answered "error" with the shell's not-found text.
namespace sondrel::app {

// The variable that names the socket; unset, no channel is opened.
inline constexpr std::string_view kTestCommandSocketVariable = "SONDREL_TEST_COMMAND_SOCKET";

class TestCommandChannel {
 public:
  // Listens at `socket_path` (a stale socket there is replaced) on a thread of its own
  // ("test-commands"); one connection at a time, each line answered before the next is read.
  // `handler` and `shell` outlive the channel.
  static Result<std::unique_ptr<TestCommandChannel>> open(std::filesystem::path socket_path,
                                                          shell::CommandHandler handler,
                                                          shell::Shell& shell);
  // Stops the thread (a call still running is waited for) and removes the socket.
  ~TestCommandChannel();

  TestCommandChannel(const TestCommandChannel&) = delete;
  TestCommandChannel& operator=(const TestCommandChannel&) = delete;

 private:
  TestCommandChannel(std::filesystem::path path, int listener, int wake_read, int wake_write,
                     shell::CommandHandler handler, shell::Shell& shell);
  void run();
  void serve(int connection);
  bool wait_readable(int fd);  // false once stopping

  const std::filesystem::path path_;
  const int listener_;
  const int wake_read_;
  const int wake_write_;
  const shell::CommandHandler handler_;
  shell::Shell& shell_;
  std::thread thread_;
};

}  // namespace sondrel::app
