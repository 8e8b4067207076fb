#pragma once

#include "base/runtime.hpp"
#include "import/import_audio.hpp"
#include "import/import_job.hpp"

namespace sondrel::import {

inline constexpr std::string_view kCouldntSaveAudio = "Couldn't save the audio on this computer.";
inline constexpr int kTranscriptionAttempts = 2;

// Decodes the recording piece by piece into "audio.wav", transcribes each piece on the local
// engine (giving way to a dictation before every piece and attempt) and appends one turn per
// piece, so that the transcript grows while it runs. Every end goes through finish_import.
Task<void> run_local_import(ImportJob job, ImportAudio audio, ImportWav wav);

}  // namespace sondrel::import
