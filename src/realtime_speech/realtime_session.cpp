#include "realtime_speech/realtime_session.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "account_gate/speech_tokens.hpp"
#include "audio/pcm_resampler.hpp"
#include "base/exception_error.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/websocket_client.hpp"
#include "bridge/payloads.hpp"
#include "realtime_speech/realtime_protocol.hpp"

namespace sondrel::realtime_speech {
namespace {

constexpr std::string_view kTag = "ElevenLabs";

// The line tables name where each text goes: standard output, standard error, the "dev-log"
// event, or a pair of them. Texts are given without the "[ElevenLabs] " that both carry.
void out(std::string_view text) { log_info(kTag, text); }
void err(std::string_view text) { log_failure(kTag, text); }
void event(const SpeechContext& context, std::string_view text) {
  emit_dev_log_event(context, "[ElevenLabs] " + std::string(text));
}
void out_event(const SpeechContext& context, std::string_view text) {
  out(text);
  event(context, text);
}
void err_event(const SpeechContext& context, std::string_view text) {
  err(text);
  event(context, text);
}

uint64_t whole_ms(Clock::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// One session's working values, shared by its two tasks.
struct Session {
  std::shared_ptr<const SpeechContext> context;
  uint64_t id = 0;
  std::shared_ptr<SessionFlags> flags = std::make_shared<SessionFlags>();
  std::shared_ptr<PartialState> partial = std::make_shared<PartialState>();

  void mark(std::string_view stage) const { context->timing.mark_dictation_stage(id, stage); }
  void field(std::string_view key, std::string_view value) const {
    context->timing.set_dictation_timing_field(id, key, value);
  }
  void fail_before_streaming(std::string_view error_kind) const {
    field("outcome", "error");
    field("error_kind", error_kind);
  }
  // A session that ends before it streams is final at once, with nothing to give.
  void reset_stream() const {
    context->dictation.raise_finalized_session(id);
    emit_session_event(*context, "stream-reset", id);
  }
  void emit_transcript(uint64_t utterance_id, const std::string& text, bool is_final) const {
    (void)context->shell.emit("asr-transcript", write_json_text(bridge::TranscriptEvent{
                                                    id, utterance_id, text, is_final}));
  }
  bool recording() const { return context->dictation.is_dictation_recording(); }
  void paste_ready(std::string_view reason) const {
    mark_session_paste_ready(*context, id, flags->paste_ready, reason);
  }
};

void on_partial(const Session& s, const ElevenLabsResponse& message) {
  if (!message.text) return;
  std::string text(trim(*message.text));
  if (text.empty()) return;
  uint64_t utterance_id = 0;
  {
    std::lock_guard lock(s.partial->mutex);
    if (!s.partial->open) return;
    s.partial->latest_partial = text;
    utterance_id = s.partial->commit_count;
  }
  s.mark("first_partial_transcript");
  s.flags->partial_pending = true;
  s.emit_transcript(utterance_id, text, false);
}

void on_commit(const Session& s, const ElevenLabsResponse& message) {
  if (!message.text) return;
  std::string text(trim(*message.text));
  if (text.empty()) return;
  std::string key = normalize_commit_text(text);
  enum class Kind { kLate, kDuplicate, kNew } kind;
  uint64_t utterance_id = 0;
  {
    std::lock_guard lock(s.partial->mutex);
    if (!s.partial->open || s.flags->paste_ready) {
      kind = Kind::kLate;
    } else if (s.partial->last_commit_key == key) {
      kind = Kind::kDuplicate;
    } else {
      kind = Kind::kNew;
      utterance_id = s.partial->commit_count++;
      s.partial->latest_partial.reset();
      s.partial->last_commit_key = std::move(key);
    }
  }
  switch (kind) {
    case Kind::kLate:
      event(*s.context, "Ignoring late commit after paste-ready: " + text);
      return;
    case Kind::kDuplicate:
      event(*s.context, "Skipping duplicate commit: " + text);
      if (s.flags->final_requested) {
        s.flags->partial_pending = false;
        if (s.flags->committed && !s.recording()) s.paste_ready(kReasonDuplicateCommit);
      }
      return;
    case Kind::kNew:
      s.mark("first_committed_transcript");
      s.flags->committed = true;
      s.flags->partial_pending = false;
      s.context->dictation.push_transcript_segment(s.id, text);
      s.emit_transcript(utterance_id, text, true);
      event(*s.context, "Committed: " + text);
      if (s.flags->final_requested && !s.recording()) s.paste_ready(kReasonFinalCommit);
      return;
  }
}

void on_text_frame(const Session& s, const std::string& frame) {
  Result<ElevenLabsResponse> parsed = read_elevenlabs_response(frame);
  if (!parsed) {
    out("Unparsed text frame: " + frame);
    return;
  }
  const ElevenLabsResponse& message = *parsed;
  const std::string& type = message.message_type;
  if (type == "session_started") {
    s.mark("asr_session_started");
    out_event(*s.context, "Session started: " + message.session_id.value_or("unknown"));
    if (s.recording()) {
      s.context->dictation.mark_stream_ready(s.id);
      emit_session_event(*s.context, "stream-ready", s.id);
    } else {
      event(*s.context, "Session started after release; processing queued audio.");
    }
  } else if (type == "partial_transcript") {
    on_partial(s, message);
  } else if (type == "committed_transcript" || type == "committed_transcript_with_timestamps") {
    on_commit(s, message);
  } else if (type == "error" || type == "auth_error" || type == "quota_exceeded" ||
             type == "commit_throttled") {
    s.field("outcome", "error");
    s.field("error_kind", type);
    err_event(*s.context, "✗ message_type=" + type +
                              " error=" + message.error.value_or("Unknown ElevenLabs error") +
                              " extra=" + message.extra);
  } else {
    out("Unhandled message_type=" + type + " frame=" + frame);
  }
}

// The receive loop; returns once the socket has ended, the session final.
Task<void> receive_until_end(const Session& s, WebSocket& socket, const std::string& url,
                             const std::string& token) {
  const SpeechContext& context = *s.context;
  for (;;) {
    Result<WebSocketMessage> item = co_await socket.read();
    if (item) {
      if (!item->binary) on_text_frame(s, item->data);
      continue;
    }
    const Error& end = item.error();
    switch (end.code) {
      case ErrorCode::closed_by_peer:
      case ErrorCode::closed_locally: {
        std::string detail;
        if (end.close_code != kWebSocketNoStatusCode) {
          detail = " code=" + std::to_string(end.close_code) +
                   " reason=" + redact_socket_text(end.message, url, token);
        }
        out_event(context, "Connection closed." + detail);
        fallback_commit_on_close(context, s.id, *s.partial);
        s.paste_ready(kReasonSocketClosed);
        co_return;
      }
      case ErrorCode::end_of_stream:
        out_event(context, "Connection ended without close frame.");
        fallback_commit_on_close(context, s.id, *s.partial);
        s.paste_ready(kReasonConnectionEnded);
        co_return;
      default:  // transport: the connection broke
        s.field("outcome", "error");
        s.field("error_kind", "websocket_error");
        err_event(context, "✗ WebSocket error: " + redact_socket_text(end.message, url, token));
        fallback_commit_on_close(context, s.id, *s.partial);
        s.paste_ready(kReasonWebSocketError);
        co_return;
    }
  }
}

// A URL that no handshake request can be made of; whether its host may be reached is the
// connection's decision.
Result<void> check_handshake_url(const std::string& url) {
  Result<Url> parsed = parse_url(url);
  if (!parsed) return make_error("malformed speech service URL: " + parsed.error().message);
  if (parsed->scheme != "ws" && parsed->scheme != "wss") {
    return make_error("the speech service URL must start with ws:// or wss://");
  }
  if (parsed->host.empty()) return make_error("the speech service URL names no host");
  return {};
}

struct SentAudio {
  uint64_t chunks = 0;
  uint64_t samples = 0;  // at the send rate
};

// Sends the channel's blocks until it closes or a send fails; nullopt when `stop` was requested
// meanwhile.
Task<std::optional<SentAudio>> send_audio_blocks(AudioStreamParams& p, std::stop_token stop) {
  SentAudio sent;
  for (;;) {
    std::optional<SpeechPcmBlock> block = co_await p.audio.receive(stop);
    if (!block) break;
    std::vector<int16_t> resampled =
        audio::resample_pcm16(*block, p.input_rate, p.channels, p.send_rate);
    if (resampled.empty()) continue;
    WebSocketMessage frame(false, write_audio_chunk(audio_chunk_of(resampled, p.send_rate)));
    Result<void> written = co_await p.socket->write(std::move(frame));
    if (stop.stop_requested()) co_return std::nullopt;
    if (!written) {
      err("Send error: " + written.error().message);
      break;
    }
    if (sent.chunks == 0) p.context->timing.mark_dictation_stage(p.session_id, "first_frame_sent");
    ++sent.chunks;
    sent.samples += resampled.size();
  }
  co_return sent;
}

// Sends the final commit and reports what went before it; false when `stop` was requested
// meanwhile.
Task<bool> request_final_commit(AudioStreamParams& p, const SentAudio& sent,
                                Clock::SteadyTime start, std::stop_token stop) {
  const SpeechContext& context = *p.context;
  AudioChunkMessage commit;
  commit.commit = true;
  commit.sample_rate = p.send_rate;
  WebSocketMessage final_frame(false, write_audio_chunk(commit));
  (void)co_await p.socket->write(std::move(final_frame));
  if (stop.stop_requested()) co_return false;
  context.timing.mark_dictation_stage(p.session_id, "final_commit_requested");
  p.flags->final_requested = true;

  uint64_t audio_ms = p.send_rate == 0 ? 0 : sent.samples * 1000 / p.send_rate;
  auto final_line = [&] {
    return "Final commit requested after sending " + std::to_string(sent.chunks) + " chunks (" +
           std::to_string(audio_ms) + "ms audio, " +
           std::to_string(whole_ms(context.clock.steady_now() - start)) + "ms elapsed).";
  };
  event(context, final_line());
  out(final_line());

  if (p.flags->committed && !p.flags->partial_pending &&
      !context.dictation.is_dictation_recording()) {
    mark_session_paste_ready(context, p.session_id, p.flags->paste_ready, kReasonAllCommitted);
  }
  co_return true;
}

// The finalize time-out passed without paste-ready: the latest partial, if any, is committed in
// place of the final transcript.
void fall_back_to_latest_partial(const AudioStreamParams& p) {
  const SpeechContext& context = *p.context;
  std::optional<std::string> taken;
  uint64_t utterance_id = 0;
  {
    std::lock_guard lock(p.partial->mutex);
    if (p.partial->open) {
      p.partial->open = false;
      taken = std::move(p.partial->latest_partial);
      p.partial->latest_partial.reset();
      if (taken) utterance_id = p.partial->commit_count++;
    }
  }
  if (taken) {
    fallback_commit_partial(context, p.session_id, utterance_id, *taken, "ASR finalize timeout");
    p.flags->partial_pending = false;
  }
  mark_session_paste_ready(context, p.session_id, p.flags->paste_ready, kReasonFinalizeTimeout);
}

}  // namespace

Task<void> stream_dictation_audio(AudioStreamParams params, std::stop_token stop) {
  Clock& clock = params.context->clock;
  const Clock::SteadyTime start = clock.steady_now();
  try {
    std::optional<SentAudio> sent = co_await send_audio_blocks(params, stop);
    if (!sent) co_return;
    if (!co_await request_final_commit(params, *sent, start, stop)) co_return;
    co_await clock.sleep_for(std::chrono::milliseconds(params.finalize_timeout_ms), stop);
    if (!params.flags->paste_ready) fall_back_to_latest_partial(params);
  } catch (const std::exception&) {
    // The waits end a stop request by throwing; that one is the expected way out.
    if (Error error = current_exception_error(); error.code != ErrorCode::cancelled) {
      err("Audio sender failed: " + error.message);
    }
    co_return;
  }
  (void)co_await params.socket->close(1000, "");
}

Task<void> cloud_dictation_session(std::shared_ptr<const SpeechContext> context,
                                   SpeechAudioReceiver audio, uint32_t input_rate,
                                   uint16_t channels, uint64_t session_id) {
  Session s;
  s.context = context;
  s.id = session_id;

  out("Starting realtime transcription task.");
  s.mark("token_acquire_start");
  Result<std::string> token =
      co_await account_gate::acquire_speech_token(*context->gate, context->shell, context->timing);
  if (!token) {
    s.fail_before_streaming("token_mint_failed");
    s.field("token_error", token.error().message);
    err_event(*context, "✗ Could not mint realtime token: " + token.error().message);
    s.reset_stream();
    co_return;
  }
  s.mark("token_acquire_complete");
  if (token->empty()) {
    s.fail_before_streaming("empty_token");
    err_event(*context, "✗ Empty realtime token returned by Supabase.");
    s.reset_stream();
    co_return;
  }

  const std::string language = dictation_language_setting(context->shell);
  const std::vector<std::string> keyterms = collect_keyterms(context->shell);
  const bool no_verbatim = no_verbatim_setting(context->shell);
  const int64_t finalize_ms = asr_finalize_timeout_ms(context->shell);
  const std::string url =
      realtime_stt_url(context->service_base, *token, kSendRate, language, keyterms, no_verbatim);
  if (Result<void> request = check_handshake_url(url); !request) {
    s.fail_before_streaming("request_build_failed");
    err_event(*context, "✗ Failed to build request: " +
                            redact_socket_text(request.error().message, url, *token));
    s.reset_stream();
    co_return;
  }
  out_event(*context, "Realtime token minted.");
  out_event(*context,
            "variant=elevenLabs model=" + std::string(kRealtimeModel) +
                " commit_strategy=manual no_verbatim=" + (no_verbatim ? "true" : "false") +
                " input_rate=" + std::to_string(input_rate) + "Hz send_rate=" +
                std::to_string(kSendRate) + "Hz channels=" + std::to_string(channels) +
                " lang=" + language + " keyterms=" + std::to_string(keyterms.size()));

  s.mark("ws_connect_start");
  Result<std::unique_ptr<WebSocket>> connected = co_await connect_websocket(url);
  if (!connected) {
    s.fail_before_streaming("ws_connect_failed");
    err_event(*context,
              "✗ Connection failed: " + redact_socket_text(connected.error().message, url, *token));
    s.reset_stream();
    co_return;
  }
  s.mark("ws_connected");
  out_event(*context, "✓ Connected to realtime WebSocket.");
  account_gate::schedule_token_prewarm(*context->gate, context->shell);

  std::shared_ptr<WebSocket> socket = std::move(*connected);
  std::stop_source stop_sender;
  AudioStreamParams sender{.context = context,
                           .socket = socket,
                           .audio = std::move(audio),
                           .session_id = session_id,
                           .input_rate = input_rate,
                           .channels = channels,
                           .send_rate = kSendRate,
                           .finalize_timeout_ms = finalize_ms,
                           .flags = s.flags,
                           .partial = s.partial};
  context->runtime.spawn(stream_dictation_audio(std::move(sender), stop_sender.get_token()));

  co_await receive_until_end(s, *socket, url, *token);

  s.mark("asr_socket_cleanup_complete");
  stop_sender.request_stop();
}

void run_cloud_dictation_session(std::shared_ptr<const SpeechContext> context,
                                 SpeechAudioReceiver audio, uint32_t input_rate, uint16_t channels,
                                 uint64_t session_id) {
  Runtime& runtime = context->runtime;
  runtime.spawn(cloud_dictation_session(std::move(context), std::move(audio), input_rate, channels,
                                        session_id));
}

}  // namespace sondrel::realtime_speech
