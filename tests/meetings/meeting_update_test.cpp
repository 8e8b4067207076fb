#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "base/runtime.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::kUserId;
using testing::meeting_id;
using testing::small_meeting;
using testing::StoreFixture;

uint64_t inode_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(UpdateMeeting, TheStampRule) {
  struct Case {
    uint64_t created, updated;
    int64_t clock_ms;
    uint64_t stamped;
  };
  for (const Case& c : std::vector<Case>{{1000, 5000, 3000, 5001},
                                         {1000, 5000, 9000, 9000},
                                         {1000, 5000, -1, 5001},  // clock before 1970
                                         {7000, 5000, 6000, 7001},
                                         {UINT64_MAX, 0, 5, UINT64_MAX}}) {
    EXPECT_EQ(next_updated_at_ms(c.created, c.updated, c.clock_ms < 0 ? 0 : c.clock_ms), c.stamped);
  }
  StoreFixture f;
  Meeting m = small_meeting(meeting_id(1), 1000);
  m.updated_at_ms = 5000;
  f.place(m);
  f.set_clock_ms(3000);
  ASSERT_TRUE(f.store->update_meeting(&f.shell, kUserId, m.id, set_status_notice("a")));
  EXPECT_EQ(f.stored(m.id).updated_at_ms, 5001u);
  f.set_clock_ms(9000);
  ASSERT_TRUE(f.store->update_meeting(&f.shell, kUserId, m.id, set_status_notice("b")));
  EXPECT_EQ(f.stored(m.id).updated_at_ms, 9000u);
  f.set_clock_ms(-20000);
  ASSERT_TRUE(f.store->update_meeting(&f.shell, kUserId, m.id, set_status_notice("c")));
  EXPECT_EQ(f.stored(m.id).updated_at_ms, 9001u);
  EXPECT_EQ(f.syncs(), 3u);
}

TEST(UpdateMeeting, AnUnchangedChangeWritesNothingAndStillTellsTheUi) {
  StoreFixture f;
  Meeting m = small_meeting(meeting_id(1));
  m.status_message = "Same";
  f.place(m);
  const fs::path file = f.folder(m.id) / "meeting.json";
  const std::string bytes = f.document(m.id);
  const uint64_t inode = inode_of(file);
  f.set_clock_ms(99999);
  Result<bool> written =
      f.store->apply_meeting_update(&f.shell, kUserId, m.id, set_status_notice("Same"));
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  ASSERT_TRUE(f.store->update_meeting(&f.shell, kUserId, m.id, set_status_notice("Same")));
  EXPECT_EQ(f.document(m.id), bytes);
  EXPECT_EQ(inode_of(file), inode);
  EXPECT_EQ(f.syncs(), 0u);
  EXPECT_THAT(f.updated_events(),
              ElementsAre("{\"id\":\"" + m.id + "\"}", "{\"id\":\"" + m.id + "\"}"));
}

TEST(UpdateMeeting, MissingDamagedAndFailedWrites) {
  StoreFixture f;
  // No folder, and a folder whose document was deleted.
  EXPECT_EQ(f.store->update_meeting(&f.shell, kUserId, meeting_id(1), set_status_notice("x"))
                .error()
                .message,
            kUnknownMeeting);
  fs::create_directories(f.folder(meeting_id(2)));
  EXPECT_EQ(f.store->update_meeting(&f.shell, kUserId, meeting_id(2), set_status_notice("x"))
                .error()
                .message,
            kUnknownMeeting);
  EXPECT_EQ(
      f.store->update_meeting(&f.shell, "", meeting_id(2), set_status_notice("x")).error().message,
      kSignInToUseMeetings);
  EXPECT_EQ(
      f.store->update_meeting(&f.shell, kUserId, "nope", set_status_notice("x")).error().message,
      kUnknownMeeting);
  // A damaged document is refused, never written over.
  fs::create_directories(f.folder(meeting_id(3)));
  std::ofstream(f.folder(meeting_id(3)) / "meeting.json") << "{\"id\":\"" << meeting_id(3) << "\"";
  const std::string damaged = f.document(meeting_id(3));
  EXPECT_EQ(f.store->update_meeting(&f.shell, kUserId, meeting_id(3), set_status_notice("x"))
                .error()
                .message,
            kUnknownMeeting);
  EXPECT_EQ(f.document(meeting_id(3)), damaged);
  // A failed write keeps the old document and says why.
  Meeting m = small_meeting(meeting_id(4));
  f.place(m);
  const std::string before = f.document(m.id);
  f.faulty->fail_nth({platform::FileOp::rename}, 1, EIO);
  EXPECT_EQ(
      f.store->update_meeting(&f.shell, kUserId, m.id, set_status_notice("x")).error().message,
      os_error(EIO).message);
  EXPECT_EQ(f.document(m.id), before);
  EXPECT_TRUE(f.updated_events().empty());
  EXPECT_EQ(f.syncs(), 0u);
}

TEST(UpdateMeeting, TheAudioDeviceStampAsksNoSync) {
  StoreFixture f;
  Meeting m = small_meeting(meeting_id(1));
  f.place(m);
  Result<bool> written = f.store->apply_meeting_update(
      &f.shell, kUserId, m.id, stamp_audio_device(AudioDevice{"dev-1", "Laptop"}));
  EXPECT_TRUE(*written);
  EXPECT_EQ(f.stored(m.id).audio_device, (AudioDevice{"dev-1", "Laptop"}));
  EXPECT_EQ(f.syncs(), 0u);
  EXPECT_EQ(f.updated_events().size(), 1u);
}

TEST(SpeakerIdForName, FindsOrAddsWithTheNextFreeNumber) {
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "s1"},
           {{"s1"}, "s2"},
           {{"s1", "s2", "s10"}, "s11"},
           {{"s"}, "s1"},
           {{"x5"}, "s1"},
           {{"s+7"}, "s8"},
           {{"s-3", "s 4", "s4x", "S9"}, "s1"},
           {{"s99999999999"}, "s1"},  // past 32 bits: does not count
           {{"s4294967295"}, "s4294967296"},
           {{"s4294967295", "s4294967296"}, "s4294967297"},
           {{"s+1", "s2"}, "s3"},
           {{"s+2", "s3"}, "s4"},
           {{"s007"}, "s8"},
           {{"s2", "s+2", "s3"}, "s4"},
       }) {
    Meeting m;
    for (const std::string& id : c.ids) m.speakers.push_back({id, std::nullopt});
    EXPECT_EQ(speaker_id_for_name(m, "Dana"), c.expected) << ::testing::PrintToString(c.ids);
    EXPECT_EQ(m.speakers.back(), (Speaker{c.expected, "Dana"}));
  }
  // "s1" taken by a non-counting spelling does not stop "s1" being skipped when it exists.
  Meeting taken;
  taken.speakers = {{"s+0", std::nullopt}, {"s1", std::nullopt}};
  EXPECT_EQ(speaker_id_for_name(taken, "Dana"), "s2");

  Meeting named;
  named.speakers = {{"s1", std::nullopt}, {"s2", "DANA"}, {"s3", "Dana"}};
  EXPECT_EQ(speaker_id_for_name(named, "dana"), "s2");
  EXPECT_EQ(named.speakers.size(), 3u);
  EXPECT_EQ(speaker_id_for_name(named, "Dána"), "s4") << "only ASCII letters fold";
}

TEST(AssignTurnsToSpeaker, AddsTheSpeakerEvenWhenNoIndexFits) {
  Meeting m;
  m.speakers = {{"s1", std::nullopt}};
  m.turns = {{"s1", 0, 1, "a"}, {"s1", 1, 2, "b"}, {"s1", 2, 3, "c"}};
  assign_turns_to_speaker(m, {2, 0, 7}, "Ana");
  EXPECT_EQ(m.turns[0].speaker_id, "s2");
  EXPECT_EQ(m.turns[1].speaker_id, "s1");
  EXPECT_EQ(m.turns[2].speaker_id, "s2");
  assign_turns_to_speaker(m, {9}, "Ben");
  EXPECT_EQ(m.speakers.back(), (Speaker{"s3", "Ben"}));
}

// Each row's change on a small meeting, against the meeting it should give.
TEST(MeetingChanges, TheFifteenRows) {
  Summary titled;
  titled.title = "Budget review";
  Summary untitled;
  Turn t1{"s1", 0, 1, "hi"};
  CloudTranscript cloud{{"A", "B"}, {{"A", 0, 2, "one"}, {"B", 2, 3, std::nullopt}}};
  struct Case {
    std::string name;
    MeetingChange change;
    std::function<void(Meeting&)> before;  // how the fixture differs from small_meeting
    std::function<void(Meeting&)> expect;  // what the change should do to it
  };
  auto none = [](Meeting&) {};
  const std::vector<Case> cases = {
      {"1 device", stamp_audio_device(AudioDevice{"d", "Desk"}), none,
       [](Meeting& m) {
         m.audio_device = AudioDevice{"d", "Desk"};
       }},
      {"1 no device", stamp_audio_device(std::nullopt),
       [](Meeting& m) {
         m.audio_device = AudioDevice{"d", "Desk"};
       },
       [](Meeting& m) { m.audio_device.reset(); }},
      {"2 caller's change", finish_recording([](Meeting& m) { m.duration_seconds = 12.5; }), none,
       [](Meeting& m) { m.duration_seconds = 12.5; }},
      {"3 chat", keep_chat_answer("Q?", "A.", 77), none,
       [](Meeting& m) {
         m.chat = {{"user", "Q?", 77}, {"assistant", "A.", 77}};
       }},
      {"4 titled summary", store_summary(titled), none,
       [&](Meeting& m) {
         m.summary = titled;
         m.title = "Budget review";
         m.auto_title = false;
       }},
      {"4 untitled summary", store_summary(untitled), none,
       [&](Meeting& m) { m.summary = untitled; }},
      {"4 user's title kept", store_summary(titled), [](Meeting& m) { m.auto_title = false; },
       [&](Meeting& m) { m.summary = titled; }},
      {"5 link details", set_link_details("Talk", "Channel", std::nullopt),
       [](Meeting& m) { m.source_description = "old"; },
       [](Meeting& m) {
         m.title = "Talk";
         m.auto_title = false;
         m.source_channel = "Channel";
         m.source_description.reset();
       }},
      {"5 no title", set_link_details(std::nullopt, std::nullopt, "About"), none,
       [](Meeting& m) { m.source_description = "About"; }},
      {"6 duration", set_import_duration(61.5), none,
       [](Meeting& m) { m.duration_seconds = 61.5; }},
      {"7 cloud transcript", set_cloud_transcript(cloud), none,
       [&](Meeting& m) {
         m.speakers = {{"A", std::nullopt}, {"B", std::nullopt}};
         m.turns = cloud.turns;
       }},
      {"8 progress with turn", record_local_progress(24000, t1), none,
       [&](Meeting& m) {
         m.duration_seconds = 1.5;
         m.turns.push_back(t1);
       }},
      {"8 progress only", record_local_progress(16000, std::nullopt), none,
       [](Meeting& m) { m.duration_seconds = 1.0; }},
      {"9 notice", set_status_notice("Mic lost"), none,
       [](Meeting& m) { m.status_message = "Mic lost"; }},
      {"9 no notice", set_status_notice(std::nullopt), [](Meeting& m) { m.status_message = "x"; },
       [](Meeting& m) { m.status_message.reset(); }},
      {"10 own voice", append_live_paragraph({"Hello", 2, 1, true, true, "Ben"}), none,
       [](Meeting& m) {
         m.turns.push_back({"s1", 2, 2, "Hello"});
         m.duration_seconds = 1;
       }},
      {"10 no call audio", append_live_paragraph({"Hi", 1, 3, false, false, "Ben"}),
       [](Meeting& m) { m.duration_seconds = 5; },
       [](Meeting& m) {
         m.turns.push_back({"s1", 1, 3, "Hi"});
       }},
      {"10 attributed", append_live_paragraph({"Yo", 1, 3, false, true, "Ben"}), none,
       [](Meeting& m) {
         m.speakers.push_back({"s2", "Ben"});
         m.turns.push_back({"s2", 1, 3, "Yo"});
         m.duration_seconds = 3;
       }},
      {"10 unattributed", append_live_paragraph({"Yo", 1, 3, false, true, std::nullopt}), none,
       [](Meeting& m) {
         m.turns.push_back({"s2", 1, 3, "Yo"});
         m.duration_seconds = 3;
       }},
      {"11 tag turns", tag_turns({0}, "Cleo"),
       [](Meeting& m) {
         m.turns = {{"s1", 0, 1, "a"}};
       },
       [](Meeting& m) {
         m.speakers.push_back({"s2", "Cleo"});
         m.turns[0].speaker_id = "s2";
       }},
      {"12 both sources", mark_recording_started(true, true), none,
       [](Meeting& m) {
         m.status = "recording";
         m.speakers = {{"s1", "You"}, {"s2", "Others"}};
       }},
      {"12 microphone", mark_recording_started(true, false), none,
       [](Meeting& m) { m.status = "recording"; }},
      {"12 call audio", mark_recording_started(false, true), none,
       [](Meeting& m) {
         m.status = "recording";
         m.speakers = {{"s2", std::nullopt}};
       }},
      {"13 latest others", name_latest_others("Dana"),
       [](Meeting& m) {
         for (const char* id : {"s1", "s2", "s2", "s1", "s2", "s2", "s2"}) {
           m.turns.push_back({id, 0, 0, "x"});
         }
       },
       [](Meeting& m) {
         m.speakers.push_back({"s2", "Dana"});
         for (size_t i : {4, 5, 6}) m.turns[i].speaker_id = "s2";
       }},
      {"13 no others", name_latest_others("Dana"),
       [](Meeting& m) {
         m.turns = {{"s1", 0, 0, "x"}};
       },
       [](Meeting& m) {
         m.speakers.push_back({"s2", "Dana"});
       }},
      {"14 link", set_source_url("https://example.org/v?x=1"), none,
       [](Meeting& m) { m.source_url = "https://example.org/v?x=1"; }},
      {"15 import end", finish_import("failed", "No audio"), none,
       [](Meeting& m) {
         m.status = "failed";
         m.status_message = "No audio";
       }},
  };
  for (const Case& c : cases) {
    Meeting m = small_meeting(meeting_id(1));
    c.before(m);
    Meeting expected = m;
    c.expect(expected);
    c.change(m);
    EXPECT_EQ(m, expected) << c.name;
  }
  // Row 13 names the existing "s2" run: the speaker "Dana" is new, so the run moves to it.
  Meeting run = small_meeting(meeting_id(1));
  run.speakers = {{"s1", "You"}, {"s2", "Others"}};
  for (const char* id : {"s1", "s2", "s2", "s1", "s2", "s2", "s2"})
    run.turns.push_back({id, 0, 0, "x"});
  name_latest_others("Dana")(run);
  std::vector<std::string> ids;
  for (const Turn& t : run.turns) ids.push_back(t.speaker_id);
  EXPECT_THAT(ids, ElementsAre("s1", "s2", "s2", "s1", "s3", "s3", "s3"));
}

// Parameters, not lambda captures: the coroutine outlives the lambda that would start it.
template <typename Work>
Task<void> run_as_task(Work& work, int worker) {
  work(worker);
  co_return;
}

// Threads and runtime tasks change one shared meeting and meetings of their own while titles and
// tags change; then a delete among later updates.
TEST(UpdateMeetingConcurrency, EveryChangeLandsOnceInOrder) {
  StoreFixture f;
  auto store = f.make_store(&platform::posix_file_system());
  const std::string shared = meeting_id(100);
  f.place(small_meeting(shared));
  constexpr int kThreads = 3, kTasks = 3, kPerWorker = 6;
  for (int w = 0; w < kThreads + kTasks; ++w) f.place(small_meeting(meeting_id(w)));

  // Written only by changes of the shared meeting, which the store lock serializes.
  std::vector<uint64_t> shared_stamps;
  auto work = [&](int worker) {
    for (int i = 0; i < kPerWorker; ++i) {
      std::string text = "w" + std::to_string(worker) + "-" + std::to_string(i);
      ASSERT_TRUE(store->update_meeting(&f.shell, kUserId, shared, [&, text](Meeting& m) {
        shared_stamps.push_back(m.updated_at_ms);
        m.turns.push_back({"s1", 0, 0, text});
        m.chat.push_back({"user", text, 1});
      }));
      ASSERT_TRUE(store->update_meeting(&f.shell, kUserId, meeting_id(worker), [text](Meeting& m) {
        m.turns.push_back({"s1", 0, 0, text});
      }));
      ASSERT_TRUE(store->update_meeting(&f.shell, kUserId, shared, [&, text](Meeting& m) {
        shared_stamps.push_back(m.updated_at_ms);
        m.tags = {text};
      }));
      ASSERT_TRUE(store->update_meeting(&f.shell, kUserId, shared, [&, text](Meeting& m) {
        shared_stamps.push_back(m.updated_at_ms);
        m.title = text;
        m.auto_title = false;
      }));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  {
    Runtime runtime;
    std::vector<std::future<void>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(runtime.spawn_future(run_as_task(work, kThreads + t)));
    }
    for (auto& task : tasks) task.get();
  }
  for (auto& t : threads) t.join();

  const int workers = kThreads + kTasks;
  Meeting m = f.stored(shared);
  EXPECT_EQ(m.turns.size(), size_t(workers * kPerWorker));
  EXPECT_EQ(m.chat.size(), size_t(workers * kPerWorker));
  std::set<std::string> texts;
  for (const Turn& t : m.turns) texts.insert(*t.text);
  EXPECT_EQ(texts.size(), size_t(workers * kPerWorker));
  for (int w = 0; w < workers; ++w) {
    Meeting own = f.stored(meeting_id(w));
    ASSERT_EQ(own.turns.size(), size_t(kPerWorker));
    for (int i = 0; i < kPerWorker; ++i) {
      EXPECT_EQ(*own.turns[i].text, "w" + std::to_string(w) + "-" + std::to_string(i));
    }
  }
  // Each change saw the stamp the write before it left: strictly rising, though the clock stands.
  shared_stamps.push_back(m.updated_at_ms);
  ASSERT_EQ(shared_stamps.size(), size_t(workers * kPerWorker * 3 + 1));
  for (size_t i = 1; i < shared_stamps.size(); ++i) {
    ASSERT_LT(shared_stamps[i - 1], shared_stamps[i]) << i;
  }
  const uint64_t calls = uint64_t(workers) * kPerWorker * 4;
  EXPECT_EQ(f.updated_events().size(), calls);
  EXPECT_EQ(f.syncs(), calls);  // every call wrote something new

  // A delete among updates: later updates find no meeting and never bring the folder back.
  const std::string doomed = meeting_id(0);
  std::atomic<bool> deleted{false};
  std::vector<std::thread> updaters;
  for (int t = 0; t < 4; ++t) {
    updaters.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        bool was_deleted = deleted.load();
        Result<void> r =
            store->update_meeting(&f.shell, kUserId, doomed, set_status_notice(std::to_string(i)));
        if (was_deleted) {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().message, kUnknownMeeting);
        }
      }
    });
  }
  MeetingLibrary library(*store);
  ASSERT_TRUE(library.meeting_delete(&f.shell, std::string(kUserId), doomed));
  deleted = true;
  for (auto& t : updaters) t.join();
  EXPECT_EQ(
      store->update_meeting(&f.shell, kUserId, doomed, set_status_notice("late")).error().message,
      kUnknownMeeting);
  EXPECT_FALSE(fs::exists(f.folder(doomed)));
}

}  // namespace
}  // namespace sondrel::meetings
