#include "meetings/meeting_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::kUserId;
using testing::meeting_id;
using testing::small_meeting;
using testing::StoreFixture;

const std::optional<std::string> kSignedIn = std::string(kUserId);
const std::vector<std::optional<std::string>> kSignedOut = {std::nullopt, std::string()};

struct LibraryFixture : StoreFixture {
  MeetingLibrary library{*store};
  std::string event(std::string_view id) { return "{\"id\":\"" + std::string(id) + "\"}"; }
};

TEST(NormalizeTags, CollapsesCutsAndDropsRepeats) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const std::string forty_with_space = std::string(39, 'a') + " b";  // 40th char is the space
  for (const Case& c : std::vector<Case>{
           {{"  Work\u3000 plan\t", " \u00a0 ", "WORK PLAN", "work  plan", "Café"},
            {"Work plan", "Café"}},
           {{forty_with_space}, {std::string(39, 'a') + " "}},
           {{std::string(45, 'x')}, {std::string(40, 'x')}},
           {{std::string(41, 'e') + "\u00e9"}, {std::string(40, 'e')}},
           {{"CAFÉ", "café"}, {"CAFÉ", "café"}},  // only ASCII letters fold
           {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"},
            {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
           {{}, {}},
       }) {
    EXPECT_EQ(normalize_tags(c.in), c.out) << ::testing::PrintToString(c.in);
  }
  std::string accented;
  for (int i = 0; i < 50; ++i) accented += "é";
  EXPECT_EQ(char_count(normalize_tags({accented})[0]), 40u);
}

TEST(MeetingList, RowsPreviewAndPeople) {
  Meeting m = small_meeting(meeting_id(1));
  m.speakers = {{"s1", "You"},        {"s2", "Others"}, {"s3", "you"},
                {"s4", std::nullopt}, {"s5", "Ana"},    {"s6", "Ana"}};
  m.source_channel = "Tech Talks";
  m.tags = {"a"};
  m.duration_seconds = 3.5;
  m.turns = {
      {"s1", 0, 1, "Hello"}, {"s2", 1, 2, std::nullopt}, {"s3", 2, 3, ""}, {"s1", 3, 4, "there"}};
  MeetingListItem item = meeting_list_item(m);
  EXPECT_EQ(item.id, m.id);
  EXPECT_EQ(item.title, m.title);
  EXPECT_EQ(item.created_at_ms, m.created_at_ms);
  EXPECT_EQ(item.duration_seconds, 3.5);
  EXPECT_EQ(item.status, "ready");
  EXPECT_EQ(item.tags, m.tags);
  EXPECT_EQ(item.preview, "Hello  there");  // the empty text still adds its separator
  EXPECT_THAT(item.people, ElementsAre("you", "Ana", "Ana", "Tech Talks"));

  Meeting accented = small_meeting(meeting_id(2));
  std::string text;
  for (int i = 0; i < 200; ++i) text += "é";
  accented.turns = {{"s1", 0, 1, text}};
  EXPECT_EQ(char_count(meeting_preview(accented)), 140u);
  EXPECT_EQ(meeting_preview(accented).size(), 280u);
}

TEST(MeetingList, SkipsWhatIsNoMeetingAndKeepsFolderOrderForEqualTimes) {
  LibraryFixture f;
  EXPECT_TRUE(f.library.meetings_list(&f.shell, kSignedIn)->empty()) << "no folder yet";
  for (const auto& user : kSignedOut) {
    EXPECT_TRUE(f.library.meetings_list(&f.shell, user)->empty());
  }
  f.place(small_meeting(meeting_id(1), 500));
  f.place(small_meeting(meeting_id(2), 900));
  f.place(small_meeting(meeting_id(3), 700));
  f.place(small_meeting(meeting_id(4), 700));
  f.place(small_meeting(meeting_id(5), 700));
  fs::create_directories(f.folder(meeting_id(6)));  // no document
  fs::create_directories(f.folder(meeting_id(7)));
  std::ofstream(f.folder(meeting_id(7)) / "meeting.json") << "[";
  std::ofstream(f.root() / ".sync.json") << "{}";
  // A meeting in a folder of another name is still listed: names play no part.
  fs::create_directories(f.root() / "renamed");
  ASSERT_TRUE(f.store->write_meeting(f.root() / "renamed", small_meeting(meeting_id(8), 100)));

  std::vector<std::string> folder_order;
  Result<std::vector<std::string>> names = platform::posix_file_system().list_folder(f.root());
  for (const std::string& name : *names) {
    if (name == meeting_id(3) || name == meeting_id(4) || name == meeting_id(5)) {
      folder_order.push_back(name);
    }
  }
  Result<std::vector<MeetingListItem>> rows = f.library.meetings_list(&f.shell, kSignedIn);
  ASSERT_TRUE(rows);
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  EXPECT_THAT(ids, ElementsAre(meeting_id(2), folder_order[0], folder_order[1], folder_order[2],
                               meeting_id(1), meeting_id(8)));
  EXPECT_TRUE(f.updated_events().empty());
  // Retention ran after both signed-in listings, never for the signed-out ones.
  EXPECT_THAT(f.hooks.retention_runs, ElementsAre(std::string(kUserId), std::string(kUserId)));
}

TEST(MeetingList, RepairsStaleMeetingsOnceAndLeavesLiveOnesAlone) {
  LibraryFixture f;
  Meeting stale = small_meeting(meeting_id(1), 100);
  stale.status = "recording";
  Meeting live = small_meeting(meeting_id(2), 200);
  live.status = "recording";
  Meeting importing = small_meeting(meeting_id(3), 300);
  importing.status = "transcribing";
  f.place(stale);
  f.place(live);
  f.place(importing);
  f.hooks.recording = {live.id};
  f.hooks.importing = {importing.id};
  Result<std::vector<MeetingListItem>> rows = f.library.meetings_list(&f.shell, kSignedIn);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].status, "transcribing");
  EXPECT_EQ((*rows)[1].status, "recording");
  EXPECT_EQ((*rows)[2].status, "stopped");
  EXPECT_EQ(f.stored(stale.id).status_message, "Stopped when Sondrel quit.");
  EXPECT_THAT(f.updated_events(), ElementsAre(f.event(stale.id)));
  EXPECT_EQ(f.syncs(), 1u);
  // The next listing finds nothing more to repair.
  f.shell.clear_emitted();
  ASSERT_TRUE(f.library.meetings_list(&f.shell, kSignedIn));
  EXPECT_TRUE(f.updated_events().empty());
  EXPECT_EQ(f.syncs(), 1u);
}

TEST(MeetingGet, AudioHereElsewhereAndTheSummaryJob) {
  LibraryFixture f;
  for (const auto& user : kSignedOut) {
    EXPECT_EQ(f.library.meeting_get(&f.shell, user, meeting_id(1)).error().message,
              kSignInToUseMeetings);
  }
  EXPECT_EQ(f.library.meeting_get(&f.shell, kSignedIn, "x").error().message, kUnknownMeeting);
  EXPECT_EQ(f.library.meeting_get(&f.shell, kSignedIn, meeting_id(1)).error().message,
            kUnknownMeeting);

  Meeting m = small_meeting(meeting_id(1));
  m.audio_device = AudioDevice{"here", "This laptop"};
  f.place(m);
  f.hooks.device = AudioDevice{"here", "This laptop"};
  f.hooks.summary = {true, "Summary failed."};
  std::ofstream(f.folder(m.id) / "audio.m4a") << "12345";
  MeetingDetail detail = *f.library.meeting_get(&f.shell, kSignedIn, m.id);
  EXPECT_EQ(detail.meeting, m);
  EXPECT_EQ(detail.audio_path, (f.folder(m.id) / "audio.m4a").string());
  EXPECT_EQ(detail.audio_bytes, 5u);
  EXPECT_TRUE(detail.summarizing);
  EXPECT_EQ(detail.summary_error, "Summary failed.");
  EXPECT_EQ(detail.audio_elsewhere, std::nullopt);

  // Deleted here: the audio is gone and the stamp of this computer with it.
  ASSERT_TRUE(f.library.meeting_delete_audio(&f.shell, kSignedIn, m.id));
  detail = *f.library.meeting_get(&f.shell, kSignedIn, m.id);
  EXPECT_EQ(detail.audio_path, std::nullopt);
  EXPECT_EQ(detail.audio_bytes, std::nullopt);
  EXPECT_EQ(detail.meeting.audio_device, std::nullopt);
  EXPECT_EQ(detail.audio_elsewhere, std::nullopt);

  // Stamped by another computer, no audio here.
  Meeting synced = small_meeting(meeting_id(2));
  synced.audio_device = AudioDevice{"other", "Desk PC"};
  f.place(synced);
  EXPECT_EQ(f.library.meeting_get(&f.shell, kSignedIn, synced.id)->audio_elsewhere, "Desk PC");
  f.hooks.device.reset();
  EXPECT_EQ(f.library.meeting_get(&f.shell, kSignedIn, synced.id)->audio_elsewhere, "Desk PC");
  // Deleting audio here keeps another computer's stamp, and the event still goes out.
  f.shell.clear_emitted();
  ASSERT_TRUE(f.library.meeting_delete_audio(&f.shell, kSignedIn, synced.id));
  EXPECT_EQ(f.stored(synced.id).audio_device, synced.audio_device);
  EXPECT_THAT(f.updated_events(), ElementsAre(f.event(synced.id)));
}

TEST(MeetingEdits, TitlesTagsChatAndActionItems) {
  LibraryFixture f;
  Meeting m = small_meeting(meeting_id(1));
  m.chat = {{"user", "q", 1}};
  Summary summary;
  summary.action_items = {{"Send", "", "", {}, false}};
  m.summary = summary;
  f.place(m);

  // A blank title does nothing, not even the sign-in check.
  for (const auto& user : {kSignedIn, std::optional<std::string>()}) {
    EXPECT_TRUE(f.library.meeting_set_title(&f.shell, user, m.id, " \t\u3000 "));
  }
  EXPECT_TRUE(f.updated_events().empty());
  std::string long_title = "  " + std::string(250, 't') + "  ";
  ASSERT_TRUE(f.library.meeting_set_title(&f.shell, kSignedIn, m.id, long_title));
  EXPECT_EQ(f.stored(m.id).title, std::string(200, 't'));
  EXPECT_FALSE(f.stored(m.id).auto_title);

  ASSERT_TRUE(f.library.meeting_set_tags(&f.shell, kSignedIn, m.id, {"b  c", "B C", "d"}));
  EXPECT_THAT(f.stored(m.id).tags, ElementsAre("b c", "d"));
  ASSERT_TRUE(f.library.meeting_set_tags(&f.shell, kSignedIn, m.id, {}));
  EXPECT_TRUE(f.stored(m.id).tags.empty());

  ASSERT_TRUE(f.library.meeting_set_action_done(&f.shell, kSignedIn, m.id, 0, true));
  EXPECT_TRUE(f.stored(m.id).summary->action_items[0].done);
  const uint64_t syncs = f.syncs();
  const size_t events = f.updated_events().size();
  ASSERT_TRUE(f.library.meeting_set_action_done(&f.shell, kSignedIn, m.id, 1, true));
  EXPECT_EQ(f.syncs(), syncs) << "index == count: nothing written";
  EXPECT_EQ(f.updated_events().size(), events + 1);

  ASSERT_TRUE(f.library.meeting_clear_chat(&f.shell, kSignedIn, m.id));
  EXPECT_TRUE(f.stored(m.id).chat.empty());

  Meeting bare = small_meeting(meeting_id(2));
  f.place(bare);
  const std::string bytes = f.document(bare.id);
  ASSERT_TRUE(f.library.meeting_set_action_done(&f.shell, kSignedIn, bare.id, 0, true));
  EXPECT_EQ(f.document(bare.id), bytes) << "no summary: nothing changes";

  for (const auto& user : kSignedOut) {
    EXPECT_EQ(f.library.meeting_set_title(&f.shell, user, m.id, "T").error().message,
              kSignInToUseMeetings);
    EXPECT_EQ(f.library.meeting_set_tags(&f.shell, user, m.id, {"x"}).error().message,
              kSignInToUseMeetings);
    EXPECT_EQ(f.library.meeting_clear_chat(&f.shell, user, m.id).error().message,
              kSignInToUseMeetings);
    EXPECT_EQ(f.library.meeting_set_action_done(&f.shell, user, m.id, 0, false).error().message,
              kSignInToUseMeetings);
  }
  EXPECT_EQ(f.library.meeting_set_title(&f.shell, kSignedIn, meeting_id(9), "T").error().message,
            kUnknownMeeting);
}

TEST(MeetingDelete, ChecksInOrderAndRemovesEverything) {
  LibraryFixture f;
  Meeting m = small_meeting(meeting_id(1));
  f.place(m);
  std::ofstream(f.folder(m.id) / "audio.wav") << "x";
  fs::create_directories(f.folder(m.id) / "nested");
  std::ofstream(f.folder(m.id) / "nested" / "f") << "x";

  f.hooks.recording = {m.id, "bad/id"};
  for (const auto& user : kSignedOut) {
    EXPECT_EQ(f.library.meeting_delete(&f.shell, user, m.id).error().message, kSignInToUseMeetings);
    EXPECT_EQ(f.library.meeting_delete_audio(&f.shell, user, m.id).error().message,
              kSignInToUseMeetings);
  }
  // The busy checks come before the id is looked at.
  EXPECT_EQ(f.library.meeting_delete(&f.shell, kSignedIn, "bad/id").error().message,
            kStopBeforeDeleting);
  EXPECT_EQ(f.library.meeting_delete(&f.shell, kSignedIn, m.id).error().message,
            kStopBeforeDeleting);
  EXPECT_EQ(f.library.meeting_delete_audio(&f.shell, kSignedIn, m.id).error().message,
            kWaitForTranscription);
  f.hooks.recording.clear();
  f.hooks.importing = {m.id};
  EXPECT_EQ(f.library.meeting_delete(&f.shell, kSignedIn, m.id).error().message,
            kStopBeforeDeleting);
  EXPECT_EQ(f.library.meeting_delete_audio(&f.shell, kSignedIn, m.id).error().message,
            kWaitForTranscription);
  EXPECT_TRUE(fs::exists(f.folder(m.id) / "audio.wav"));
  f.hooks.importing.clear();
  EXPECT_TRUE(f.updated_events().empty());

  EXPECT_EQ(f.library.meeting_delete(&f.shell, kSignedIn, "x").error().message, kUnknownMeeting);
  f.faulty->clear_journal();
  ASSERT_TRUE(f.library.meeting_delete(&f.shell, kSignedIn, m.id));
  EXPECT_FALSE(fs::exists(f.folder(m.id)));
  EXPECT_THAT(f.updated_events(), ElementsAre(f.event(m.id)));
  EXPECT_EQ(f.syncs(), 1u);
  // The document goes after everything else in the folder, the folder last.
  std::vector<std::string> removes;
  for (const std::string& line : f.faulty->journal()) {
    if (line.rfind("remove ", 0) == 0) removes.push_back(line.substr(line.rfind('/') + 1));
  }
  ASSERT_GE(removes.size(), 4u);
  EXPECT_EQ(removes[removes.size() - 2], "meeting.json");
  EXPECT_EQ(removes.back(), m.id);

  Result<void> again = f.library.meeting_delete(&f.shell, kSignedIn, m.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, os_error(ENOENT).message);
  EXPECT_EQ(f.updated_events().size(), 1u);
}

TEST(MeetingCommands, ServedThroughTheRegistry) {
  LibraryFixture f;
  Runtime runtime;
  bridge::CommandRegistry registry(runtime);
  std::optional<std::string> user;
  register_meeting_commands(registry, f.library, [&user] { return user; });
  auto call = [&](std::string command, std::string args) {
    shell::CommandRequest::Reply reply{false, "<no reply>"};
    shell::CommandRequest request{
        .command = std::move(command),
        .json_args = std::move(args),
        .window_label = "main",
        .shell = &f.shell,
        .respond = [&reply](shell::CommandRequest::Reply r) { reply = r; }};
    EXPECT_TRUE(registry.dispatch(request));
    return reply;
  };
  for (const char* name :
       {"meeting_get", "meetings_list", "meeting_delete", "meeting_set_tags", "meeting_set_title",
        "meeting_clear_chat", "meeting_delete_audio", "meeting_set_action_done",
        "meeting_set_speaker_name", "meeting_dismiss_speaker_guess", "meeting_tag_turns"}) {
    EXPECT_TRUE(registry.has_body(name)) << name;
  }
  EXPECT_EQ(call("meetings_list", "{}").json, "[]");
  shell::CommandRequest::Reply signed_out =
      call("meeting_get", "{\"id\":\"" + meeting_id(1) + "\"}");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.json, "\"Sign in to use Meetings.\"");

  user = std::string(kUserId);
  Meeting m = small_meeting(meeting_id(1));
  f.place(m);
  EXPECT_EQ(call("meeting_set_title", "{\"id\":\"" + m.id + "\",\"title\":\"Renamed\"}").json,
            "null");
  EXPECT_EQ(call("meeting_set_tags", "{\"id\":\"" + m.id + "\",\"tags\":[\"x\"]}").json, "null");
  EXPECT_EQ(
      call("meeting_tag_turns", "{\"id\":\"" + m.id + "\",\"turnIndexes\":[0],\"name\":\"Ana\"}")
          .json,
      "null");
  EXPECT_EQ(call("meeting_set_speaker_name",
                 "{\"id\":\"" + m.id + "\",\"speakerId\":\"s1\",\"name\":\"Bo\"}")
                .json,
            "null");
  EXPECT_EQ(
      call("meeting_dismiss_speaker_guess", "{\"id\":\"" + m.id + "\",\"speakerId\":\"s1\"}").json,
      "null");
  EXPECT_EQ(f.stored(m.id).speakers, (std::vector<Speaker>{{"s1", "Bo"}, {"s2", "Ana"}}));
  shell::CommandRequest::Reply listed = call("meetings_list", "{}");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.json, meeting_list_to_json({meeting_list_item(f.stored(m.id))}));
  shell::CommandRequest::Reply got = call("meeting_get", "{\"id\":\"" + m.id + "\"}");
  EXPECT_TRUE(got.ok);
  MeetingDetail detail;
  detail.meeting = f.stored(m.id);
  EXPECT_EQ(got.json, meeting_detail_to_json(detail));
}

}  // namespace
}  // namespace sondrel::meetings

namespace sondrel::meetings {
namespace {

// Enough entries that several threads share them: the rows still come in the folder's order.
TEST(MeetingList, ManyEntriesKeepTheFolderOrder) {
  StoreFixture f(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  for (int n = 0; n < 150; ++n) {
    Meeting m = small_meeting(meeting_id(n), n % 2 ? 700 : 900);
    fs::create_directories(f.folder(m.id));
    std::ofstream(f.folder(m.id) / "meeting.json") << meeting_to_pretty_json(m);
  }
  Result<std::vector<std::string>> names = platform::posix_file_system().list_folder(f.root());
  std::vector<std::string> expected;
  for (int created : {900, 700}) {
    for (const std::string& name : *names) {
      if ((std::stoi(name.substr(24)) % 2 ? 700 : 900) == created) expected.push_back(name);
    }
  }
  std::vector<std::string> ids;
  for (const MeetingListItem& row : list_meetings(*f.store, f.root())) ids.push_back(row.id);
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace sondrel::meetings

namespace sondrel::meetings {
namespace {

// The real file system, except that removing "meeting.json" first drops a new "audio.m4a" beside
// it, as the audio worker's rename would in the middle of a deletion.
class AudioAppearsFileSystem final : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::posix_file_system();
  Result<platform::FileHandle> open(const fs::path& p, platform::OpenMode m) override {
    return real.open(p, m);
  }
  Result<void> write(platform::FileHandle f, std::string_view b) override {
    return real.write(f, b);
  }
  Result<void> write_at(platform::FileHandle f, uint64_t o, std::string_view b) override {
    return real.write_at(f, o, b);
  }
  Result<void> sync(platform::FileHandle f) override { return real.sync(f); }
  Result<void> close(platform::FileHandle f) override { return real.close(f); }
  Result<void> sync_folder(const fs::path& p) override { return real.sync_folder(p); }
  Result<void> rename(const fs::path& a, const fs::path& b) override { return real.rename(a, b); }
  Result<void> remove(const fs::path& p) override {
    if (p.filename() == "meeting.json" && !appeared) {
      appeared = true;
      std::ofstream(p.parent_path() / "audio.m4a") << "late";
    }
    return real.remove(p);
  }
  Result<void> make_folder(const fs::path& p) override { return real.make_folder(p); }
  Result<std::vector<std::string>> list_folder(const fs::path& p) override {
    return real.list_folder(p);
  }
  Result<platform::FileStatus> status(const fs::path& p) override { return real.status(p); }
  Result<std::string> read_file(const fs::path& p) override { return real.read_file(p); }
  Result<size_t> read_at(platform::FileHandle f, uint64_t o, std::span<char> b) override {
    return real.read_at(f, o, b);
  }
  bool appeared = false;
};

TEST(MeetingDelete, SweepsAgainWhenAFileAppearsMeanwhile) {
  StoreFixture f;
  AudioAppearsFileSystem files;
  auto store = f.make_store(&files);
  MeetingLibrary library(*store);
  Meeting m = small_meeting(meeting_id(1));
  f.place(m);
  ASSERT_TRUE(library.meeting_delete(&f.shell, std::string(kUserId), m.id));
  EXPECT_TRUE(files.appeared);
  EXPECT_FALSE(fs::exists(f.folder(m.id)));
}

}  // namespace
}  // namespace sondrel::meetings
