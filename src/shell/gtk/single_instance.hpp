#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"

// One running instance per user: the first launch listens on a Unix socket in a folder only the
// user can enter; a later launch connects, hands over its arguments and working folder, and ends.
namespace sondrel::shell::gtk {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

std::string launch_message_text(const LaunchMessage& launch);  // one JSON line
Result<LaunchMessage> read_launch_message(std::string_view text);

// The first instance's end: accepts later launches on its own thread ("single-instance") and
// hands each one to `on_launch` there. Destroying it stops the thread and removes the socket
// (unless another instance has replaced it meanwhile).
class InstanceListener {
 public:
  using LaunchHandler = std::function<void(LaunchMessage launch)>;

  // Listens at `socket_path`, which must be free.
  static Result<std::unique_ptr<InstanceListener>> listen(std::filesystem::path socket_path,
                                                          LaunchHandler on_launch);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  InstanceListener(std::filesystem::path socket_path, int listen_fd, int wake_fd,
                   LaunchHandler on_launch);
  void run();
  void serve(int connection);

  const std::filesystem::path socket_path_;
  const int listen_fd_;
  const int wake_fd_;
  // Which file the socket is, so that only our own is removed at the end.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  LaunchHandler on_launch_;
  std::thread thread_;
};

struct InstanceClaim {
  // Null when another instance runs and has been handed the launch.
  std::unique_ptr<InstanceListener> listener;
};

// Connects to the instance listening at `socket_path` and hands it `launch`; when none answers
// (no socket, or a stale one left by an instance that died) this process becomes the instance
// and listens there. The socket's folder must exist and be private to the user.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket_path,
                                            const LaunchMessage& launch,
                                            InstanceListener::LaunchHandler on_launch);

// The folder of the instance socket, made when missing: $XDG_RUNTIME_DIR/<identifier>, else
// /tmp/<identifier>-<uid>. Refused unless it is a real folder owned by the user with no access
// for anyone else.
Result<std::filesystem::path> private_runtime_folder(const EnvLookup& lookup,
                                                     std::string_view identifier);

inline constexpr const char* kInstanceSocketName = "instance.sock";

}  // namespace sondrel::shell::gtk
