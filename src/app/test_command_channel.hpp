#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "app/app_modules.hpp"
#include "base/result.hpp"
#include "shell/shell.hpp"

// The test build's command channel: the end-to-end tests call the web UI's commands through it
// until a page of the application calls them. Built only with SONDREL_TEST_HOOKS.
namespace sondrel::app {

// The socket's name in the application's private runtime folder (Paths::temp_dir).
inline constexpr std::string_view kTestCommandSocketName = "test-commands.sock";

// A Unix socket (mode 0700, in a folder only this user can enter) on which each connection sends
// one JSON line {"command": NAME, "args": {...}} ("args" may be left out) and receives one line:
// {"reply": VALUE} or {"error": VALUE}. The call goes to `dispatch` on the UI thread with the
// main window as its caller, exactly as a page's call does; a command no handler takes is
// rejected with the shell's "Command {name} not found".
class TestCommandChannel {
 public:
  // How long a call may go unanswered before the channel answers for it.
  static constexpr std::chrono::seconds kReplyDeadline{120};

  // Listens at `socket_path`, replacing a socket a previous run left there. `shell` and
  // `dispatch` outlive the channel.
  static Result<std::unique_ptr<TestCommandChannel>> open(const std::filesystem::path& socket_path,
                                                          shell::Shell& shell,
                                                          CommandDispatch& dispatch);
  // Stops listening (a call in progress is answered first) and removes the socket.
  ~TestCommandChannel();

  TestCommandChannel(const TestCommandChannel&) = delete;
  TestCommandChannel& operator=(const TestCommandChannel&) = delete;

 private:
  TestCommandChannel(std::filesystem::path path, int listener, int wake, shell::Shell& shell,
                     CommandDispatch& dispatch);
  void serve();
  void answer(int connection);

  std::filesystem::path path_;
  int listener_;
  int wake_;  // an eventfd: written to stop the thread
  std::atomic<bool> stopping_{false};
  shell::Shell& shell_;
  CommandDispatch& dispatch_;
  std::thread thread_;
};

}  // namespace sondrel::app
