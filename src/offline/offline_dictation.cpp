#include "offline/offline_dictation.hpp"

#include <optional>
#include <stop_token>

#include "base/async/with_timeout.hpp"
#include "base/log.hpp"
#include "offline/engine.hpp"
#include "offline/local_cleanup.hpp"
#include "offline/local_context.hpp"
#include "offline/local_transcription.hpp"

namespace sondrel::offline {
namespace {

struct Session {
  OfflineDictationApp app;
  PcmChannel::Receiver receiver;
  uint64_t session_id = 0;
  uint64_t epoch_at_spawn = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

std::string join_texts(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

Task<void> offline_dictation_session(Session s) {
  Engine& engine = s.app.engine;
  DictationLink& dictation = *s.app.dictation;
  const uint64_t sid = s.session_id;
  auto epoch_moved = [&] { return dictation.reset_epoch() != s.epoch_at_spawn; };
  // What an in-process recognition watches: a press after this dictation's own stops it.
  auto watch = [&s] {
    return ResetEpochWatch{.epoch = s.epoch_at_spawn,
                           .current = [link = s.app.dictation] { return link->reset_epoch(); }};
  };

  Result<Pipeline> pipeline = engine.selected_pipeline();
  if (!pipeline) {
    engine.emit_offline_notice(s.app.shell, pipeline.error().message);
    dictation.raise_finalized_session(sid);
    co_return;
  }
  LocalContext context = load_local_context(engine, s.app.shell);
  const std::string hints = build_recognition_hints(context);
  const DictationLink::Flags flags = dictation.session_flags(sid);
  const bool single_pass =
      pipeline->kind == SpeechKind::kDirect && !flags.command && !flags.translate;
  const uint64_t limit = pipeline->max_seconds * static_cast<uint64_t>(s.sample_rate) * s.channels;

  PcmSamples samples;
  size_t chunk_start = 0;
  std::vector<std::string> chunk_texts;
  bool limit_reached = false;
  bool chunking_off = false;

  while (std::optional<PcmSamples> block = co_await s.receiver.receive()) {
    if (epoch_moved()) break;
    if (limit_reached) continue;
    if (append_capped_samples(samples, *block, limit, s.channels)) {
      limit_reached = true;
      if (dictation.current_session_id() == sid) {
        engine.emit_offline_notice(s.app.shell, "Vantor stops listening after " +
                                                    format_listening_limit(pipeline->max_seconds) +
                                                    ". Release to paste what you said.");
      }
    }
    if (pipeline->kind != SpeechKind::kChunked || chunking_off) continue;
    if (!is_pause_cut(samples, chunk_start, s.sample_rate, s.channels)) continue;
    const size_t chunk_end = samples.size();
    auto recognise = [&](std::stop_token stop) {
      return transcribe_session_chunk(engine, samples, chunk_start, chunk_end, s.sample_rate,
                                      s.channels, hints, watch(), stop);
    };
    Result<Result<std::string>> chunk =
        co_await with_timeout(engine.clock(), std::move(recognise), kChunkDeadline);
    if (chunk && *chunk) {
      chunk_texts.push_back(std::move(**chunk));
      chunk_start = chunk_end;
    } else {
      log_info("Vantor", "A chunk was not recognised; the whole recording goes at release.");
      chunking_off = true;
      chunk_texts.clear();
      chunk_start = 0;
    }
  }

  Result<std::string> result = std::string();
  if (samples.empty()) {
    // Nothing was said: an empty success.
  } else if (!engine.offline_is_ready() || epoch_moved()) {
    result = make_error(kOfflineDictationCancelled, ErrorCode::cancelled);
  } else if (single_pass) {
    Result<std::string> wav = encode_wav_pcm16(samples, s.sample_rate, s.channels);
    Result<nlohmann::json> body =
        wav ? build_direct_request(*wav, context) : Result<nlohmann::json>(make_error(wav.error()));
    if (!body) {
      result = make_error(body.error());
    } else {
      result = co_await request_local_transcription(engine, std::move(*body));
    }
  } else {
    if (chunk_start < samples.size()) {
      Result<std::string> rest = co_await transcribe_session_chunk(
          engine, samples, chunk_start, samples.size(), s.sample_rate, s.channels, hints, watch());
      if (rest) {
        chunk_texts.push_back(std::move(*rest));
      } else {
        result = make_error(rest.error());
      }
    }
    if (result) result = join_texts(chunk_texts);
  }

  const bool newest = dictation.current_session_id() == sid;
  if (!epoch_moved() && newest) {
    if (!result) {
      engine.emit_offline_notice(s.app.shell, result.error().message);
    } else {
      if (single_pass) engine.direct_cleaned_session.exchange(sid);
      dictation.push_transcript_segment(sid, std::move(*result));
    }
  } else if (newest && engine.ended_dictation().session_id == sid) {
    // An engine stop moves the epoch before the session sees it; the user still learns why
    // nothing comes. A new press makes another session the newest, so it stays silent.
    engine.emit_offline_notice(s.app.shell, std::string(kOfflineDictationCancelled));
  }
  dictation.raise_finalized_session(sid);
}

}  // namespace

bool append_capped_samples(PcmSamples& samples, std::span<const int16_t> block, uint64_t limit,
                           uint16_t channels) {
  const uint64_t held = samples.size();
  const uint64_t room = limit > held ? limit - held : 0;
  if (block.size() > room) {
    const uint64_t frame = channels == 0 ? 1 : channels;
    const uint64_t take = room - room % frame;
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(take));
    return true;
  }
  samples.insert(samples.end(), block.begin(), block.end());
  return samples.size() >= limit;
}

std::string format_listening_limit(uint64_t seconds) {
  if (seconds == 60) return "1 minute";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds) + " seconds";
}

bool is_pause_cut(std::span<const int16_t> samples, size_t chunk_start, uint32_t sample_rate,
                  uint16_t channels) {
  const uint64_t per_second = static_cast<uint64_t>(sample_rate) * channels;
  if (per_second == 0 || samples.size() < chunk_start ||
      samples.size() - chunk_start < kChunkMinimumSeconds * per_second) {
    return false;
  }
  const size_t window = static_cast<size_t>(per_second / 2);
  if (window == 0) return false;
  uint64_t sum = 0;
  for (int16_t v : samples.last(window)) sum += static_cast<uint64_t>(v < 0 ? -int32_t{v} : v);
  return sum / window <= kQuietMeanLimit;
}

bool local_meeting_ai_ready(Engine& engine) {
  std::optional<std::string> user = engine.host().current_account_user_id();
  Engine::Locked state = engine.lock_state();
  if (!user || state->owner != user || state->phase != phase::kReady || !state->pack) return false;
  Result<Pipeline> pipeline = engine.catalog().find_pipeline(*state->pack);
  return pipeline && (pipeline->cleanup || pipeline->kind == SpeechKind::kDirect);
}

PcmChannel::Sender spawn_offline_dictation(OfflineDictationApp app, uint32_t sample_rate,
                                           uint16_t channels, uint64_t session_id) {
  auto [sender, receiver] = PcmChannel::make();
  Session session{.app = app,
                  .receiver = std::move(receiver),
                  .session_id = session_id,
                  .epoch_at_spawn = app.dictation->reset_epoch(),
                  .sample_rate = sample_rate,
                  .channels = channels};
  app.engine.runtime().spawn(offline_dictation_session(std::move(session)));
  return std::move(sender);
}

}  // namespace sondrel::offline
