#include "offline/local_transcription.hpp"

#include <bit>
#include <limits>

#include "base/async/one_shot.hpp"
#include "base/text.hpp"
#include "offline/engine.hpp"
#include "offline/local_chat.hpp"
#include "offline/local_servers.hpp"
#include "offline/model_downloads.hpp"

namespace sondrel::offline {
namespace {

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// KSDATAFORMAT_SUBTYPE_PCM, as it is laid out in the file.
constexpr unsigned char kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::string_view kAsrTextMarker = "<asr_text>";
constexpr std::string_view kImEnd = "<|im_end|>";

// Finish reason "stop" and a text content without a reasoning block: the parsed transcript.
Result<std::string> read_transcription_reply(const nlohmann::json& reply) {
  const nlohmann::json* choice = nullptr;
  if (auto choices = reply.find("choices"); choices != reply.end() && choices->is_array() &&
                                            !choices->empty() && (*choices)[0].is_object()) {
    choice = &(*choices)[0];
  }
  if (choice == nullptr) return make_error(kTranscriptionDidNotFinish, ErrorCode::failed);
  if (auto finish = choice->find("finish_reason"); finish == choice->end() || *finish != "stop") {
    return make_error(kTranscriptionDidNotFinish, ErrorCode::failed);
  }
  auto message = choice->find("message");
  if (message == choice->end() || !message->is_object()) {
    return make_error(kSpeechModelReturnedNoText, ErrorCode::failed);
  }
  auto content = message->find("content");
  if (content == message->end() || !content->is_string() ||
      content->get_ref<const std::string&>().find("<think>") != std::string::npos) {
    return make_error(kSpeechModelReturnedNoText, ErrorCode::failed);
  }
  return parse_asr_text(content->get_ref<const std::string&>());
}

// The in-process run on the blocking pool, counted in local_requests_in_flight while this waits
// for it. A caller that gives up stops the wait and the count; the run itself goes on until its
// abort check stops it, holding its own reference to the model.
Task<Result<std::string>> transcribe_with_whisper(Engine& engine, std::string wav,
                                                  std::string hints,
                                                  std::optional<ResetEpochWatch> reset_epoch,
                                                  std::stop_token abandon) {
  WhisperCancellation cancel{.engine_generation = &engine.engine_generation,
                             .generation = engine.engine_generation.load(),
                             .reset_epoch = std::move(reset_epoch),
                             .clock = &engine.clock()};
  std::shared_ptr<WhisperModel> model;
  {
    Engine::Locked state = engine.lock_state();
    model = state->whisper;
  }
  if (!model) co_return make_error(kWhisperNotLoaded, ErrorCode::unavailable);
  engine.local_requests_in_flight.fetch_add(1);
  LocalRequestGuard counted(engine.local_requests_in_flight);

  auto [done, result] = OneShot<Result<std::string>>::make();
  std::shared_ptr<Engine::RunCount> runs = engine.whisper_runs;
  runs->add();
  auto run = [runs, model = std::move(model), wav = std::move(wav), hints = std::move(hints),
              cancel = std::move(cancel), done = std::move(done)]() mutable {
    Result<std::string> text = make_error(kBackgroundTaskFailed);
    try {
      text = whisper_transcribe(model, wav, hints, std::move(cancel));
    } catch (...) {
    }
    model.reset();
    done.send(std::move(text));
    runs->done();
  };
  asio::post(engine.runtime().blocking_pool(), std::move(run));
  try {
    Result<Result<std::string>> received = co_await result.receive(abandon);
    if (!received) co_return make_error(kBackgroundTaskFailed);
    co_return std::move(*received);
  } catch (const boost::system::system_error&) {
    co_return make_error(kCancelled, ErrorCode::cancelled);
  }
}

}  // namespace

Result<std::string> encode_wav_pcm16(std::span<const int16_t> samples, uint32_t sample_rate,
                                     uint16_t channels) {
  if (sample_rate == 0 || channels == 0) {
    return make_error(kInvalidAudioFormat, ErrorCode::invalid_input);
  }
  const bool extensible = channels > 2;
  const uint32_t fmt_size = extensible ? 40 : 16;
  const uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 2;
  const uint64_t riff_size = 4 + (8 + fmt_size) + (8 + data_bytes);
  const uint64_t byte_rate = static_cast<uint64_t>(sample_rate) * channels * 2;
  if (riff_size > std::numeric_limits<uint32_t>::max() ||
      byte_rate > std::numeric_limits<uint32_t>::max()) {
    return make_error("The recording is too long for a WAV file.", ErrorCode::invalid_input);
  }
  std::string out;
  out.reserve(static_cast<size_t>(riff_size) + 8);
  out += "RIFF";
  put_u32(out, static_cast<uint32_t>(riff_size));
  out += "WAVEfmt ";
  put_u32(out, fmt_size);
  put_u16(out, extensible ? 0xFFFE : 1);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, static_cast<uint32_t>(byte_rate));
  put_u16(out, static_cast<uint16_t>(channels * 2));
  put_u16(out, 16);
  if (extensible) {
    put_u16(out, 22);  // the size of the extension that follows
    put_u16(out, 16);  // valid bits per sample
    const unsigned mask_bits = channels < 18 ? channels : 18;
    put_u32(out, (1u << mask_bits) - 1);
    out.append(reinterpret_cast<const char*>(kPcmSubFormat), sizeof kPcmSubFormat);
  }
  out += "data";
  put_u32(out, static_cast<uint32_t>(data_bytes));
  if constexpr (std::endian::native == std::endian::little) {
    // The samples are already the file's little-endian bytes; a recording is megabytes.
    out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  } else {
    for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
  }
  return out;
}

std::string parse_asr_text(std::string_view text) {
  if (size_t at = text.find(kAsrTextMarker); at != std::string_view::npos) {
    text.remove_prefix(at + kAsrTextMarker.size());
  }
  text = trim(text);
  while (text.ends_with(kImEnd)) text.remove_suffix(kImEnd.size());
  return std::string(trim(text));
}

Task<Result<std::string>> request_local_transcription(Engine& engine, nlohmann::json body,
                                                      std::stop_token abandon) {
  Result<LocalEndpoint> endpoint =
      local_server_for(engine, ServerRole::kSpeech, kChatCompletionsPath);
  if (!endpoint) co_return make_error(endpoint.error());
  // The endpoint carries the count; it goes down when this frame ends, however it ends.
  LocalEndpoint held = std::move(*endpoint);
  Result<nlohmann::json> reply = co_await post_chat_completion(engine, held, body, abandon);
  held.request.release();
  if (!reply) co_return make_error(reply.error());

  co_return read_transcription_reply(*reply);
}

Task<Result<std::string>> transcribe_local_chunk(Engine& engine, std::string wav, std::string hints,
                                                 std::optional<ResetEpochWatch> reset_epoch,
                                                 std::stop_token abandon) {
  Result<Pipeline> pipeline = engine.selected_pipeline();
  if (!pipeline) co_return make_error(pipeline.error());
  if (pipeline->kind == SpeechKind::kWhisper) {
    co_return co_await transcribe_with_whisper(engine, std::move(wav), std::move(hints),
                                               std::move(reset_epoch), std::move(abandon));
  }
  pipeline = engine.selected_pipeline();
  if (!pipeline) co_return make_error(pipeline.error());
  nlohmann::json body = pipeline->kind == SpeechKind::kDirect
                            ? build_audio_request(wav, std::string(kDirectPromptPrefix) + hints)
                            : build_system_audio_request(wav, hints);
  co_return co_await request_local_transcription(engine, std::move(body), abandon);
}

Task<Result<std::string>> transcribe_session_chunk(Engine& engine, std::span<const int16_t> samples,
                                                   size_t start, size_t end, uint32_t sample_rate,
                                                   uint16_t channels, std::string hints,
                                                   std::optional<ResetEpochWatch> reset_epoch,
                                                   std::stop_token abandon) {
  Result<std::string> wav =
      encode_wav_pcm16(samples.subspan(start, end - start), sample_rate, channels);
  if (!wav) co_return make_error(wav.error());
  co_return co_await transcribe_local_chunk(engine, std::move(*wav), std::move(hints),
                                            std::move(reset_epoch), abandon);
}

}  // namespace sondrel::offline
