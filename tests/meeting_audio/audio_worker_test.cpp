#include "meeting_audio/audio_worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "meeting_audio/aac_writer.hpp"
#include "meeting_audio/audio_helpers.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meeting_audio {
namespace {

using namespace testing;
using meetings::Meeting;
using meetings::testing::append_le;
using meetings::testing::kUserId;
using meetings::testing::meeting_id;
using meetings::testing::small_meeting;
using meetings::testing::square16;
using meetings::testing::StoreFixture;
using platform::FileOp;

struct WorkerFixture : StoreFixture {
  MeetingAudioWorker worker;
  ScopedLogCapture log;

  WorkerFixture() { worker.attach(*store); }
  ~WorkerFixture() { worker.wait_until_idle(); }

  // A meeting folder with its document and "audio.wav".
  fs::path meeting(std::string_view id, std::string_view wav, std::string_view source = "recording",
                   std::string_view status = "ready") {
    Meeting m = small_meeting(std::string(id));
    m.source = source;
    m.status = status;
    place(m);
    write_bytes(folder(id) / "audio.wav", wav);
    return folder(id);
  }
  void sweep() { worker.finish_meeting_audio(&shell, kUserId); }
  std::vector<std::string> kept_lines() {
    std::vector<std::string> kept;
    for (const std::string& text : log.texts()) {
      if (text.find("Kept the WAV") != std::string::npos) kept.push_back(text);
    }
    return kept;
  }
  std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

const std::set<std::string> kFinished = {"audio.m4a", "meeting.json"};
const std::set<std::string> kKept = {"audio.wav", "meeting.json"};

TEST(FinishMeetingAudio, ReplacesTheWavOfARecordingAndOfAnImport) {
  WorkerFixture f;
  // A quiet speaker then a loud one: levelled to 0.1 and 0.15 of full scale. The import keeps
  // its level.
  std::vector<int16_t> recorded = speech(4, 328);
  const std::vector<int16_t> loud = speech(4, 16384);
  recorded.insert(recorded.end(), loud.begin(), loud.end());
  const fs::path rec = f.meeting(meeting_id(1), mono16_wav(recorded), "recording");
  const fs::path imp = f.meeting(meeting_id(2), mono16_wav(speech(4, 328)), "import");
  f.sweep();

  for (const fs::path& dir : {rec, imp}) {
    EXPECT_EQ(f.files_in(dir), kFinished) << dir;
    EXPECT_EQ(f.store->meeting_audio_path(dir).value_or(fs::path()), dir / "audio.m4a");
  }
  EXPECT_NEAR(probe_seconds(rec / "audio.m4a"), 8.0, 0.03);
  EXPECT_NEAR(probe_seconds(imp / "audio.m4a"), 4.0, 0.03);
  const std::vector<int16_t> levelled = decode(rec / "audio.m4a", 16000);
  const std::vector<int16_t> imported = decode(imp / "audio.m4a", 16000);
  // The middle of a voiced stretch, away from the changes and the encoder's ramp.
  EXPECT_NEAR(rms(levelled, 16000 + 2000, 16000 + 12000), 0.1, 0.01);
  EXPECT_NEAR(rms(levelled, 6 * 16000 + 2000, 6 * 16000 + 12000), 0.15, 0.015);
  EXPECT_NEAR(rms(imported, 16000 + 2000, 16000 + 12000), 0.01, 0.001);
  EXPECT_EQ(f.updated_events().size(), 2u);
  EXPECT_TRUE(f.kept_lines().empty());
  // The import was never levelled.
  for (const std::string& line : f.faulty->journal()) {
    EXPECT_FALSE(line.starts_with("open ") && line.ends_with(meeting_id(2) + "/audio.levelled.wav"))
        << line;
  }
}

TEST(FinishMeetingAudio, SkipsWhatIsNotAFinishedMeetingsWav) {
  WorkerFixture f;
  const std::string wav = mono16_wav(tone(1600, 16000, 440, 0.2));
  struct Case {
    std::string name;
    bool finished;
  };
  std::vector<Case> cases = {
      {"notes", false},
      {meeting_id(1).substr(1), false},                // 35 characters
      {"-0123456789abcdef0123456789-ABCDEF--", true},  // hyphens anywhere, either case
      {meeting_id(2), false},                          // recording now
      {meeting_id(3), false},                          // importing now
      {meeting_id(4), false},                          // unreadable document
      {meeting_id(5), false},                          // status "recording"
      {meeting_id(6), false},                          // status "transcribing"
      {meeting_id(7), true},
  };
  for (const Case& c : cases) {
    std::string_view status = c.name == meeting_id(5)   ? "recording"
                              : c.name == meeting_id(6) ? "transcribing"
                                                        : "stopped";
    f.meeting(c.name, wav, "recording", status);
  }
  write_bytes(f.folder(meeting_id(4)) / "meeting.json", "{");
  f.hooks.recording.insert(meeting_id(2));
  f.hooks.importing.insert(meeting_id(3));
  // Only an M4A: nothing to do.
  const fs::path only_m4a = f.folder(meeting_id(8));
  fs::create_directories(only_m4a);
  write_bytes(only_m4a / "audio.m4a", "finished before");

  f.sweep();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(f.folder(c.name) / "audio.m4a"), c.finished) << c.name;
    EXPECT_TRUE(fs::exists(f.folder(c.name) / "audio.wav") != c.finished) << c.name;
  }
  EXPECT_EQ(read_file(only_m4a / "audio.m4a").value_or(""), "finished before");
  EXPECT_TRUE(f.kept_lines().empty());
}

TEST(FinishMeetingAudio, KeepsAWavOfAnotherFormatAndTriesItOncePerRun) {
  WorkerFixture f;
  const std::string stereo = wav_bytes(16000, 2, 16, pcm16(tone(3200, 16000, 440, 0.2)));
  const std::string cd_rate = mono16_wav(tone(4410, 44100, 440, 0.2), 44100);
  const fs::path a = f.meeting(meeting_id(1), stereo, "recording");
  const fs::path b = f.meeting(meeting_id(2), cd_rate, "recording");
  const fs::path c = f.meeting(meeting_id(3), cd_rate, "import");
  f.sweep();
  f.sweep();
  std::vector<std::string> kept = f.kept_lines();
  std::sort(kept.begin(), kept.end());  // they come in the folder's listing order
  EXPECT_EQ(kept, (std::vector<std::string>{
                      "[Meetings] Kept the WAV for " + meeting_id(1) + ": unexpected WAV format",
                      "[Meetings] Kept the WAV for " + meeting_id(2) + ": unexpected WAV format",
                      "[Meetings] Kept the WAV for " + meeting_id(3) + ": unexpected WAV format",
                  }));
  EXPECT_EQ(read_file(a / "audio.wav").value_or(""), stereo);
  for (const fs::path& dir : {a, b, c}) EXPECT_EQ(f.files_in(dir), kKept) << dir;
  EXPECT_TRUE(f.worker.has_failed(meeting_id(2)));
  EXPECT_TRUE(f.updated_events().empty());
  // The next start of the application tries again.
  MeetingAudioWorker next_run;
  next_run.attach(*f.store);
  next_run.finish_meeting_audio(&f.shell, kUserId);
  EXPECT_EQ(f.kept_lines().size(), 6u);
}

// A 60 s WAV: an M4A 1.5 s short is refused, one 0.5 s short passes (the tolerance is 1.12 s).
TEST(FinishMeetingAudio, ComparesTheM4aLengthWithTheWav) {
  struct Case {
    double m4a_seconds;
    bool matches;
  };
  TempFolder dir;
  for (const Case& c : {Case{58.5, false}, Case{59.5, true}}) {
    VectorSource source(std::vector<int16_t>(static_cast<size_t>(c.m4a_seconds * 48000), 100));
    ASSERT_TRUE(write_aac_m4a(platform::posix_file_system(), dir.path / "a.m4a", 48000, source));
    std::optional<double> stated = m4a_seconds(platform::posix_file_system(), dir.path / "a.m4a");
    ASSERT_TRUE(stated);
    EXPECT_NEAR(*stated, c.m4a_seconds, 0.001);
    EXPECT_EQ(m4a_length_matches(*stated, 60.0), c.matches) << c.m4a_seconds;
    if (!c.matches) {
      EXPECT_EQ(length_mismatch_text(*stated, 60.0), "the M4A is 58.5 s, the WAV 60.0 s");
    }
  }
  EXPECT_TRUE(m4a_length_matches(60.0 - 1.119, 60.0));
  EXPECT_FALSE(m4a_length_matches(60.0 + 1.121, 60.0));
  EXPECT_TRUE(m4a_length_matches(0.0, 0.0));
}

// A recording cut off by a crash: a header declaring nothing, too little, or a longer take's size.
TEST(FinishMeetingAudio, FinishesACrashCutRecordingAtItsFullLength) {
  WorkerFixture f;
  const std::vector<int16_t> samples = speech(3, 3000);
  const std::string full = mono16_wav(samples);
  int n = 0;
  for (uint32_t declared : {0u, 32000u, 32000u * 10}) {
    std::string bytes = full.substr(0, 40);
    append_le<uint32_t>(bytes, declared);
    bytes += full.substr(44);
    const fs::path dir = f.meeting(meeting_id(++n), bytes, "recording");
    f.sweep();
    EXPECT_EQ(f.files_in(dir), kFinished) << declared;
    EXPECT_NEAR(probe_seconds(dir / "audio.m4a"), 3.0, 0.03) << declared;
  }
}

// The real file system with a hook before the chosen operations.
class HookedFileSystem final : public platform::FileSystem {
 public:
  explicit HookedFileSystem(platform::FileSystem& real) : real_(real) {}
  std::function<void(FileOp, const fs::path&)> before = [](FileOp, const fs::path&) {};

  Result<platform::FileHandle> open(const fs::path& p, platform::OpenMode m) override {
    before(FileOp::open, p);
    Result<platform::FileHandle> opened = real_.open(p, m);
    std::lock_guard lock(mutex_);
    if (opened && m == platform::OpenMode::read_only) read_only_[opened->fd] = p;
    return opened;
  }
  Result<void> write(platform::FileHandle f, std::string_view b) override {
    return real_.write(f, b);
  }
  Result<void> write_at(platform::FileHandle f, uint64_t o, std::string_view b) override {
    return real_.write_at(f, o, b);
  }
  Result<void> sync(platform::FileHandle f) override { return real_.sync(f); }
  // The hook hears the closing of files opened for reading only.
  Result<void> close(platform::FileHandle f) override {
    std::optional<fs::path> reading;
    {
      std::lock_guard lock(mutex_);
      if (auto found = read_only_.find(f.fd); found != read_only_.end()) {
        reading = found->second;
        read_only_.erase(found);
      }
    }
    Result<void> closed = real_.close(f);
    if (reading) before(FileOp::close, *reading);
    return closed;
  }
  Result<void> sync_folder(const fs::path& p) override { return real_.sync_folder(p); }
  Result<void> rename(const fs::path& a, const fs::path& b) override {
    before(FileOp::rename, a);
    return real_.rename(a, b);
  }
  Result<void> remove(const fs::path& p) override {
    before(FileOp::remove, p);
    return real_.remove(p);
  }
  Result<void> make_folder(const fs::path& p) override { return real_.make_folder(p); }
  Result<std::vector<std::string>> list_folder(const fs::path& p) override {
    before(FileOp::list_folder, p);
    return real_.list_folder(p);
  }
  Result<platform::FileStatus> status(const fs::path& p) override {
    before(FileOp::status, p);
    return real_.status(p);
  }
  Result<std::string> read_file(const fs::path& p) override { return real_.read_file(p); }
  Result<size_t> read_at(platform::FileHandle f, uint64_t o, std::span<char> b) override {
    return real_.read_at(f, o, b);
  }

 private:
  platform::FileSystem& real_;
  std::mutex mutex_;
  std::map<int, fs::path> read_only_;
};

// A deletion of the meeting's audio either comes before the worker's rename (which then fails,
// and nothing is left), or waits for the rename and the WAV's removal (and then removes the M4A).
// A WAV removed behind the store's back between the two is noticed.
TEST(FinishMeetingAudio, LeavesNoAudioWhenADeletionRacesIt) {
  enum class Order { before_rename, during_rename, wav_gone_meanwhile };
  struct Case {
    Order order;
    std::string_view kept;  // the log line's error, empty when the worker succeeded
  };
  const Case cases[] = {
      {Order::before_rename, "No such file or directory"},
      {Order::during_rename, ""},
      {Order::wav_gone_meanwhile, "the audio was deleted meanwhile"},
  };
  for (const Case& c : cases) {
    WorkerFixture f;
    HookedFileSystem hooked(platform::posix_file_system());
    auto store = f.make_store(&hooked);
    MeetingAudioWorker worker;
    worker.attach(*store);
    const fs::path dir = f.meeting(meeting_id(1), mono16_wav(speech(1, 3000)));
    std::thread deleter;
    Result<void> deleted = make_error("not asked");
    bool fired = false;
    hooked.before = [&](FileOp op, const fs::path& path) {
      if (fired) return;
      // After the read-back, before the rename.
      if (c.order == Order::before_rename && op == FileOp::close &&
          path.filename() == "audio.part.m4a") {
        fired = true;
        deleted = store->delete_meeting_audio(dir);
      } else if (c.order == Order::during_rename && op == FileOp::rename) {
        fired = true;
        deleter = std::thread([&] { deleted = store->delete_meeting_audio(dir); });
      } else if (c.order == Order::wav_gone_meanwhile && op == FileOp::remove &&
                 path.filename() == "audio.wav") {
        fired = true;
        fs::remove(path);
        deleted = {};
      }
    };
    worker.finish_meeting_audio(&f.shell, kUserId);
    if (deleter.joinable()) deleter.join();
    EXPECT_TRUE(fired);
    EXPECT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(f.files_in(dir), std::set<std::string>{"meeting.json"});
    if (c.kept.empty()) {
      EXPECT_TRUE(f.kept_lines().empty());
      EXPECT_EQ(f.updated_events().size(), 1u);
    } else {
      EXPECT_EQ(f.kept_lines(),
                std::vector<std::string>{"[Meetings] Kept the WAV for " + meeting_id(1) + ": " +
                                         std::string(c.kept)});
    }
  }
}

// A full disk while the levelled WAV or the M4A is written: the WAV stays as it was, nothing else.
TEST(FinishMeetingAudio, KeepsTheWavWhenTheDiskIsFull) {
  struct Case {
    FileOp kind;
    uint64_t nth;
    std::string_view error;
  };
  const Case cases[] = {
      {FileOp::write, 1, "Couldn't write the WAV: No space left on device"},  // its header
      {FileOp::write, 20, "Couldn't write the WAV: No space left on device"},
      {FileOp::write_at, 1, "Couldn't write the WAV: No space left on device"},  // final header
      {FileOp::write_at, 3, "AAC writer: "},
      {FileOp::sync, 2, "AAC writer: finish: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::file_op_name(c.kind)) + " #" + std::to_string(c.nth));
    WorkerFixture f;
    const std::string wav = mono16_wav(speech(12, 3000));
    const fs::path dir = f.meeting(meeting_id(1), wav);
    f.faulty->fail_nth({c.kind}, c.nth, ENOSPC);
    f.sweep();
    EXPECT_TRUE(f.faulty->fault_fired());
    EXPECT_EQ(f.files_in(dir), kKept);
    EXPECT_EQ(read_file(dir / "audio.wav").value_or(""), wav);
    const std::vector<std::string> kept = f.kept_lines();
    ASSERT_EQ(kept.size(), 1u);
    const std::string prefix = "[Meetings] Kept the WAV for " + meeting_id(1) + ": ";
    EXPECT_EQ(kept[0].substr(0, prefix.size() + c.error.size()), prefix + std::string(c.error));
    EXPECT_NE(kept[0].find("No space left on device"), std::string::npos) << kept[0];
  }
}

TEST(QueueMeetingAudio, RunsOneMoreSweepForTheLastRequestOnly) {
  WorkerFixture f;
  HookedFileSystem hooked(platform::posix_file_system());
  auto store = f.make_store(&hooked);
  MeetingAudioWorker worker;
  worker.attach(*store);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> swept;
  std::set<std::string> thread_names;
  bool release = false;
  hooked.before = [&](FileOp op, const fs::path& path) {
    if (op != FileOp::list_folder) return;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(mutex);
    swept.push_back(path.filename().string());
    thread_names.insert(name);
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  worker.queue_meeting_audio(&f.shell, "account-a");
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !swept.empty(); });
  }
  worker.queue_meeting_audio(&f.shell, "account-b");
  worker.queue_meeting_audio(&f.shell, "account-c");
  worker.queue_meeting_audio(&f.shell, "account-d");
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  worker.wait_until_idle();
  EXPECT_EQ(swept, (std::vector<std::string>{"account-a", "account-d"}));
  EXPECT_EQ(thread_names, std::set<std::string>{"meeting-audio"});
}

TEST(QueueMeetingAudio, DropsTheRequestWhenNoThreadStarts) {
  WorkerFixture f;
  HookedFileSystem hooked(platform::posix_file_system());
  auto store = f.make_store(&hooked);
  std::atomic<int> starts{0};
  MeetingAudioWorker worker([&](std::function<void()> body) {
    if (starts++ == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  worker.attach(*store);
  std::mutex mutex;
  std::vector<std::string> swept;
  hooked.before = [&](FileOp op, const fs::path& path) {
    std::lock_guard lock(mutex);
    if (op == FileOp::list_folder) swept.push_back(path.filename().string());
  };
  worker.queue_meeting_audio(&f.shell, "account-a");
  worker.wait_until_idle();  // returns: nothing runs
  worker.queue_meeting_audio(&f.shell, "account-b");
  worker.wait_until_idle();
  EXPECT_EQ(starts.load(), 2);
  std::lock_guard lock(mutex);
  EXPECT_EQ(swept, std::vector<std::string>{"account-b"});
}

}  // namespace
}  // namespace sondrel::meeting_audio
