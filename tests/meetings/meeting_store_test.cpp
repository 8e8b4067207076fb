#include "meetings/meeting_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "base/log.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kUserId;
using testing::meeting_id;
using testing::small_meeting;
using testing::StoreFixture;

TEST(MeetingFolders, KeptUserIdsAndMeetingIds) {
  StoreFixture f;
  struct UserCase {
    std::string user_id;
    std::string kept;  // empty: signed out
  };
  for (const UserCase& c : std::vector<UserCase>{{"a1_b2.c3", "a1b2c3"},
                                                 {"_._.", ""},
                                                 {"", ""},
                                                 {"Zoë-Ünal-7", "Zo-nal-7"},
                                                 {"ABC-def-019", "ABC-def-019"},
                                                 {"../..", ""},
                                                 {"a/b", "ab"}}) {
    Result<fs::path> root = f.store->meetings_root(c.user_id);
    if (c.kept.empty()) {
      ASSERT_FALSE(root) << c.user_id;
      EXPECT_EQ(root.error().message, kSignInToUseMeetings);
    } else {
      ASSERT_TRUE(root) << c.user_id;
      EXPECT_EQ(*root, f.data / "com.kavrint.sondrel" / "meetings" / c.kept);
    }
  }
  EXPECT_FALSE(fs::exists(f.data / "com.kavrint.sondrel")) << "nothing is made on disk";

  struct IdCase {
    std::string id;
    bool passes;
  };
  const std::string uuid = "3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1b2c";
  for (const IdCase& c :
       std::vector<IdCase>{{uuid, true},
                           {"3F2C9A6E-8B1D-4E7A-9C55-0D4E8F7A1B2C", true},
                           {"3f2c9a6e8b1d4e7a9c550d4e8f7a1b2c0000", true},  // 36 digits, no dashes
                           {"------------------------------------", true},
                           {uuid.substr(0, 35), false},
                           {uuid + "0", false},
                           {"3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1b.c", false},
                           {"3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1b/c", false},
                           {"3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1bgc", false},
                           {"", false}}) {
    Result<fs::path> dir = f.store->meeting_dir(kUserId, c.id);
    EXPECT_EQ(dir.has_value(), c.passes) << c.id;
    if (c.passes) {
      EXPECT_EQ(*dir, f.root() / c.id);
      // Signed out, a good id reaches the sign-in check.
      EXPECT_EQ(f.store->meeting_dir("", c.id).error().message, kSignInToUseMeetings);
    } else {
      EXPECT_EQ(dir.error().message, kUnknownMeeting);
      // The id is checked before the user id.
      EXPECT_EQ(f.store->meeting_dir("", c.id).error().message, kUnknownMeeting) << c.id;
    }
  }
}

TEST(MeetingFolders, NoDataFolderGivesUnknownPath) {
  testing::TestHooks hooks;
  ManualClock clock;
  MeetingStore store({.paths = Paths([](std::string_view) { return std::nullopt; }),
                      .clock = &clock,
                      .hooks = &hooks});
  EXPECT_EQ(store.meetings_root(kUserId).error().message, "unknown path");
  EXPECT_EQ(store.meeting_dir(kUserId, meeting_id(1)).error().message, "unknown path");
}

TEST(MeetingModes, ExactNamesOnly) {
  struct Case {
    std::string text;
    std::optional<MeetingMode> mode;
  };
  for (const Case& c : std::vector<Case>{{"local", MeetingMode::local},
                                         {"hybrid", MeetingMode::hybrid},
                                         {"cloud", MeetingMode::cloud},
                                         {"Local", std::nullopt},
                                         {" cloud", std::nullopt},
                                         {"cloud ", std::nullopt},
                                         {"", std::nullopt}}) {
    Result<MeetingMode> mode = parse_meeting_mode(c.text);
    if (c.mode) {
      EXPECT_EQ(*mode, *c.mode) << c.text;
      EXPECT_EQ(meeting_mode_name(*mode), c.text);
    } else {
      EXPECT_EQ(mode.error().message, kChooseMeetingMode) << c.text;
    }
  }
}

TEST(CreateMeeting, TheNewMeetingPerMode) {
  struct Case {
    MeetingMode mode;
    std::string engine, summary_engine;
  };
  for (const Case& c : std::vector<Case>{{MeetingMode::local, "local", "local"},
                                         {MeetingMode::hybrid, "local", "cloud"},
                                         {MeetingMode::cloud, "cloud", "cloud"}}) {
    StoreFixture f;
    Result<CreatedMeeting> created =
        f.store->create_meeting(&f.shell, kUserId, "", 1234, "import", c.mode);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_TRUE(has_meeting_id_form(created->id));
    EXPECT_EQ(created->id[14], '4');
    EXPECT_EQ(created->folder, f.folder(created->id));
    Meeting expected;
    expected.id = created->id;
    expected.title = "";
    expected.created_at_ms = 1234;
    expected.updated_at_ms = 1234;
    expected.source = "import";
    expected.engine = c.engine;
    expected.summary_engine = c.summary_engine;
    expected.status = "transcribing";
    expected.speakers = {{"s1", std::nullopt}};
    expected.auto_title = true;
    EXPECT_EQ(f.stored(created->id), expected);
    EXPECT_EQ(f.document(created->id), meeting_to_pretty_json(expected));
    EXPECT_THAT(f.updated_events(), ElementsAre("{\"id\":\"" + created->id + "\"}"));
    EXPECT_EQ(f.syncs(), 0u);
    // An exclusive mkdir, the parent synced, then the document's own write.
    std::vector<std::string> journal = f.faulty->journal();
    std::string rel = "com.kavrint.sondrel/meetings/user-1/";
    EXPECT_THAT(journal,
                ::testing::IsSupersetOf({"make_folder " + rel + created->id,
                                         "sync " + rel.substr(0, rel.size() - 1) + "/",
                                         "rename " + rel + created->id + "/meeting.json.tmp " +
                                             rel + created->id + "/meeting.json"}));
  }
}

TEST(CreateMeeting, FailuresCreateNothingAndEmitNothing) {
  StoreFixture f;
  auto no_random = f.make_store(
      f.faulty.get(), [](std::span<uint8_t>) -> Result<void> { return make_error("no entropy"); });
  Result<CreatedMeeting> created =
      no_random->create_meeting(&f.shell, kUserId, "t", 1, "recording", MeetingMode::local);
  EXPECT_EQ(created.error().message, kUnexpectedSituation);
  EXPECT_FALSE(fs::exists(f.data / "com.kavrint.sondrel"));

  EXPECT_EQ(f.store->create_meeting(&f.shell, "._", "t", 1, "recording", MeetingMode::local)
                .error()
                .message,
            kSignInToUseMeetings);

  // The same random bytes twice: the folder is there, so the second creation fails rather than
  // writing over the first meeting.
  auto fixed = f.make_store(f.faulty.get(), [](std::span<uint8_t> out) -> Result<void> {
    std::fill(out.begin(), out.end(), 0x5a);
    return {};
  });
  Result<CreatedMeeting> first =
      fixed->create_meeting(&f.shell, kUserId, "first", 1, "recording", MeetingMode::local);
  ASSERT_TRUE(first);
  std::string before = f.document(first->id);
  Result<CreatedMeeting> second =
      fixed->create_meeting(&f.shell, kUserId, "second", 2, "recording", MeetingMode::local);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, os_error(EEXIST).message);
  EXPECT_EQ(f.document(first->id), before);
  EXPECT_EQ(f.updated_events().size(), 1u);
}

TEST(CreateMeeting, AFailedFirstWriteLeavesAnEmptyFolderAndNoEvent) {
  StoreFixture f;
  f.faulty->fail_nth({platform::FileOp::write}, 1, ENOSPC);
  Result<CreatedMeeting> created =
      f.store->create_meeting(&f.shell, kUserId, "t", 1, "recording", MeetingMode::cloud);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, os_error(ENOSPC).message);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(f.root())) {
    EXPECT_TRUE(entry.is_directory());
    EXPECT_TRUE(fs::is_empty(entry.path()));
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(f.updated_events().empty());
}

TEST(ReadWriteMeeting, DamagedIsNotMissingAndIsSaidOnce) {
  StoreFixture f;
  Meeting m = small_meeting(meeting_id(1));
  f.place(m);
  EXPECT_EQ(f.stored(m.id), m);

  ScopedLogCapture log;
  EXPECT_FALSE(f.store->read_meeting(f.folder(meeting_id(2))));  // no folder: missing, silent
  EXPECT_TRUE(log.texts().empty());

  fs::create_directories(f.folder(meeting_id(3)));
  std::ofstream(f.folder(meeting_id(3)) / "meeting.json") << "{\"id\": ";
  EXPECT_FALSE(f.store->read_meeting(f.folder(meeting_id(3))));
  EXPECT_FALSE(f.store->read_meeting(f.folder(meeting_id(3))));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].stream, 2);
  EXPECT_THAT(log.texts()[0],
              HasSubstr("[Meetings] Couldn't read " +
                        (f.folder(meeting_id(3)) / "meeting.json").string() + ": "));

  // A crash between the temporary file and the rename: the old document still reads.
  std::ofstream(f.folder(m.id) / "meeting.json.tmp") << "{\"half";
  EXPECT_EQ(f.stored(m.id), m);
}

TEST(ReadWriteMeeting, WriteNeverCreatesTheFolder) {
  StoreFixture f;
  Result<void> written =
      f.store->write_meeting(f.folder(meeting_id(9)), small_meeting(meeting_id(9)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::not_found);
  EXPECT_FALSE(fs::exists(f.folder(meeting_id(9))));
}

TEST(MeetingAudio, FindsRegularFilesAndDeletesEveryCopy) {
  StoreFixture f;
  fs::path dir = f.folder(meeting_id(1));
  fs::create_directories(dir);
  auto touch = [&](std::string_view name) { std::ofstream(dir / std::string(name)) << "x"; };
  EXPECT_FALSE(f.store->meeting_audio_path(dir));
  touch("audio.wav");
  EXPECT_EQ(f.store->meeting_audio_path(dir), dir / "audio.wav");
  fs::create_directory(dir / "audio.m4a");  // not a regular file
  EXPECT_EQ(f.store->meeting_audio_path(dir), dir / "audio.wav");
  fs::remove(dir / "audio.m4a");
  touch("audio.m4a");
  EXPECT_EQ(f.store->meeting_audio_path(dir), dir / "audio.m4a");

  touch("audio.levelled.wav");
  touch("audio.part.m4a");
  touch("upload.flac");
  touch("meeting.json");
  ASSERT_TRUE(f.store->delete_meeting_audio(dir));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  EXPECT_THAT(left, ElementsAre("meeting.json"));
  EXPECT_TRUE(f.store->delete_meeting_audio(dir)) << "missing files are no error";

  // Any other error on "audio.m4a" comes back at once, "audio.wav" untouched.
  touch("audio.m4a");
  touch("audio.wav");
  f.faulty->fail_nth({platform::FileOp::remove}, 1, EIO);
  Result<void> failed = f.store->delete_meeting_audio(dir);
  EXPECT_EQ(failed.error().message, os_error(EIO).message);
  EXPECT_TRUE(fs::exists(dir / "audio.wav"));
}

TEST(MeetingClock, NowMsFloorsAndStopsAtTheEpoch) {
  StoreFixture f;
  f.clock.set(Clock::SystemTime(std::chrono::microseconds(1'700'000'000'123'999)));
  EXPECT_EQ(f.store->now_ms(), 1'700'000'000'123u);
  f.set_clock_ms(-5000);
  EXPECT_EQ(f.store->now_ms(), 0u);
}

}  // namespace
}  // namespace sondrel::meetings
