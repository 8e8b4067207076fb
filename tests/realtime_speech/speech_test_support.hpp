#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "base/json_reader.hpp"
#include "dictation_timing/timing_table.hpp"
#include "realtime_speech/speech_context.hpp"
#include "support/subprocess.hpp"

namespace sondrel::realtime_speech::speech_testing {

// The dictation side of a realtime session: the recording flag, segments per session, the
// finalized-session mark and the stream-ready calls.
struct FakeDictation {
  std::atomic<bool> recording{true};
  std::atomic<uint64_t> finalized{0};
  mutable std::mutex mutex;
  std::map<uint64_t, std::vector<std::string>> segments;  // guarded by mutex
  std::vector<uint64_t> stream_ready;                     // guarded by mutex

  std::vector<std::string> segments_of(uint64_t id) const {
    std::lock_guard lock(mutex);
    auto it = segments.find(id);
    return it == segments.end() ? std::vector<std::string>{} : it->second;
  }

  DictationLink link() {
    return {
        .is_dictation_recording = [this] { return recording.load(); },
        .mark_stream_ready =
            [this](uint64_t id) {
              std::lock_guard lock(mutex);
              stream_ready.push_back(id);
            },
        .push_transcript_segment =
            [this](uint64_t id, std::string text) {
              std::lock_guard lock(mutex);
              segments[id].push_back(std::move(text));
            },
        .raise_finalized_session =
            [this](uint64_t id) {
              uint64_t seen = finalized.load();
              while (seen < id && !finalized.compare_exchange_weak(seen, id)) {
              }
            },
    };
  }
};

// A gate on a manual clock with a context around it, and a shell with a settings store for the
// sessions' events and settings. Declared so that the gate harness (whose runtime runs the
// session tasks) ends before the shell, the dictation and the timing table go.
struct SpeechHarness {
  FakeDictation dictation;
  std::unique_ptr<dictation_timing::TimingTable> timing;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  account_gate::gate_testing::GateHarness h;
  std::shared_ptr<SpeechContext> context;

  SpeechHarness() { timing = std::make_unique<dictation_timing::TimingTable>(h.clock); }
  // A connected session starts a background prewarm whose time-out sleeps on the manual clock;
  // it must end before the runtime does, or the clock would drop a sleeper of a dead runtime.
  ~SpeechHarness() {
    sondrel::testing::wait_until([this] { return h.gate->prewarm_generation() == 0; },
                                 std::chrono::seconds(20));
  }

  // Signs in to the api peer at `http_base` and points the speech service at `ws_base`.
  void connect_to(const std::string& http_base, const std::string& ws_base) {
    h.gate->update_account_gate(
        account_gate::gate_testing::native_config("user-1", "cap-1", http_base));
    context = std::make_shared<SpeechContext>(SpeechContext{
        .runtime = h.runtime,
        .clock = h.clock,
        .shell = shell,
        .gate = h.gate,
        .timing = *timing,
        .dictation = dictation.link(),
        .service_base = ws_base,
    });
  }

  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> found;
    for (const auto& e : shell.emitted(event)) found.push_back(e.payload);
    return found;
  }

  // The texts of every "dev-log" event so far.
  std::vector<std::string> dev_log() const {
    std::vector<std::string> texts;
    for (const std::string& payload : payloads("dev-log")) {
      Result<JsonDocument> parsed = JsonDocument::parse(payload);
      if (parsed && parsed->root().kind() == JsonKind::string) {
        texts.emplace_back(parsed->root().as_string());
      }
    }
    return texts;
  }
};

// 10 ms of a 440 Hz tone at 48 kHz, interleaved stereo.
inline std::vector<int16_t> tone_block(size_t block_index) {
  std::vector<int16_t> block;
  for (size_t i = 0; i < 480; ++i) {
    double t = static_cast<double>(block_index * 480 + i) / 48000.0;
    auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
    block.push_back(v);
    block.push_back(v);
  }
  return block;
}

}  // namespace sondrel::realtime_speech::speech_testing
