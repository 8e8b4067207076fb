#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "base/files.hpp"
#include "meeting_audio/aac_writer.hpp"
#include "meeting_audio/audio_helpers.hpp"
#include "meeting_audio/audio_worker.hpp"
#include "meetings/store_fixture.hpp"
#include "support/subprocess.hpp"

// The worker killed with SIGKILL at seeded random points: whatever the moment, "audio.wav" is
// intact or a verified "audio.m4a" stands, and the next sweep ends with "audio.m4a" alone.
namespace sondrel::meeting_audio {
namespace {

using namespace testing;
using meetings::testing::kUserId;
using meetings::testing::meeting_id;
using meetings::testing::small_meeting;
using meetings::testing::StoreFixture;

// Runs one sweep in a child process of its own; the child never returns.
pid_t start_sweep(StoreFixture& f) {
  const pid_t child = ::fork();
  if (child == 0) {
    MeetingAudioWorker worker;
    worker.attach(*f.store);
    worker.finish_meeting_audio(nullptr, kUserId);
    ::_exit(0);
  }
  return child;
}

TEST(MeetingAudioWorkerKill, NeverLosesTheRecording) {
  StoreFixture f;
  const std::string id = meeting_id(1);
  f.place(small_meeting(id));
  const fs::path dir = f.folder(id);
  std::vector<int16_t> samples = tone(16000 * 3, 16000, 440, 0.05);
  const std::string wav = mono16_wav(samples);

  // How long one whole sweep takes here, to spread the kills over it.
  write_bytes(dir / "audio.wav", wav);
  const auto began = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(start_sweep(f), &status, 0);
  const auto whole = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_TRUE(fs::exists(dir / "audio.m4a"));

  std::mt19937 random(43);
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  // Some kills come after the child has finished.
  std::uniform_int_distribution<int64_t> moment(0, whole_us * 5 / 4);
  int killed_with_wav = 0, killed_with_m4a = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(dir / "audio.m4a");
    write_bytes(dir / "audio.wav", wav);
    const pid_t child = start_sweep(f);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);

    const bool has_wav = fs::exists(dir / "audio.wav");
    const bool has_m4a = fs::exists(dir / "audio.m4a");
    ASSERT_TRUE(has_wav || has_m4a);
    if (has_wav) {
      EXPECT_EQ(read_file(dir / "audio.wav").value_or(""), wav);
      ++killed_with_wav;
    }
    if (has_m4a) {
      std::optional<double> seconds = m4a_seconds(platform::posix_file_system(), dir / "audio.m4a");
      ASSERT_TRUE(seconds);
      EXPECT_NEAR(*seconds, 3.0, 0.03);
      if (!has_wav) ++killed_with_m4a;
    }

    // The next run of the application finishes what is left, and sweeps up the temporaries.
    MeetingAudioWorker next;
    next.attach(*f.store);
    next.finish_meeting_audio(nullptr, kUserId);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"audio.m4a", "meeting.json"}));
  }
  // Some kills came before the M4A took over.
  EXPECT_GT(killed_with_wav, 0);
  std::printf("killed %d times with the WAV kept, %d after the M4A took over\n", killed_with_wav,
              killed_with_m4a);
}

// The recorder killed 6 s in has written its header last at 5 s: the M4A holds all it wrote.
TEST(MeetingAudioWorkerKill, FinishesAKilledRecordingAtItsFullLength) {
  using namespace std::chrono_literals;
  StoreFixture f;
  const std::string id = meeting_id(1);
  f.place(small_meeting(id));
  const fs::path wav = f.folder(id) / "audio.wav";
  sondrel::testing::Subprocess child =
      sondrel::testing::Subprocess::start({SONDREL_RECORDER_CHILD_EXE, wav.string()});
  ASSERT_EQ(child.read_stdout_line(60s), "ready\n") << child.stderr_text();
  for (int seen = 0; seen < 60; ++seen) ASSERT_EQ(child.read_stdout_line(10s), "tick\n") << seen;
  child.kill(SIGKILL);
  child.wait(10s);
  Result<std::string> bytes = read_file(wav);
  ASSERT_TRUE(bytes);
  const double recorded = double(bytes->size() - 44) / 32000;
  uint32_t declared = 0;
  std::memcpy(&declared, bytes->data() + 40, 4);
  ASSERT_LT(declared + 16000, bytes->size() - 44);  // stale by over half a second

  MeetingAudioWorker worker;
  worker.attach(*f.store);
  worker.finish_meeting_audio(nullptr, kUserId);
  ASSERT_TRUE(fs::exists(f.folder(id) / "audio.m4a"));
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_NEAR(probe_seconds(f.folder(id) / "audio.m4a"), recorded, 0.03);
}

}  // namespace
}  // namespace sondrel::meeting_audio
