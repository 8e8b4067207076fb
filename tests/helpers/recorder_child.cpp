// A recording on the in-memory platform, for the kill test: records the known signal from a fake
// microphone into the "audio.wav" named by its one argument, in real time, and prints "ready" and
// then one "tick" line per 100 ms until it is killed.
//
//   sondrel-recorder-child <path of audio.wav>

#include <cstdio>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "helpers/recorder_signal.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/file_system.hpp"
#include "shell/fake/fake_shell.hpp"

namespace {

using namespace sondrel;
using namespace sondrel::meeting_recorder;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sondrel-recorder-child <audio.wav>\n");
    return 2;
  }
  platform::fake::FakeAudioHost host;
  auto mic = host.add_input(
      "Signal",
      {.channels = 1, .sample_rate = 16000, .sample_format = platform::SampleFormat::kI16});
  RealClock clock;
  LiveMeetingSlot slot;
  AbsentRecorderNeighbours hooks;
  shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  uint64_t fed = 0;
  // One frame ahead of the recorder: each tick's status brings the next frame.
  auto feed = [&] {
    std::vector<int16_t> block(kFrameSamples);
    for (int16_t& s : block) s = testing::recorder_signal_sample(fed++);
    mic->feed(std::span<const int16_t>(block));
  };
  shell.listen(kRecorderStatusEvent, [&](const std::string&) {
    feed();
    std::printf("tick\n");
    std::fflush(stdout);
  });
  auto [chunks, chunk_receiver] = make_channel<Chunk>();
  chunk_receiver.reset();
  auto [reply_sender, reply_receiver] = make_channel<StartReply>();
  std::thread recorder(run_meeting_recorder,
                       RecorderServices{.audio_host = &host,
                                        .files = &platform::posix_file_system(),
                                        .clock = &clock,
                                        .slot = &slot,
                                        .hooks = &hooks},
                       RecorderInputs{.app = &shell,
                                      .meeting_id = "kill-test",
                                      .wav_path = argv[1],
                                      .stop_flag = std::make_shared<std::atomic<bool>>(false),
                                      .pause_flag = std::make_shared<std::atomic<bool>>(false),
                                      .level_history = std::make_shared<LevelHistory>(),
                                      .microphone = true,
                                      .system_audio = false,
                                      .chunks = std::move(chunks),
                                      .start_reply = std::move(reply_sender)});
  std::optional<StartReply> reply = reply_receiver.receive();
  if (!reply || !reply->ready) {
    std::fprintf(stderr, "the recorder did not start: %s\n", reply ? reply->message.c_str() : "");
    recorder.join();
    return 1;
  }
  feed();
  std::printf("ready\n");
  std::fflush(stdout);
  recorder.join();  // until the kill
  return 0;
}
