#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "import/import_audio.hpp"
#include "import/import_job.hpp"

namespace sondrel::import {

inline constexpr std::string_view kUploadCopyName = "upload.flac";
inline constexpr Clock::Duration kCloudStopCheck = std::chrono::milliseconds(500);
// "Couldn't prepare the audio: {}"
std::string prepare_audio_failure_text(std::string_view reason);

// Decodes the recording into "audio.wav", then sends `direct_upload` (the imported file itself)
// or, without it, the FLAC copy "upload.flac" to the cloud transcription, asking every 500 ms
// whether the import must stop, and stores the transcript's speakers and turns. The copy is
// deleted whatever the outcome; an imported file never is. Every end goes through finish_import.
Task<void> run_cloud_import(ImportJob job, ImportAudio audio, ImportWav wav,
                            std::optional<std::filesystem::path> direct_upload);

}  // namespace sondrel::import
