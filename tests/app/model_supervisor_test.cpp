#include "app/model_supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_report.hpp"
#include "support/subprocess.hpp"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::ChildReport;
using sondrel::testing::process_alive;
using sondrel::testing::Subprocess;
using sondrel::testing::wait_until;

constexpr auto kModelSupervisorDeadline =
    30s;  // ten processes start in turn, under a loaded parallel test run
const std::string kSwitch(kSupervisorSwitch);

class SupervisorProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sondrel::testing::become_child_subreaper(); }

  void SetUp() override {
    char tmpl[] = "/tmp/sondrel-supervisor-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    report_path_ = dir_ + "/report";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ChildReport wait_for_report() {
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(report_path_); },
                           kModelSupervisorDeadline));
    return sondrel::testing::read_child_report(report_path_).value_or(ChildReport{});
  }

  std::string dir_;
  std::string report_path_;
};

enum class Lifeline { kKeepOpen, kCloseAfterPid, kWriteThenClose };

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program path; "CHILD" and "REPORT" are filled in
  Subprocess::Stdin in;
  Subprocess::Stdout out;
  Lifeline lifeline;
  int exit_code;
  bool writes_pid_line;
};

TEST_F(SupervisorProcess, FollowsTheExitCodeTable) {
  using In = Subprocess::Stdin;
  using Out = Subprocess::Stdout;
  const std::vector<Case> cases = {
      {"switch alone", {kSwitch}, In::kPipe, Out::kPipe, Lifeline::kKeepOpen, 1, false},
      {"missing executable",
       {kSwitch, "/nonexistent/llama-server"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kKeepOpen,
       1,
       false},
      {"not executable",
       {kSwitch, "/etc/hostname"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kKeepOpen,
       1,
       false},
      {"stdin is the null device",
       {kSwitch, "CHILD", "report", "REPORT"},
       In::kDevNull,
       Out::kPipe,
       Lifeline::kKeepOpen,
       0,
       true},
      {"lifeline closed",
       {kSwitch, "CHILD", "report", "REPORT"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kCloseAfterPid,
       0,
       true},
      {"bytes on the lifeline are ignored",
       {kSwitch, "CHILD", "report", "REPORT"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kWriteThenClose,
       0,
       true},
      {"child exits with 3",
       {kSwitch, "CHILD", "exit", "3"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kKeepOpen,
       3,
       true},
      {"child exits with 0",
       {kSwitch, "CHILD", "exit", "0"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kKeepOpen,
       0,
       true},
      {"child ended by SIGTERM",
       {kSwitch, "CHILD", "signal", "15"},
       In::kPipe,
       Out::kPipe,
       Lifeline::kKeepOpen,
       128 + SIGTERM,
       true},
      {"id line cannot be written",
       {kSwitch, "CHILD", "report", "REPORT"},
       In::kPipe,
       Out::kBrokenPipe,
       Lifeline::kKeepOpen,
       1,
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(report_path_);
    std::vector<std::string> argv = {SONDREL_EXE};
    for (const std::string& a : c.args) {
      argv.push_back(a == "CHILD" ? SONDREL_TEST_CHILD_EXE : a == "REPORT" ? report_path_ : a);
    }
    Subprocess sup = Subprocess::start(argv, {c.in, c.out});

    std::optional<std::string> pid_line;
    if (c.out == Subprocess::Stdout::kPipe)
      pid_line = sup.read_stdout_line(kModelSupervisorDeadline);
    ASSERT_EQ(pid_line.has_value(), c.writes_pid_line);

    if (pid_line) {
      EXPECT_EQ(pid_line->find_first_not_of("0123456789"), pid_line->size() - 1) << *pid_line;
    }
    if (c.lifeline != Lifeline::kKeepOpen) {
      pid_t child_pid = std::stoi(wait_for_report().fields["pid"]);
      EXPECT_EQ(pid_line, std::to_string(child_pid) + "\n");
      {
        if (c.lifeline == Lifeline::kWriteThenClose) {
          sup.write_stdin(std::string(1000, 'x') + "\n");
          sup.write_stdin("--sondrel-model-supervisor\n");
          // Written bytes alone must not end anything.
          std::this_thread::sleep_for(300ms);
          EXPECT_TRUE(process_alive(child_pid));
          EXPECT_FALSE(sup.wait(0ms).has_value());
        }
        sup.close_stdin();
      }
    }

    std::optional<int> code = sup.wait(kModelSupervisorDeadline);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.exit_code);
    EXPECT_EQ(sup.stdout_text(), pid_line.value_or("")) << "nothing but the id line";
    EXPECT_EQ(sup.stderr_text(), "");
    // A child the supervisor killed or saw exit is gone; one left behind would now be ours.
    EXPECT_TRUE(
        wait_until([] { return sondrel::testing::live_children_of(::getpid()).empty(); }, 2s));
  }
}

TEST_F(SupervisorProcess, ChildGetsItsArgumentsVerbatimAndNothingElse) {
  const std::vector<std::string> extra = {
      "--sondrel-model-supervisor", "-m", "model file.gguf", "", "--port=0", "\xC3\xA9t\xC3\xA9"};
  std::vector<std::string> argv = {SONDREL_EXE, kSwitch, SONDREL_TEST_CHILD_EXE, "report",
                                   report_path_};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Subprocess sup = Subprocess::start(argv);
  ASSERT_TRUE(sup.read_stdout_line(kModelSupervisorDeadline).has_value());

  ChildReport report = wait_for_report();
  EXPECT_EQ(report.args, extra);
  for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(report.fields[fd], "/dev/null") << fd;
  EXPECT_EQ(report.fields["extra_fds"], "0") << "no descriptor of the supervisor leaks";
  EXPECT_EQ(report.fields["deathsig"], std::to_string(SIGKILL));
  EXPECT_EQ(report.fields["session_leader"], "1") << "no terminal is attached";
  EXPECT_EQ(report.fields["sigpipe_default"], "1");
  sup.close_stdin();
  EXPECT_EQ(sup.wait(kModelSupervisorDeadline), 0);
}

TEST_F(SupervisorProcess, KilledSupervisorTakesTheChildWithIt) {
  Subprocess sup =
      Subprocess::start({SONDREL_EXE, kSwitch, SONDREL_TEST_CHILD_EXE, "report", report_path_});
  ASSERT_TRUE(sup.read_stdout_line(kModelSupervisorDeadline).has_value());
  pid_t child_pid = std::stoi(wait_for_report().fields["pid"]);
  ASSERT_TRUE(process_alive(child_pid));

  sup.kill(SIGKILL);
  EXPECT_EQ(sup.wait(kModelSupervisorDeadline), 128 + SIGKILL);
  // The orphan is reparented and reaped by init (or the nearest subreaper) once it dies.
  EXPECT_TRUE(wait_until([&] { return !process_alive(child_pid); }, kModelSupervisorDeadline));
}

TEST(AppEntry, AnythingButTheExactFirstArgumentRunsTheApplication) {
  // The application may open its windows (with a display) and then runs until it is ended; it
  // gets folders of its own.
  std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-entry-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  for (const char* name :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    std::filesystem::path folder = root / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(name, folder.c_str(), 1);
  }
  constexpr auto kStartDeadline = 120s;  // a desktop start under the sanitizers, on a busy machine
  std::map<std::string, std::string> displays;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(name)) displays[name] = value;
  }

  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--SONDREL-MODEL-SUPERVISOR", SONDREL_TEST_CHILD_EXE, "exit", "3"},
      {"--sondrel-model-supervisor ", SONDREL_TEST_CHILD_EXE, "exit", "3"},
      {" --sondrel-model-supervisor", SONDREL_TEST_CHILD_EXE, "exit", "3"},
      {"--sondrel-model-supervisor=1"},
      {"-sondrel-model-supervisor"},
      {"--verbose", "--sondrel-model-supervisor", SONDREL_TEST_CHILD_EXE, "exit", "3"},
      {"", "--sondrel-model-supervisor"},
  };
  for (const auto& args : cases) {
    // Every launch starts the whole application: the first in the desktop shell when there is a
    // display, the others in the browser shell, which is quicker; both quit cleanly on SIGTERM.
    if (&args != &cases.front()) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
    }
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    std::vector<std::string> argv = {SONDREL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess app = Subprocess::start(argv);
    app.close_stdin();
    std::string seen;
    while (seen.find("] [Startup] ") == std::string::npos) {
      std::optional<std::string> line = app.read_stdout_line(kStartDeadline);
      if (!line) break;
      seen += *line;
    }
    EXPECT_NE(seen.find("] [Startup] "), std::string::npos) << seen << app.stderr_text();
    app.kill(SIGTERM);
    EXPECT_EQ(app.wait(kStartDeadline), 0) << app.stderr_text();
  }
  for (const auto& [name, value] : displays) ::setenv(name.c_str(), value.c_str(), 1);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace sondrel::app
