#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "meeting_audio/sample_source.hpp"
#include "platform/file_system.hpp"

// AAC in an MPEG-4 file, with FFmpeg's own AAC encoder and MP4 muxer writing through
// platform::FileSystem.
namespace sondrel::meeting_audio {

inline constexpr int kAacBitRate = 96000;

// Drains `source` (mono, `sample_rate` samples per second) into one AAC track at 96 kbit/s in the
// MPEG-4 file `path`, whatever its extension. The samples go in blocks of 100 ms through one
// reused buffer. Fails with "AAC writer: {step}: {error}"; a partly written file stays.
Result<void> write_aac_m4a(platform::FileSystem& files, const std::filesystem::path& path,
                           uint32_t sample_rate, SampleSource& source);

// The length in seconds of the MPEG-4 file's audio track as its header states it (the track's
// duration × its time base, the encoder delay trimmed by the edit list); none when the file does
// not open as MPEG-4 audio or states no duration.
std::optional<double> m4a_seconds(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace sondrel::meeting_audio
