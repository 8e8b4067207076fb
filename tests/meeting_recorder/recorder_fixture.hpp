#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/faulty_file_system.hpp"
#include "shell/fake/fake_shell.hpp"

// The recorder on the in-memory platform: a fake microphone and speaker, a manual clock, files in
// a private folder behind the fault layer, and an in-memory shell hearing the events.
namespace sondrel::meeting_recorder::testing {

namespace fs = std::filesystem;

// The neighbours as a test scripts them; every call is counted.
class TestRecorderHooks : public RecorderHooks {
 public:
  std::optional<std::string> current_account_user_id() override {
    std::lock_guard lock(mutex);
    return user_id;
  }
  bool dictation_mic_active() override { return dictating.load(); }
  bool offline_is_ready() override { return offline_ready.load(); }
  LocalActivityGuard acquire_local_activity(shell::Shell*) override {
    ++guards;
    return std::make_shared<int>(0);
  }
  bool import_in_progress() override { return importing.load(); }
  void open_recorder_window(shell::Shell*) override { ++windows_opened; }
  void close_recorder_window(shell::Shell*) override { ++windows_closed; }
  std::unique_ptr<ScreenHintsHandle> start_screen_hints(shell::Shell*, const std::string&,
                                                        std::shared_ptr<LevelHistory>,
                                                        std::shared_ptr<NameSightings>) override {
    ++watchers_started;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex);
    watcher_flags.push_back(stop);
    return std::make_unique<ScreenHintsHandle>(stop, std::nullopt);
  }
  void run_live_transcript(LiveTranscriptStart start) override {
    std::lock_guard lock(mutex);
    live_tasks.push_back(std::move(start));
  }

  std::mutex mutex;
  std::optional<std::string> user_id = "user-1";
  std::atomic<bool> dictating{false};
  std::atomic<bool> offline_ready{true};
  std::atomic<bool> importing{false};
  std::atomic<int> guards{0};
  std::atomic<int> windows_opened{0};
  std::atomic<int> windows_closed{0};
  std::atomic<int> watchers_started{0};
  std::vector<std::shared_ptr<std::atomic<bool>>> watcher_flags;
  std::vector<LiveTranscriptStart> live_tasks;
};

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-recorder-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

inline constexpr platform::StreamConfig kPlainConfig{
    .channels = 1, .sample_rate = 16000, .sample_format = platform::SampleFormat::kI16};

struct RecorderFixture {
  TempFolder folder;
  ManualClock clock;
  platform::fake::FaultyFileSystem files{folder.path};
  platform::fake::FakeAudioHost host;
  std::shared_ptr<platform::fake::FakeAudioDevice> mic = host.add_input("Desk mic", kPlainConfig);
  std::shared_ptr<platform::fake::FakeAudioDevice> speaker =
      host.add_default_output("Speakers", kPlainConfig);
  LiveMeetingSlot slot;
  TestRecorderHooks hooks;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};

  RecorderServices services() {
    return {.audio_host = &host, .files = &files, .clock = &clock, .slot = &slot, .hooks = &hooks};
  }
  fs::path wav_path() const { return folder.path / "audio.wav"; }
  std::string wav_bytes() const {
    Result<std::string> bytes = read_file(wav_path());
    return bytes ? *bytes : std::string();
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> payloads;
    for (const auto& e : shell.emitted(kRecorderStatusEvent)) payloads.push_back(e.payload);
    return payloads;
  }
};

inline uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

inline std::vector<int16_t> samples_of(const std::string& wav, size_t from = 44) {
  std::vector<int16_t> out;
  for (size_t i = from; i + 1 < wav.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) |
                                       (static_cast<uint8_t>(wav[i + 1]) << 8)));
  }
  return out;
}

}  // namespace sondrel::meeting_recorder::testing
