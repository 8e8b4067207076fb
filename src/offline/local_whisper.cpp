#include "offline/local_whisper.hpp"

#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "audio/pcm_resampler.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "offline/engine.hpp"
#include "offline/local_servers.hpp"

namespace sondrel::offline {

WhisperModel::~WhisperModel() {
  if (context_ == nullptr) return;
  whisper_free(context_);
  // The weights go back to the allocator, which keeps a block it took from its own heap (as it
  // does for a model below its mmap threshold, which grows with every large block freed); an
  // unload is meant to give the memory back to the system.
  ::malloc_trim(0);
}

namespace {

constexpr std::string_view kLogTag = "Whisper";
constexpr uint32_t kWhisperRate = 16'000;
constexpr int16_t kSilenceBelow = 4;

// The library's log, line by line: the library writes a line in pieces sometimes, and its debug
// chatter (every token of every run) stays out. Error lines of a call this thread is making are
// also kept, as that call's description of what went wrong.
thread_local std::string t_pending_line;
thread_local std::string* t_error_capture = nullptr;

void route_library_log(ggml_log_level level, const char* text, void*) {
  static thread_local ggml_log_level line_level = GGML_LOG_LEVEL_INFO;
  if (level != GGML_LOG_LEVEL_CONT) line_level = level;
  t_pending_line += text == nullptr ? "" : text;
  for (size_t end = t_pending_line.find('\n'); end != std::string::npos;
       end = t_pending_line.find('\n')) {
    std::string line = t_pending_line.substr(0, end);
    t_pending_line.erase(0, end + 1);
    if (line.empty() || line_level == GGML_LOG_LEVEL_DEBUG) continue;
    if (line_level == GGML_LOG_LEVEL_ERROR) {
      if (t_error_capture != nullptr) *t_error_capture = line;
      log_failure(kLogTag, line);
    } else {
      log_info(kLogTag, line);
    }
  }
}

void route_library_log_once() {
  static std::once_flag routed;
  std::call_once(routed, [] { whisper_log_set(route_library_log, nullptr); });
}

// Keeps the last error line the library logs on this thread while it lives.
class LibraryErrorCapture {
 public:
  LibraryErrorCapture() : previous_(std::exchange(t_error_capture, &text_)) {}
  ~LibraryErrorCapture() { t_error_capture = previous_; }
  LibraryErrorCapture(const LibraryErrorCapture&) = delete;
  LibraryErrorCapture& operator=(const LibraryErrorCapture&) = delete;
  std::string text_or(std::string fallback) const { return text_.empty() ? fallback : text_; }

 private:
  std::string text_;
  std::string* previous_;
};

// whisper.cpp reads its file without checking how much each read got, and a file that ends
// before its first tensor loads as an empty model. So the records are walked here first: each
// must lie inside the file, at least one tensor must follow the vocabulary, and the last must end
// where the file does.
bool whisper_file_fits(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto end = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  uint64_t at = 0;
  auto read = [&](void* out, uint64_t size) {
    if (size > end - at) return false;
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    at += size;
    return static_cast<bool>(in);
  };
  auto skip = [&](uint64_t size) {
    if (size > end - at) return false;
    at += size;
    // A short skip (a word of the vocabulary) stays in the stream's buffer; a seek would drop it.
    if (size < (uint64_t{1} << 16)) {
      in.ignore(static_cast<std::streamsize>(size));
    } else {
      in.seekg(static_cast<std::streamoff>(at));
    }
    return static_cast<bool>(in);
  };
  uint32_t magic = 0;
  int32_t header[11] = {};
  if (!read(&magic, 4) || magic != 0x67676d6c || !read(header, sizeof header)) return false;
  int32_t filter_dims[2] = {};
  if (!read(filter_dims, sizeof filter_dims) || filter_dims[0] < 0 || filter_dims[1] < 0 ||
      !skip(uint64_t{4} * static_cast<uint64_t>(filter_dims[0]) *
            static_cast<uint64_t>(filter_dims[1]))) {
    return false;
  }
  int32_t words = 0;
  if (!read(&words, 4) || words < 0) return false;
  for (int32_t i = 0; i < words; ++i) {
    uint32_t length = 0;
    if (!read(&length, 4) || !skip(length)) return false;
  }
  size_t tensors = 0;
  while (at < end) {
    int32_t record[3] = {};  // dimensions, name length, element type
    if (!read(record, sizeof record) || record[0] < 1 || record[0] > 4 || record[1] < 0) {
      return false;
    }
    uint64_t elements = 1;
    for (int32_t d = 0; d < record[0]; ++d) {
      int32_t extent = 0;
      if (!read(&extent, 4) || extent < 0) return false;
      elements *= static_cast<uint64_t>(extent);
      // No element type packs more than 16 elements into a byte, so more cannot fit the file
      // (and the product never overflows).
      if (elements > end * 16) return false;
    }
    if (record[2] < 0 || record[2] >= GGML_TYPE_COUNT) return false;
    const auto type = static_cast<ggml_type>(record[2]);
    const uint64_t block = ggml_blck_size(type);
    if (block == 0 || ggml_type_size(type) == 0) return false;
    const uint64_t bytes = elements / block * ggml_type_size(type);
    if (!skip(static_cast<uint64_t>(record[1])) || !skip(bytes)) return false;
    ++tensors;
  }
  return tensors > 0 && at == end;
}

}  // namespace

std::vector<float> pcm16_to_f32(std::span<const int16_t> samples) {
  std::vector<float> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

WhisperHints read_whisper_hints(std::string_view hints) {
  WhisperHints out;
  const nlohmann::json parsed = nlohmann::json::parse(hints, nullptr, false);
  if (!parsed.is_object()) return out;
  if (auto language = parsed.find("languageHint");
      language != parsed.end() && language->is_string()) {
    const std::string& code = language->get_ref<const std::string&>();
    if (code.find('\0') == std::string::npos && whisper_lang_id(code.c_str()) >= 0) {
      out.language = code;
    }
  }
  if (auto phrases = parsed.find("spellingsAndPhrases");
      phrases != parsed.end() && phrases->is_array()) {
    std::string joined;
    bool first = true;
    for (const nlohmann::json& phrase : *phrases) {
      if (!phrase.is_string()) continue;
      if (!first) joined += ", ";
      joined += phrase.get_ref<const std::string&>();
      first = false;
    }
    if (!joined.empty()) out.initial_prompt = std::move(joined);
  }
  return out;
}

std::string join_whisper_segments(const std::vector<std::string>& segments) {
  std::string joined;
  for (const std::string& segment : segments) joined += utf8_lossy(segment);
  return std::string(trim(joined));
}

bool whisper_should_abort(const WhisperCancellation& cancel) {
  if (cancel.engine_generation->load(std::memory_order_acquire) != cancel.generation) return true;
  if (cancel.reset_epoch && cancel.reset_epoch->current() != cancel.reset_epoch->epoch) {
    return true;
  }
  return cancel.clock->steady_now() - cancel.started > kWhisperTimeLimit;
}

Result<std::shared_ptr<WhisperModel>> load_whisper_model(const std::filesystem::path& path) {
  route_library_log_once();
  if (!whisper_file_fits(path)) {
    log_failure(kLogTag, "The model file is not a complete whisper.cpp model: " + path.string());
    return make_error(kWhisperContextFailed, ErrorCode::failed);
  }
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  if (context == nullptr) return make_error(kWhisperContextFailed, ErrorCode::failed);
  return std::make_shared<WhisperModel>(context);
}

Result<std::string> whisper_transcribe(const std::shared_ptr<WhisperModel>& model,
                                       std::string_view wav, std::string_view hints,
                                       WhisperCancellation cancel) {
  auto current = [&cancel] {
    return cancel.engine_generation->load(std::memory_order_acquire) == cancel.generation;
  };
  if (!current()) return make_error(kCancelled, ErrorCode::cancelled);

  Result<WavPcm16> pcm = read_wav_pcm16(wav);
  if (!pcm) return make_error(pcm.error());
  const std::vector<int16_t> mono =
      audio::resample_pcm16(pcm->samples, pcm->sample_rate, pcm->channels, kWhisperRate);
  const bool audible = std::any_of(mono.begin(), mono.end(), [](int16_t s) {
    return s >= kSilenceBelow || s <= -kSilenceBelow;
  });
  if (!audible) return std::string();
  const std::vector<float> samples = pcm16_to_f32(mono);

  const WhisperHints read = read_whisper_hints(hints);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = read.language ? read.language->c_str() : nullptr;
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_nst = true;
  params.initial_prompt = read.initial_prompt ? read.initial_prompt->c_str() : nullptr;
  params.abort_callback = [](void* data) {
    return whisper_should_abort(*static_cast<const WhisperCancellation*>(data));
  };
  params.abort_callback_user_data = &cancel;
  cancel.started = cancel.clock->steady_now();

  whisper_context* context = model->context();
  std::vector<std::string> segments;
  {
    LibraryErrorCapture library_error;
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(
        context == nullptr ? nullptr : whisper_init_state(context), &whisper_free_state);
    if (!state) return make_error(library_error.text_or(std::string(kWhisperStateFailed)));
    const int status = whisper_full_with_state(context, state.get(), params, samples.data(),
                                               static_cast<int>(samples.size()));
    if (status != 0) {
      return make_error(std::string(kWhisperRunFailedPrefix) +
                            library_error.text_or("error " + std::to_string(status)),
                        ErrorCode::failed);
    }
    const int count = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < count; ++i) {
      const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
      segments.emplace_back(text == nullptr ? "" : text);
    }
  }

  if (!current()) return make_error(kCancelled, ErrorCode::cancelled);
  const bool pressed =
      cancel.reset_epoch && cancel.reset_epoch->current() != cancel.reset_epoch->epoch;
  if (pressed || cancel.clock->steady_now() - cancel.started > kWhisperTimeLimit) {
    return make_error(kWhisperCancelledOrTimedOut, ErrorCode::cancelled);
  }
  return join_whisper_segments(segments);
}

}  // namespace sondrel::offline
