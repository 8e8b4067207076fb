#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "meetings/meeting_store.hpp"
#include "meetings/store_fixture.hpp"
#include "support/subprocess.hpp"

// A helper process updates several meetings in a loop and is killed with SIGKILL at random
// moments; after each kill every document must still read and hold the last acknowledged update
// or the one in flight.
namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using testing::kUserId;
using testing::meeting_id;
using testing::small_meeting;

constexpr int kMeetings = 3;
constexpr const char* kDirVariable = "SONDREL_MEETING_KILL_DIR";
constexpr const char* kRunVariable = "SONDREL_MEETING_KILL_RUN";

void append_line(int fd, const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
}

// The helper: disabled, and started only by the test below.
TEST(MeetingKillHelper, DISABLED_UpdatesUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  const char* run = std::getenv(kRunVariable);
  if (dir == nullptr || run == nullptr) GTEST_SKIP() << "started by MeetingKill only";
  std::string home = fs::path(dir) / "data";
  RealClock clock;
  StandInMeetingStoreHooks hooks;
  MeetingStore store({.paths = Paths([home](std::string_view name) -> std::optional<std::string> {
                        if (name == "XDG_DATA_HOME") return home;
                        return std::nullopt;
                      }),
                      .clock = &clock,
                      .hooks = &hooks});
  int journal = ::open((fs::path(dir) / "journal").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_GE(journal, 0);
  std::printf("ready\n");
  std::fflush(stdout);
  for (uint64_t i = 0;; ++i) {
    int k = int(i % kMeetings);
    std::string title = std::string("r") + run + "-" + std::to_string(i);
    append_line(journal, "start " + std::to_string(k) + " " + title);
    Result<void> updated = store.update_meeting(nullptr, kUserId, meeting_id(k), [&](Meeting& m) {
      m.title = title;
      m.tags = {title};
      m.turns.push_back({"s1", double(i), double(i), title});
    });
    ASSERT_TRUE(updated) << updated.error().message;
    append_line(journal, "ack " + std::to_string(k) + " " + title);
  }
}

TEST(MeetingKill, EveryDocumentSurvivesSigkill) {
  testing::StoreFixture f;
  for (int k = 0; k < kMeetings; ++k) f.place(small_meeting(meeting_id(k)));
  const fs::path damaged = f.folder(meeting_id(99)) / "meeting.json";
  fs::create_directories(damaged.parent_path());
  const std::string damaged_bytes = "{\"id\": \"" + meeting_id(99) + "\", \"title\": ";
  std::ofstream(damaged) << damaged_bytes;
  const fs::path dir = f.data.parent_path() / (f.data.filename().string() + "-kill");
  fs::create_directories(dir);
  struct RemoveAfter {
    fs::path dir;
    ~RemoveAfter() { fs::remove_all(dir); }
  } remove_after{dir};
  // The fixture's data folder is the helper's XDG_DATA_HOME.
  fs::create_symlink(f.data, dir / "data");

  std::mt19937 random(20261216);
  size_t acks = 0;
  // Per meeting: the last acknowledged title, and the updates started since, any of which may
  // have landed before its process died.
  std::map<int, std::string> acked;
  std::map<int, std::vector<std::string>> in_flight;
  for (int k = 0; k < kMeetings; ++k) acked[k] = small_meeting(meeting_id(k)).title;
  for (int run = 0; run < 25; ++run) {
    ::setenv(kDirVariable, dir.c_str(), 1);
    ::setenv(kRunVariable, std::to_string(run).c_str(), 1);
    sondrel::testing::Subprocess helper = sondrel::testing::Subprocess::start(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=MeetingKillHelper.DISABLED_UpdatesUntilKilled"});
    ::unsetenv(kDirVariable);
    ::unsetenv(kRunVariable);
    std::optional<std::string> line;
    do {
      line = helper.read_stdout_line(std::chrono::seconds(30));
    } while (line && *line != "ready\n");
    ASSERT_TRUE(line) << "the helper never started: " << helper.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    helper.kill(SIGKILL);
    ASSERT_TRUE(helper.wait(std::chrono::seconds(30))) << "run " << run;

    std::ifstream journal(dir / "journal");
    acks = 0;
    std::string kind, title;
    int k = 0;
    in_flight.clear();
    while (journal >> kind >> k >> title) {
      if (kind == "start") in_flight[k].push_back(title);
      if (kind == "ack") {
        ++acks;
        acked[k] = title;
        in_flight[k].clear();
      }
    }
    for (int m = 0; m < kMeetings; ++m) {
      Result<std::string> bytes = read_file(f.folder(meeting_id(m)) / "meeting.json");
      ASSERT_TRUE(bytes) << "run " << run;
      Result<Meeting> meeting = meeting_from_json(*bytes);
      ASSERT_TRUE(meeting) << "run " << run << ": " << meeting.error().message;
      std::vector<std::string> allowed = {acked[m]};
      allowed.insert(allowed.end(), in_flight[m].begin(), in_flight[m].end());
      EXPECT_THAT(allowed, ::testing::Contains(meeting->title)) << "run " << run;
    }
    EXPECT_EQ(*read_file(damaged), damaged_bytes);
  }
  EXPECT_GT(acks, 0u) << "the helper never got an update through";
}

}  // namespace
}  // namespace sondrel::meetings
