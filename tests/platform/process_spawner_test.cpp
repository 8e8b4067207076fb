#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fake/fake_process_spawner.hpp"

namespace sondrel::platform::fake {
namespace {

using namespace std::chrono_literals;
using Status = OutputLine::Status;

SpawnRequest piped(std::string program) {
  return SpawnRequest{.program = std::move(program),
                      .stdin_mode = StdioMode::kPipe,
                      .stdout_mode = StdioMode::kPipe,
                      .stderr_mode = StdioMode::kPipe};
}

std::vector<std::string> read_all_lines(ChildProcess& child) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = child.read_stdout_line();
    if (!line || line->status != Status::kLine) return lines;
    lines.push_back(line->text);
  }
}

TEST(FakeProcessSpawner, SpawnsTakeTheProgramsScriptsInOrderAndTheLastRepeats) {
  FakeProcessSpawner spawner;
  spawner.script("yt-dlp", {.spawn_error = "Permission denied"});
  spawner.script("yt-dlp", {.stderr_text = "ERROR: Unsupported URL\n", .exit_code = 1});
  spawner.script("yt-dlp", {.stdout_lines = {"I 61 Title", "F /m/source.m4a"}, .exit_code = 0});

  auto refused = spawner.spawn(piped("/data/tools/yt-dlp"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Permission denied");

  auto failing = spawner.spawn(piped("/data/tools/yt-dlp"));
  ASSERT_TRUE(failing);
  EXPECT_EQ(read_all_lines(**failing), std::vector<std::string>{});
  EXPECT_EQ((*failing)->read_stderr_to_end(), "ERROR: Unsupported URL\n");
  EXPECT_EQ((*failing)->wait(), 1);

  for (int run = 0; run < 2; ++run) {
    auto ok = spawner.spawn(piped("/data/tools/yt-dlp"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(read_all_lines(**ok), (std::vector<std::string>{"I 61 Title", "F /m/source.m4a"}));
    EXPECT_EQ((*ok)->wait(), 0);
  }

  auto unknown = spawner.spawn(piped("/usr/bin/deno"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "No such file or directory");

  EXPECT_EQ(spawner.requests().size(), 5u);
  ASSERT_EQ(spawner.processes().size(), 3u);
  EXPECT_EQ(spawner.processes()[2]->request(), piped("/data/tools/yt-dlp"));
}

// The model supervisor's protocol: a pid line, then alive until its input closes.
TEST(FakeProcessSpawner, RunningChildFollowsItsPipes) {
  FakeProcessSpawner spawner;
  spawner.script("/opt/sondrel/sondrel", {.stdout_lines = {"4321"}, .exit_on_stdin_close = 0});
  auto child = spawner.spawn(piped("/opt/sondrel/sondrel"));
  ASSERT_TRUE(child);
  auto process = spawner.processes().at(0);

  auto pid_line = (*child)->read_stdout_line(10s);
  ASSERT_TRUE(pid_line);
  EXPECT_EQ(pid_line->status, Status::kLine);
  EXPECT_EQ(pid_line->text, "4321");
  auto nothing = (*child)->read_stdout_line(1ms);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->status, Status::kTimedOut) << "still running, the pipe stays open";
  auto still_running = (*child)->wait_for(0ms);
  ASSERT_TRUE(still_running);
  EXPECT_EQ(*still_running, std::nullopt);

  ASSERT_TRUE((*child)->write_stdin("keep"));
  EXPECT_EQ(process->stdin_text(), "keep");

  std::thread reader([&] {
    auto line = (*child)->read_stdout_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "late line");
    auto end = (*child)->read_stdout_line();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, Status::kEnd);
  });
  process->write_stdout_line("late line");
  (*child)->close_stdin();
  reader.join();

  EXPECT_EQ((*child)->wait(), 0);
  EXPECT_FALSE((*child)->write_stdin("late")) << "input closed";
  EXPECT_FALSE(process->killed());
}

TEST(FakeProcessSpawner, KilledAndAbandonedChildrenEnd) {
  FakeProcessSpawner spawner;
  spawner.script("server", {});
  spawner.script("done", {.exit_code = 3});

  auto killed = spawner.spawn(piped("/bin/server"));
  ASSERT_TRUE(killed);
  ASSERT_TRUE((*killed)->kill());
  EXPECT_EQ((*killed)->wait(), FakeProcess::kKilledExitCode);
  EXPECT_TRUE((*killed)->kill()) << "killing an ended child is no error";

  auto abandoned = spawner.spawn(piped("/bin/server"));
  ASSERT_TRUE(abandoned);
  abandoned->reset();
  auto dropped = spawner.processes().at(1);
  EXPECT_TRUE(dropped->abandoned());
  EXPECT_TRUE(dropped->killed());
  EXPECT_EQ(dropped->exit_code(), FakeProcess::kKilledExitCode);

  auto ended = spawner.spawn(SpawnRequest{.program = "done"});
  ASSERT_TRUE(ended);
  EXPECT_FALSE((*ended)->read_stdout_line()) << "standard output is not piped";
  EXPECT_FALSE((*ended)->write_stdin("x")) << "standard input is not piped";
  ended->reset();
  EXPECT_EQ(spawner.processes().at(2)->exit_code(), 3);
  EXPECT_FALSE(spawner.processes().at(2)->killed());
}

}  // namespace
}  // namespace sondrel::platform::fake
