#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "helpers/recorder_signal.hpp"
#include "recorder_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel::meeting_recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child records the known signal in real time and is killed with SIGKILL at a seeded tick: the
// header on disk covers whole 50-tick blocks, each sample it covers is the signal fed, and the
// file is never shorter than its header says.
TEST(RecorderKill, TheHeaderCoversWholeBlocksOfTheSignal) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> kill_tick(51, 100);
  for (int run = 0; run < 6; ++run) {
    testing::TempFolder folder;
    const fs::path wav = folder.path / "audio.wav";
    const int tick = kill_tick(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed at tick " + std::to_string(tick));
    sondrel::testing::Subprocess child =
        sondrel::testing::Subprocess::start({SONDREL_RECORDER_CHILD_EXE, wav.string()});
    // A loaded machine can take a while to start a sanitized child.
    ASSERT_EQ(child.read_stdout_line(60s), "ready\n") << child.stderr_text();
    for (int seen = 0; seen < tick; ++seen) {
      ASSERT_EQ(child.read_stdout_line(10s), "tick\n") << seen;
    }
    child.kill(SIGKILL);
    child.wait(10s);

    Result<std::string> bytes = read_file(wav);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 44u);
    EXPECT_EQ(bytes->substr(0, 4), "RIFF");
    const uint32_t declared = testing::u32_at(*bytes, 40);
    EXPECT_EQ(testing::u32_at(*bytes, 4), declared + 36);
    EXPECT_EQ(declared % (50 * 3200), 0u);
    EXPECT_GE(declared, static_cast<uint32_t>(tick / 50 * 50 * 3200));
    ASSERT_LE(declared, bytes->size() - 44);
    std::vector<int16_t> samples = testing::samples_of(bytes->substr(0, 44 + declared));
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i], sondrel::testing::recorder_signal_sample(i)) << i;
    }
  }
}

}  // namespace
}  // namespace sondrel::meeting_recorder
