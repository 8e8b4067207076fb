#include "shell/gtk/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include "app/setup.hpp"
#include "shell_gtk/gtk_shell_fixture.hpp"

namespace sondrel::shell::gtk::testing {
namespace {

using sondrel::testing::Subprocess;
using sondrel::testing::wait_until;

// Launches as a listener receives them. Thread-safe.
struct Arrivals {
  std::mutex mutex;
  std::vector<LaunchMessage> launches;
  InstanceListener::LaunchHandler handler() {
    return [this](LaunchMessage launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return launches.size();
  }
};

TEST(SingleInstance, TheFirstListensAndLaterLaunchesHandOver) {
  PrivateFolders folders;
  std::filesystem::path socket = folders.runtime / kInstanceSocketName;
  Arrivals arrivals;
  Result<InstanceClaim> first = claim_single_instance(socket, {{"first"}, "/"}, arrivals.handler());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->listener);
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  const LaunchMessage later{{"sondrel", "--flag", "", "caf\xC3\xA9", "two words"}, "/some/where"};
  Result<InstanceClaim> second = claim_single_instance(socket, later, arrivals.handler());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second->listener) << "the second launch handed over";
  ASSERT_TRUE(wait_until([&] { return arrivals.count() == 1; }, kDeadline));
  EXPECT_EQ(arrivals.launches[0], later);

  // Once the first instance ends, its socket is gone and the next launch becomes the instance.
  first->listener.reset();
  EXPECT_NE(::stat(socket.c_str(), &info), 0);
  Result<InstanceClaim> next = claim_single_instance(socket, {{"next"}, "/"}, arrivals.handler());
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->listener);
}

TEST(SingleInstance, ASocketLeftByADeadInstanceIsReplaced) {
  PrivateFolders folders;
  std::filesystem::path socket = folders.runtime / kInstanceSocketName;
  // What a killed instance leaves: a socket file nobody listens on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Arrivals arrivals;
  Result<InstanceClaim> claim = claim_single_instance(socket, {{"a"}, "/"}, arrivals.handler());
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(claim->listener);
  Result<InstanceClaim> later = claim_single_instance(socket, {{"b"}, "/"}, arrivals.handler());
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->listener);
  EXPECT_TRUE(wait_until([&] { return arrivals.count() == 1; }, kDeadline));
}

TEST(SingleInstance, TheSocketFolderMustBePrivate) {
  PrivateFolders folders;
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return folders.runtime.string();
    return std::nullopt;
  };
  Result<std::filesystem::path> folder = private_runtime_folder(lookup, "com.kavrint.sondrel");
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, folders.runtime / "com.kavrint.sondrel");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0755);
  Result<std::filesystem::path> open_folder = private_runtime_folder(lookup, "com.kavrint.sondrel");
  ASSERT_FALSE(open_folder);
  EXPECT_NE(open_folder.error().message.find("not a private folder"), std::string::npos);
}

TEST(SingleInstance, LaunchMessagesRoundTripAndBadOnesAreRefused) {
  const LaunchMessage launch{{"a\"b", "\\", "\n"}, "/c d"};
  Result<LaunchMessage> read = read_launch_message(launch_message_text(launch));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, launch);
  for (const char* bad : {"", "[]", R"({"args":["a"]})", R"({"args":"a","cwd":"/"})",
                          R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":2})"}) {
    EXPECT_FALSE(read_launch_message(bad)) << bad;
  }
}

// The real executable, launched while a GTK shell of this process is the running instance.
TEST(SingleInstance, ASecondLaunchOfSondrelFocusesMainAndEndsWithZero) {
  PrivateFolders folders;
  for (const auto& [name, value] : std::vector<std::pair<const char*, std::filesystem::path>>{
           {"HOME", folders.home},
           {"XDG_RUNTIME_DIR", folders.runtime},
           {"XDG_DATA_HOME", folders.data.parent_path()},
           {"XDG_CONFIG_HOME", folders.config},
           {"XDG_CACHE_HOME", folders.root / "cache"}}) {
    ::setenv(name, value.c_str(), 1);
  }
  ::unsetenv("SONDREL_SHELL");

  std::vector<std::string> second_args;
  std::string second_cwd;
  TestShell t(
      {}, [](GtkShellOptions& options) { options.runtime_folder.clear(); },
      [&](GtkShellBuilder& builder) {
        builder.add_single_instance(
            [&](Shell& shell, std::vector<std::string> args, std::string cwd) {
              second_args = std::move(args);
              second_cwd = std::move(cwd);
              app::on_second_instance(shell);
            });
      });
  ASSERT_TRUE(t.shell);
  std::optional<int> second_code;
  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "main").has_value());
    std::shared_ptr<Window> main = shell.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->hide());
    ASSERT_EQ(main->is_visible(), false);

    Subprocess second = Subprocess::start({SONDREL_EXE, "--from-a-second-launch"});
    second.close_stdin();
    second_code = second.wait(kDeadline);
    EXPECT_EQ(second.stderr_text(), "");

    EXPECT_TRUE(wait_until([&] { return main->is_visible() == true; }, kDeadline));
    EXPECT_TRUE(wait_until([&] { return main->is_focused() == true; }, kDeadline));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(second_code, 0);
  EXPECT_EQ(second_args, (std::vector<std::string>{SONDREL_EXE, "--from-a-second-launch"}));
  EXPECT_EQ(second_cwd, std::filesystem::current_path().string());
}

}  // namespace
}  // namespace sondrel::shell::gtk::testing
