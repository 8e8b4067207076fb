#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_spawner.hpp"
#include "support/child_report.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform {
namespace {

using namespace std::chrono_literals;
using Status = OutputLine::Status;
using sondrel::testing::ChildReport;
using sondrel::testing::process_alive;
using sondrel::testing::read_child_report;
using sondrel::testing::wait_until;

// The exit code seen within `timeout`: none while the child runs, -1 when the question failed.
std::optional<int> exit_within(ChildProcess& child, std::chrono::milliseconds timeout) {
  Result<std::optional<int>> exited = child.wait_for(timeout);
  return exited ? *exited : std::optional<int>(-1);
}

constexpr const char* kSupervisorSwitch = "--sondrel-model-supervisor";

class LinuxSpawner : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondrel-spawner-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    report_path_ = dir_ + "/report";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ChildReport wait_for_report() {
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(report_path_); }, 30s));
    return read_child_report(report_path_).value_or(ChildReport{});
  }

  // The built application as a model supervisor of a sleeping test child, both pipes held here.
  std::unique_ptr<ChildProcess> start_supervisor() {
    auto child = spawner_.spawn({.program = SONDREL_EXE,
                                 .args = {kSupervisorSwitch, SONDREL_TEST_CHILD_EXE, "sleep"},
                                 .stdin_mode = StdioMode::kPipe,
                                 .stdout_mode = StdioMode::kPipe});
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(*child) : nullptr;
  }

  LinuxProcessSpawner spawner_;
  std::string dir_;
  std::string report_path_;
};

TEST_F(LinuxSpawner, HandsTheChildItsArgumentsFolderAndEnvironmentAsGiven) {
  ::setenv("SONDREL_SPAWNER_INHERITED", "from the parent", 1);
  ::setenv("SONDREL_SPAWNER_REPLACED", "old", 1);
  std::filesystem::create_directories(dir_ + "/work folder");
  const std::vector<std::string> extra = {"--chat-template-kwargs",
                                          R"({"enable_thinking":false})",
                                          "/a path/with spaces",
                                          "",
                                          "$HOME",
                                          "'quoted' \"twice\"",
                                          "a;b|c"};
  std::vector<std::string> args = {"report", report_path_};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = spawner_.spawn(
      {.program = SONDREL_TEST_CHILD_EXE,
       .args = args,
       .working_dir = dir_ + "/work folder",
       .extra_env = {{"SONDREL_SPAWNER_REPLACED", "new"}, {"SONDREL_SPAWNER_ADDED", "a=b"}}});
  ASSERT_TRUE(child) << child.error().message;

  ChildReport report = wait_for_report();
  EXPECT_EQ(report.args, extra);
  EXPECT_EQ(report.fields["pid"], std::to_string((*child)->pid()));
  EXPECT_EQ(report.fields["cwd"], dir_ + "/work folder");
  EXPECT_EQ(report.fields["env:SONDREL_SPAWNER_INHERITED"], "from the parent");
  EXPECT_EQ(report.fields["env:SONDREL_SPAWNER_REPLACED"], "new");
  EXPECT_EQ(report.fields["env:SONDREL_SPAWNER_ADDED"], "a=b");
  for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(report.fields[fd], "/dev/null") << fd;
  EXPECT_EQ(report.fields["extra_fds"], "0");
  EXPECT_EQ(report.fields["sigpipe_default"], "1");
  EXPECT_EQ(std::getenv("SONDREL_SPAWNER_REPLACED"), std::string("old"))
      << "this process's environment is left alone";
  EXPECT_EQ(std::getenv("SONDREL_SPAWNER_ADDED"), nullptr);
}

TEST_F(LinuxSpawner, ReportsExitCodesAndSignalsAndKills) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  for (const Case& c : std::vector<Case>{{{"exit", "0"}, 0},
                                         {{"exit", "3"}, 3},
                                         {{"signal", "15"}, 128 + 15},
                                         {{"signal", "9"}, 128 + 9}}) {
    auto child = spawner_.spawn({.program = SONDREL_TEST_CHILD_EXE, .args = c.args});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ((*child)->wait(), c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(exit_within(**child, 0ms), std::optional<int>(c.code)) << "asked again";
    EXPECT_TRUE((*child)->kill()) << "an ended child is no error";
  }

  auto sleeper = spawner_.spawn({.program = SONDREL_TEST_CHILD_EXE, .args = {"sleep"}});
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(exit_within(**sleeper, 0ms), std::optional<int>());
  EXPECT_EQ(exit_within(**sleeper, 50ms), std::optional<int>());
  // Two waiters and a kill from different threads agree on one exit code.
  std::optional<Result<int>> other;
  std::thread waiter([&] { other = (*sleeper)->wait(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE((*sleeper)->kill());
  EXPECT_EQ((*sleeper)->wait(), 128 + SIGKILL);
  waiter.join();
  ASSERT_TRUE(other && *other);
  EXPECT_EQ(**other, 128 + SIGKILL);
}

TEST_F(LinuxSpawner, DroppingARunningChildKillsAndReapsIt) {
  auto child = spawner_.spawn({.program = SONDREL_TEST_CHILD_EXE, .args = {"sleep"}});
  ASSERT_TRUE(child);
  pid_t pid = static_cast<pid_t>((*child)->pid());
  child->reset();
  EXPECT_FALSE(process_alive(pid));
}

TEST_F(LinuxSpawner, RefusesWhatCannotStartWithTheSystemsText) {
  struct Case {
    SpawnRequest request;
    std::string message;
  };
  std::string not_executable = dir_ + "/llama-server";
  std::ofstream(not_executable) << "data";
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);
  for (const Case& c :
       std::vector<Case>{{{.program = "/nonexistent/llama-server"}, "No such file or directory"},
                         {{.program = not_executable}, "Permission denied"},
                         {{.program = SONDREL_TEST_CHILD_EXE,
                         .args = {"exit", "0"},
                         .working_dir = "/nonexistent"},
                          "No such file or directory"}}) {
    auto child = spawner_.spawn(c.request);
    ASSERT_FALSE(child) << c.request.program;
    EXPECT_EQ(child.error().message, c.message) << c.request.program;
  }
}

TEST_F(LinuxSpawner, ReadsLinesAndStandardError) {
  auto child = spawner_.spawn({.program = "/bin/sh",
                               .args = {"-c", "printf ' 1234\\r\\nsecond\\nlast'; printf oops >&2"},
                               .stdout_mode = StdioMode::kPipe,
                               .stderr_mode = StdioMode::kPipe});
  ASSERT_TRUE(child) << child.error().message;
  std::vector<std::string> lines;
  for (;;) {
    Result<OutputLine> line = (*child)->read_stdout_line(5s);
    ASSERT_TRUE(line) << line.error().message;
    ASSERT_NE(line->status, Status::kTimedOut);
    if (line->status == Status::kEnd) break;
    lines.push_back(line->text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{" 1234", "second", "last"}));
  EXPECT_EQ((*child)->read_stderr_to_end(), "oops");
  EXPECT_EQ((*child)->wait(), 0);

  auto unpiped = spawner_.spawn({.program = SONDREL_TEST_CHILD_EXE, .args = {"exit", "0"}});
  ASSERT_TRUE(unpiped);
  EXPECT_FALSE((*unpiped)->read_stdout_line());
  EXPECT_FALSE((*unpiped)->write_stdin("x"));
}

TEST_F(LinuxSpawner, ALinelessWaitTimesOutAndClosingTheLifelineEndsTheSupervisor) {
  std::unique_ptr<ChildProcess> supervisor = start_supervisor();
  ASSERT_TRUE(supervisor);
  Result<OutputLine> pid_line = supervisor->read_stdout_line(30s);
  ASSERT_TRUE(pid_line);
  ASSERT_EQ(pid_line->status, Status::kLine);
  pid_t server = std::stoi(pid_line->text);
  EXPECT_TRUE(process_alive(server));

  auto started = std::chrono::steady_clock::now();
  Result<OutputLine> nothing = supervisor->read_stdout_line(100ms);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->status, Status::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

  supervisor->close_stdout();
  EXPECT_FALSE(supervisor->read_stdout_line(0ms)) << "nothing is read once it is closed";
  EXPECT_TRUE(supervisor->write_stdin("ignored bytes"));
  EXPECT_EQ(exit_within(*supervisor, 300ms), std::optional<int>()) << "writing changes nothing";
  supervisor->close_stdin();
  EXPECT_EQ(exit_within(*supervisor, 10s), std::optional<int>(0));
  EXPECT_TRUE(wait_until([&] { return !process_alive(server); }, 10s));
}

// A lifeline end that leaked into the second supervisor would keep the first one's input open.
TEST_F(LinuxSpawner, ClosingOneOfTwoLifelinesEndsOnlyThatSupervisor) {
  std::unique_ptr<ChildProcess> first = start_supervisor();
  std::unique_ptr<ChildProcess> second = start_supervisor();
  ASSERT_TRUE(first && second);
  for (ChildProcess* s : {first.get(), second.get()}) {
    Result<OutputLine> line = s->read_stdout_line(30s);
    ASSERT_TRUE(line && line->status == Status::kLine);
  }
  first->close_stdin();
  EXPECT_EQ(exit_within(*first, 10s), std::optional<int>(0));
  EXPECT_EQ(exit_within(*second, 300ms), std::optional<int>());
  second->close_stdin();
  EXPECT_EQ(exit_within(*second, 10s), std::optional<int>(0));
}

TEST_F(LinuxSpawner, OwnExecutableIsThisProgram) {
  Result<std::string> own = spawner_.own_executable_path();
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_TRUE(std::filesystem::path(*own).is_absolute());
  EXPECT_EQ(std::filesystem::path(*own).filename(), "test_platform");
}

}  // namespace
}  // namespace sondrel::platform
