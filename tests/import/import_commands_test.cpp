#include "import/import_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "import/import_audio.hpp"
#include "import_fixture.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;
using testing::ImportFixture;

// `seconds` of a 16 kHz mono tone as a WAV file.
void write_wav(const fs::path& path, size_t seconds) {
  std::string data;
  for (size_t i = 0; i < seconds * 16000; ++i) {
    const int16_t v = (i % 32) < 16 ? 6000 : -6000;
    data += static_cast<char>(v & 0xff);
    data += static_cast<char>((v >> 8) & 0xff);
  }
  std::string h = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](uint16_t v) {
    h += static_cast<char>(v & 0xff);
    h += static_cast<char>(v >> 8);
  };
  u32(static_cast<uint32_t>(36 + data.size()));
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  h += "data";
  u32(static_cast<uint32_t>(data.size()));
  std::ofstream(path, std::ios::binary) << h << data;
}

struct Files {
  fs::path folder;
  Files() {
    std::string pattern = (fs::temp_directory_path() / "import-cmd-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  ~Files() { fs::remove_all(folder); }
  fs::path wav(const std::string& name, size_t seconds = 3) {
    write_wav(folder / name, seconds);
    return folder / name;
  }
};

TEST(CheckImportAllowed, GuardOrder) {
  const std::string choose(meetings::kChooseMeetingMode);
  struct Case {
    const char* name;
    const char* mode;
    bool ready;
    bool signed_in;
    LiveMeetingState live;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"capital mode", "Local", true, true, {}, choose},
      {"empty mode", "", false, false, {}, choose},
      {"local engine off, signed out", "local", false, false, {}, std::string(kVantorOff)},
      {"hybrid engine off", "hybrid", false, true, {}, std::string(kVantorOff)},
      {"cloud signed out", "cloud", false, false, {}, std::string(kSignInToImport)},
      {"local signed out", "local", true, false, {}, std::string(kSignInToImport)},
      {"recording", "local", true, true, {true, false}, std::string(kStopRecordingFirst)},
      {"recording, cloud", "cloud", false, true, {true, false}, std::string(kStopRecordingFirst)},
      {"recording stopping", "local", true, true, {true, true}, "ok local"},
      {"hybrid", "hybrid", true, true, {}, "ok hybrid"},
      {"cloud, engine off", "cloud", false, true, {}, "ok cloud"},
  };
  for (const Case& c : cases) {
    ImportFixture f;
    f.engine_ready = c.ready;
    if (!c.signed_in) f.user.reset();
    f.live = c.live;
    Result<ImportPermission> got = check_import_allowed(f.services, c.mode);
    const std::string text =
        got ? "ok " + std::string(meetings::meeting_mode_name(got->mode)) : got.error().message;
    EXPECT_EQ(text, c.result) << c.name;
    if (got) EXPECT_EQ(got->user_id, testing::kUserId) << c.name;
  }
}

TEST(ImportTitle, FromTheFileName) {
  struct Case {
    const char* path;
    const char* title;
  };
  for (auto [path, title] :
       {Case{"/r/team.call.M4A", "team.call"}, Case{"/r/.hidden", ".hidden"},
        Case{"/r/.hidden.mp3", ".hidden"}, Case{"/r/plain", "plain"}, Case{"/r/", ""},
        Case{"/r/caf\xe9.wav", "caf\xef\xbf\xbd"}, Case{"/r/a..mp3", "a."}}) {
    EXPECT_EQ(import_title(path), title) << path;
  }
}

TEST(DirectUploadPath, AudioFilesUpToOneHundredMebibytes) {
  Files files;
  auto sparse = [&](const std::string& name, uint64_t size) {
    std::ofstream(files.folder / name).put('x');
    fs::resize_file(files.folder / name, size);
    return files.folder / name;
  };
  struct Case {
    fs::path path;
    bool direct;
  };
  for (const auto& [path, direct] :
       {Case{sparse("team.call.M4A", 40'000'000), true},
        Case{sparse("big.team.M4A", 120'000'000), false},
        Case{sparse("limit.mp3", kLargestDirectUpload), true},
        Case{sparse("over.mp3", kLargestDirectUpload + 1), false},
        Case{sparse("small.mp4", 1000), false}, Case{files.folder / "missing.wav", false}}) {
    EXPECT_EQ(direct_upload_path(path), direct ? std::optional(path) : std::nullopt) << path;
  }
}

TEST(ImportCreatedAt, BirthTimeOrNow) {
  Files files;
  const fs::path path = files.wav("t.wav", 1);
  struct statx st {};
  ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st), 0);
  // The modification time moves away from the birth time; the birth time is what counts.
  const fs::file_time_type later = fs::last_write_time(path) + std::chrono::hours(24 * 400);
  fs::last_write_time(path, later);
  if (st.stx_mask & STATX_BTIME) {
    EXPECT_EQ(import_created_at_ms(path, 5),
              uint64_t(st.stx_btime.tv_sec) * 1000 + st.stx_btime.tv_nsec / 1'000'000);
  } else {
    EXPECT_EQ(import_created_at_ms(path, 5), 5u);
  }
  EXPECT_EQ(import_created_at_ms(files.folder / "missing.wav", 5), 5u);
}

TEST(ParseImportLink, HttpLinksOnly) {
  const std::string refused(kPasteHttpLink);
  struct Case {
    const char* in;
    std::string normalized;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"  HTTPS://WWW.Example.COM/Watch?v=A  ", "https://www.example.com/Watch?v=A", "example.com"},
      {"\u3000http://www.www.talks.org\n", "http://www.www.talks.org/", "talks.org"},
      {"https://example.com:443/a", "https://example.com/a", "example.com"},
      {"http://example.com:8080", "http://example.com:8080/", "example.com"},
      {"https://b\xc3\xbc"
       "cher.de/x",
       "https://xn--bcher-kva.de/x", "xn--bcher-kva.de"},
      {"ftp://example.com/file", refused, ""},
      {"example.com/watch", refused, ""},
      {"https://", refused, ""},
      {"", refused, ""},
      {"mailto:someone@example.com", refused, ""},
  };
  for (const Case& c : cases) {
    Result<ImportLink> got = parse_import_link(c.in);
    EXPECT_EQ(got ? got->normalized : got.error().message, c.normalized) << c.in;
    if (got) EXPECT_EQ(got->title, c.title) << c.in;
  }
}

TEST(ImportAudioStart, StartsOneJobAndRepliesItsMeeting) {
  ImportFixture f;
  Files files;
  f.transcripts = {std::string("hello")};
  const fs::path path = files.wav("weekly.sync.wav", 3);
  Result<std::string> id = import_audio_start(f.services, &f.store.shell, path.string(), "local");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(f.slot.import_has_meeting(*id));
  meetings::Meeting m = f.store.stored(*id);
  EXPECT_EQ(m.title, "weekly.sync");
  EXPECT_EQ(m.source, "import");
  EXPECT_EQ(m.created_at_ms, import_created_at_ms(path, 0));
  // The job ends by itself and empties the slot.
  for (int i = 0; i < 500 && f.slot.import_in_progress(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(f.slot.import_in_progress());
  m = f.store.stored(*id);
  EXPECT_EQ(m.status, "ready");
  ASSERT_EQ(m.turns.size(), 1u);
  EXPECT_EQ(m.turns[0].text, "hello");
  EXPECT_EQ(fs::file_size(f.store.folder(*id) / "audio.wav"), 44u + 3 * 16000 * 2);
}

TEST(ImportAudioStart, Refusals) {
  Files files;
  const fs::path good = files.wav("good.wav");
  {
    // A taken slot refuses before the file is opened (a missing file would say so).
    ImportFixture f;
    ImportJob running = f.start_job();
    EXPECT_EQ(import_audio_start(f.services, &f.store.shell,
                                 (files.folder / "missing.mp3").string(), "local")
                  .error()
                  .message,
              kAnotherImport);
    EXPECT_TRUE(f.slot.import_has_meeting(running.meeting_id));
  }
  {
    // A file that fails its check creates no meeting and leaves the slot empty.
    ImportFixture f;
    std::ofstream(files.folder / "words.mp3") << "not audio";
    EXPECT_EQ(import_audio_start(f.services, &f.store.shell, (files.folder / "words.mp3").string(),
                                 "local")
                  .error()
                  .message,
              kUnreadableFile);
    EXPECT_FALSE(f.slot.import_in_progress());
    EXPECT_FALSE(fs::exists(f.store.root()) && !fs::is_empty(f.store.root()));
  }
  {
    // "audio.wav" cannot be made: the new meeting is marked failed with the same text.
    ImportFixture f;
    f.store.shell.listen("meeting-updated", [&](const std::string& payload) {
      const std::string meeting = nlohmann::json::parse(payload)["id"];
      std::error_code ignored;
      fs::create_directory(f.store.folder(meeting) / "audio.wav", ignored);
    });
    Result<std::string> id =
        import_audio_start(f.services, &f.store.shell, good.string(), "hybrid");
    ASSERT_FALSE(id);
    EXPECT_FALSE(f.slot.import_in_progress());
    const std::vector<std::string> ids = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::directory_iterator(f.store.root())) {
        out.push_back(e.path().filename().string());
      }
      return out;
    }();
    ASSERT_EQ(ids.size(), 1u);
    meetings::Meeting m = f.store.stored(ids[0]);
    EXPECT_EQ(m.status, "failed");
    EXPECT_EQ(m.status_message, id.error().message);
    EXPECT_FALSE(id.error().message.empty());
  }
}

TEST(ImportAudioStart, TwoRacingStartsGiveOneMeeting) {
  ImportFixture f;
  Files files;
  const fs::path path = files.wav("race.wav", 2);
  // The first job waits for a dictation, so its slot stays taken.
  f.dictating = true;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto attempt = [&] {
    start.wait();
    Result<std::string> r = import_audio_start(f.services, &f.store.shell, path.string(), "local");
    return r ? std::string("ok") : r.error().message;
  };
  auto a = std::async(std::launch::async, attempt);
  auto b = std::async(std::launch::async, attempt);
  go.set_value();
  std::multiset<std::string> replies{a.get(), b.get()};
  EXPECT_EQ(replies, (std::multiset<std::string>{"ok", std::string(kAnotherImport)}));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.store.root()), fs::directory_iterator()), 1);
  // Let the job end: once it waits for the dictation, cancel it and wake its wait. (A cancel
  // that came before the wait would end the job without one, on a loaded machine.)
  ASSERT_TRUE(f.store.clock.wait_for_sleepers(1, std::chrono::seconds(30)));
  for (const auto& e : fs::directory_iterator(f.store.root())) {
    f.slot.import_audio_cancel(e.path().filename().string());
  }
  f.store.clock.advance(kDictationRecheck);
  for (int i = 0; i < 500 && f.slot.import_in_progress(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(f.slot.import_in_progress());
}

// The store asks the slot whether a meeting imports, before its own lock; a start holds the
// slot while it creates its meeting under the store lock. Neither waits on the other for ever.
class SlotHooks final : public meetings::StandInMeetingStoreHooks {
 public:
  explicit SlotHooks(ActiveImport& slot) : slot_(slot) {}
  bool import_has_meeting(std::string_view id) override { return slot_.import_has_meeting(id); }

 private:
  ActiveImport& slot_;
};

TEST(ImportAudioStart, StoreAsksTheSlotDuringAStartWithoutDeadlock) {
  ImportFixture f;
  Files files;
  SlotHooks hooks(f.slot);
  const std::string home = f.store.data.string();
  meetings::MeetingStore store({.paths = Paths([home](std::string_view name) {
                                  return name == "XDG_DATA_HOME" ? std::optional(home)
                                                                 : std::nullopt;
                                }),
                                .clock = &f.store.clock,
                                .hooks = &hooks});
  f.services.store = &store;
  meetings::MeetingLibrary library(store);
  const fs::path path = files.wav("both.wav", 1);
  f.dictating = true;  // the job waits, holding the slot
  std::atomic<bool> done{false};
  std::thread deleter([&] {
    while (!done) {
      (void)library.meeting_delete(nullptr, std::string(testing::kUserId),
                                   "00000000-0000-4000-8000-000000000000");
    }
  });
  Result<std::string> id = import_audio_start(f.services, &f.store.shell, path.string(), "local");
  done = true;
  deleter.join();
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(library.meeting_delete(nullptr, std::string(testing::kUserId), *id).error().message,
            meetings::kStopBeforeDeleting);
  // Cancelled once it waits for the dictation: a cancel before the wait ends the job without one.
  ASSERT_TRUE(f.store.clock.wait_for_sleepers(1, std::chrono::seconds(30)));
  f.slot.import_audio_cancel(*id);
  f.store.clock.advance(kDictationRecheck);
  for (int i = 0; i < 500 && f.slot.import_in_progress(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(f.slot.import_in_progress());
}

}  // namespace
}  // namespace sondrel::import
