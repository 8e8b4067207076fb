#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "meetings/meeting_store.hpp"
#include "platform/fake/faulty_file_system.hpp"
#include "shell/fake/fake_shell.hpp"

// A meeting store in a private data folder, on a manual clock, with the stand-in hooks (live
// meetings and this computer's device settable) and an in-memory shell hearing the events.
namespace sondrel::meetings::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kUserId = "user-1";

class TestHooks : public StandInMeetingStoreHooks {
 public:
  bool recorder_has_meeting(std::string_view id) override {
    std::lock_guard lock(mutex);
    return recording.count(std::string(id)) != 0;
  }
  bool import_has_meeting(std::string_view id) override {
    std::lock_guard lock(mutex);
    return importing.count(std::string(id)) != 0;
  }
  SummaryJobState summary_job_state(std::string_view) override {
    std::lock_guard lock(mutex);
    return summary;
  }
  std::optional<AudioDevice> this_computer_device(shell::Shell*) override {
    std::lock_guard lock(mutex);
    return device;
  }
  void apply_audio_retention(shell::Shell*, std::string_view user_id) override {
    std::lock_guard lock(mutex);
    retention_runs.emplace_back(user_id);
  }

  std::mutex mutex;
  std::set<std::string> recording;
  std::set<std::string> importing;
  SummaryJobState summary;
  std::optional<AudioDevice> device;
  std::vector<std::string> retention_runs;
};

struct StoreFixture {
  fs::path data;  // XDG_DATA_HOME
  ManualClock clock;
  TestHooks hooks;
  shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  std::unique_ptr<platform::fake::FaultyFileSystem> faulty;
  std::unique_ptr<MeetingStore> store;

  // `base`: where the private folder goes (a memory file system makes the many syncs of a fault
  // loop cheap).
  explicit StoreFixture(fs::path base = fs::temp_directory_path()) {
    std::string pattern = (base / "sondrel-store-XXXXXX").string();
    data = ::mkdtemp(pattern.data());
    faulty = std::make_unique<platform::fake::FaultyFileSystem>(data);
    store = make_store(faulty.get());
  }
  ~StoreFixture() {
    store.reset();
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }

  std::unique_ptr<MeetingStore> make_store(platform::FileSystem* files, RandomFill random = {}) {
    std::string home = data.string();
    Paths paths([home](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return home;
      return std::nullopt;
    });
    return std::make_unique<MeetingStore>(MeetingStoreEnvironment{.paths = paths,
                                                                  .files = files,
                                                                  .clock = &clock,
                                                                  .hooks = &hooks,
                                                                  .random = std::move(random)});
  }

  fs::path root() { return *store->meetings_root(kUserId); }
  fs::path folder(std::string_view id) { return root() / std::string(id); }
  std::string document(std::string_view id) {
    Result<std::string> bytes = read_file(folder(id) / "meeting.json");
    return bytes ? *bytes : "<" + bytes.error().message + ">";
  }
  // Places a meeting as if an earlier run had written it.
  void place(const Meeting& meeting) {
    fs::create_directories(folder(meeting.id));
    ASSERT_TRUE(store->write_meeting(folder(meeting.id), meeting));
  }
  Meeting stored(std::string_view id) {
    std::optional<Meeting> m = store->read_meeting(folder(id));
    EXPECT_TRUE(m) << id;
    return m ? *m : Meeting{};
  }
  std::vector<std::string> updated_events() {
    std::vector<std::string> payloads;
    for (const auto& e : shell.emitted("meeting-updated")) payloads.push_back(e.payload);
    return payloads;
  }
  uint64_t syncs() { return hooks.sync_requests.load(); }
  void set_clock_ms(int64_t ms) { clock.set(Clock::SystemTime(std::chrono::milliseconds(ms))); }
};

inline std::string meeting_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A small stored meeting with an id of its own.
inline Meeting small_meeting(std::string id, uint64_t created_at_ms = 1000) {
  Meeting m;
  m.id = std::move(id);
  m.title = "Weekly sync";
  m.created_at_ms = created_at_ms;
  m.updated_at_ms = created_at_ms;
  m.source = "recording";
  m.engine = "local";
  m.summary_engine = "local";
  m.status = "ready";
  m.speakers = {{"s1", std::nullopt}};
  m.auto_title = true;
  return m;
}

}  // namespace sondrel::meetings::testing
