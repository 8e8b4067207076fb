#include "meetings/audio_retention.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "meetings/audio_fixtures.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::kUserId;
using testing::meeting_id;
using testing::small_meeting;
using testing::StoreFixture;
using ::testing::UnorderedElementsAreArray;
using testing::write_bytes;

constexpr int64_t kNowMs = 1'700'000'000'000;

struct CountingQueue : MeetingAudioQueue {
  void queue_meeting_audio(shell::Shell*, std::string_view user_id) override {
    users.emplace_back(user_id);
  }
  std::vector<std::string> users;
};

void set_modified_ms(const fs::path& path, int64_t ms) {
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const timespec times[2] = {{seconds, rest * 1'000'000}, {seconds, rest * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path << " " << errno;
}

struct RetentionFixture : StoreFixture {
  shell::fake::FakeShell app{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  CountingQueue queue;
  AudioDevice here{"device-1", "This laptop"};

  RetentionFixture() { set_clock_ms(kNowMs); }

  // A stored meeting (naming this computer as its audio's holder) with one audio file.
  void meeting_with_audio(const std::string& id, const char* file, int64_t modified_ms) {
    fs::create_directories(folder(id));
    Meeting m = small_meeting(id);
    m.id = id;
    m.audio_device = here;
    ASSERT_TRUE(store->write_meeting(folder(id), m));
    write_bytes(folder(id) / file, "audio");
    set_modified_ms(folder(id) / file, modified_ms);
  }
  std::vector<std::string> with_audio() {
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator(root())) {
      if (store->meeting_audio_path(entry.path())) ids.push_back(entry.path().filename());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> event_ids() {
    std::vector<std::string> ids;
    for (const auto& e : app.emitted("meeting-updated")) ids.push_back(e.payload);
    return ids;
  }
};

TEST(ApplyAudioRetention, TheSettingDecidesWhichAudioGoes) {
  const std::string exactly = meeting_id(1), younger = meeting_id(2), future = meeting_id(3),
                    live = meeting_id(4), importing = meeting_id(5), before_1970 = meeting_id(6),
                    upper = "ABCDEF00-0000-4000-8000-000000000007", wav_and_m4a = meeting_id(8);
  struct Case {
    const char* label;
    std::optional<shell::Json> setting;
    std::vector<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"30d", shell::Json("30d"), {exactly, upper, wav_and_m4a}},
      {"none", shell::Json("none"), {exactly, younger, future, upper, wav_and_m4a}},
      {"keep", shell::Json("keep"), {}},
      {"another text", shell::Json("30D"), {}},
      {"missing", std::nullopt, {}},
      {"not a string", shell::Json(30), {}},
  };
  for (const Case& c : cases) {
    RetentionFixture f;
    f.meeting_with_audio(exactly, "audio.m4a", kNowMs - int64_t(kThirtyDaysMs));
    f.meeting_with_audio(younger, "audio.wav", kNowMs - int64_t(kThirtyDaysMs) + 1);
    f.meeting_with_audio(future, "audio.wav", kNowMs + 3'600'000);
    f.meeting_with_audio(live, "audio.wav", 0);
    f.meeting_with_audio(importing, "audio.m4a", 0);
    f.meeting_with_audio(before_1970, "audio.wav", -5000);
    f.meeting_with_audio(upper, "audio.wav", 1000);
    // The file that counts is "audio.m4a" (old); the young WAV goes with it.
    f.meeting_with_audio(wav_and_m4a, "audio.wav", kNowMs);
    write_bytes(f.folder(wav_and_m4a) / "audio.m4a", "audio");
    set_modified_ms(f.folder(wav_and_m4a) / "audio.m4a", 5000);
    // Not in the meeting-id form: 35 characters, a "g", and a plain name.
    for (std::string odd :
         {meeting_id(9).substr(1), "g" + meeting_id(10).substr(1), std::string("notes")}) {
      fs::create_directories(f.folder(odd));
      write_bytes(f.folder(odd) / "audio.wav", "audio");
      set_modified_ms(f.folder(odd) / "audio.wav", 0);
    }
    fs::create_directories(f.folder(meeting_id(11)));  // no audio at all
    f.hooks.recording.insert(live);
    f.hooks.importing.insert(importing);
    if (c.setting) f.app.settings_store()->set(kAudioRetentionKey, *c.setting);
    const std::vector<std::string> before = f.with_audio();
    const std::string document = f.document(exactly);

    apply_audio_retention(*f.store, f.queue, &f.app, kUserId);

    std::vector<std::string> deleted = c.deleted;
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::string> kept;
    std::set_difference(before.begin(), before.end(), deleted.begin(), deleted.end(),
                        std::back_inserter(kept));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(f.with_audio(), kept) << c.label;
    std::vector<std::string> events;
    for (const std::string& id : c.deleted) events.push_back("{\"id\":\"" + id + "\"}");
    EXPECT_THAT(f.event_ids(), UnorderedElementsAreArray(events)) << c.label;
    EXPECT_THAT(f.queue.users, ElementsAre(std::string(kUserId))) << c.label;
    // The document is not touched: it still names this computer, and no sync is asked for.
    EXPECT_EQ(f.document(exactly), document) << c.label;
    EXPECT_EQ(f.syncs(), 0u) << c.label;
  }
}

TEST(ApplyAudioRetention, FailuresAreSilentAndTheWorkerIsStillQueued) {
  RetentionFixture f;
  f.app.settings_store()->set(kAudioRetentionKey, shell::Json("none"));
  const std::string first = meeting_id(1), second = meeting_id(2);
  f.meeting_with_audio(first, "audio.wav", 0);
  f.meeting_with_audio(second, "audio.wav", 0);
  // The first removal fails: that meeting keeps its audio and hears nothing, the sweep goes on.
  f.faulty->fail_nth({platform::FileOp::remove}, 1, EACCES);
  apply_audio_retention(*f.store, f.queue, &f.app, kUserId);
  EXPECT_TRUE(f.faulty->fault_fired());
  EXPECT_EQ(f.with_audio().size(), 1u);
  EXPECT_EQ(f.event_ids().size(), 1u);
  EXPECT_EQ(f.queue.users.size(), 1u);

  // No settings store, and an account without a meetings folder: nothing but the queue.
  apply_audio_retention(*f.store, f.queue, nullptr, kUserId);
  f.app.settings_store()->set(kAudioRetentionKey, shell::Json("none"));
  apply_audio_retention(*f.store, f.queue, &f.app, "someone-else");
  EXPECT_EQ(f.with_audio().size(), 1u);
  EXPECT_THAT(f.queue.users,
              ElementsAre(std::string(kUserId), std::string(kUserId), std::string("someone-else")));
}

TEST(MeetingsApplyAudioRetention, RunsTheStoresRetentionOnlyWhenSignedIn) {
  StoreFixture f;
  meetings_apply_audio_retention(*f.store, &f.shell, std::nullopt);
  meetings_apply_audio_retention(*f.store, &f.shell, std::string());
  EXPECT_TRUE(f.hooks.retention_runs.empty());
  meetings_apply_audio_retention(*f.store, &f.shell, std::string(kUserId));
  EXPECT_THAT(f.hooks.retention_runs, ElementsAre(std::string(kUserId)));

  // The hooks the application installs run the real sweep.
  CountingQueue queue;
  AudioRetentionHooks hooks(queue);
  MeetingStore store({.paths = Paths([home = f.data.string()](
                                         std::string_view name) -> std::optional<std::string> {
                        if (name == "XDG_DATA_HOME") return home;
                        return std::nullopt;
                      }),
                      .clock = &f.clock,
                      .hooks = &hooks});
  hooks.attach(store);
  meetings_apply_audio_retention(store, nullptr, std::string(kUserId));
  EXPECT_THAT(queue.users, ElementsAre(std::string(kUserId)));
}

}  // namespace
}  // namespace sondrel::meetings
