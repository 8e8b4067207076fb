#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

// What goes to the cloud: the content type an audio file is uploaded under, and the compact FLAC
// copy of a meeting's "audio.wav".
namespace sondrel::import {

inline constexpr uint32_t kFlacRate = 16'000;
inline constexpr uint32_t kFlacBlockSize = 4096;

// From the extension, ASCII case ignored: "audio/flac", "audio/mp4" (m4a), "audio/mpeg" (mp3),
// "audio/aac", else "audio/wav".
std::string upload_content_type(const std::filesystem::path& path);

// Encodes every sample the WAV header declares (read as signed 16-bit; unreadable ones are
// dropped) as one mono 16-bit 16 kHz FLAC stream in fixed 4096-sample frames, then writes it to
// `flac_path` in one write. Nothing is written before the whole stream is encoded, so a failure
// leaves an earlier file there as it was. The error is the reader's, the encoder's or the file
// system's text. Blocks.
Result<void> convert_wav_to_flac(const std::filesystem::path& wav_path,
                                 const std::filesystem::path& flac_path);

}  // namespace sondrel::import
