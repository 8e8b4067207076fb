#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "meetings/meeting_store.hpp"

// The loudness curve the meeting page draws beside its player: one level from 0 to 255 for every
// 100 ms of the stored recording, decoded afresh on every request.
namespace sondrel::meetings {

inline constexpr std::string_view kCouldntReadAudio = "Couldn't read the audio.";

// The running totals of one decode: the current bucket's sum of squares and sample count, and
// the levels of the buckets already full.
struct WaveformTotals {
  double sum = 0;
  uint64_t count = 0;
  std::vector<uint8_t> levels;

  // One sample into the current bucket of `bucket` samples; a full bucket becomes a level.
  void add(float sample, uint64_t bucket) {
    const double s = sample;
    sum += s * s;
    if (++count == bucket) {
      levels.push_back(waveform_level_of_mean_square(sum / static_cast<double>(bucket)));
      sum = 0;
      count = 0;
    }
  }
  static uint8_t waveform_level_of_mean_square(double mean_square);
};

// 0 to 255, linear in decibels from -54 dBFS (and below) to -6 dBFS (and above); the root mean
// square is floored at 1e-9 so that digital silence has a level.
uint8_t waveform_level(double rms);
// max(1, rate / 10) frames of `channels` channels (a stream that states none counts as one), so
// about 100 ms; the channels are not mixed down.
uint64_t waveform_bucket_size(int sample_rate, int channels);

// Adds every full bucket of the file's default audio track to `totals` and leaves the samples of
// the unfinished last one in its sum and count. The error's text is for `read_waveform` only.
Result<void> decode_waveform(const std::filesystem::path& path, WaveformTotals& totals);
// The file's levels, the last partial bucket over its own count; any failure is
// "Couldn't read the audio." and no levels at all.
Result<std::vector<uint8_t>> read_waveform(const std::filesystem::path& path);

// The command: the signed-in account's meeting folder and its stored recording ("meeting.json"
// is not read), decoded on the runtime's blocking pool.
Task<Result<std::vector<uint8_t>>> meeting_waveform(MeetingStore* store, Runtime* runtime,
                                                    std::optional<std::string> user_id,
                                                    std::string id);

}  // namespace sondrel::meetings
