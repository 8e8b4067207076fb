#include "meeting_recorder/live_cloud_session.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

#include "account_gate/gated_requests.hpp"
#include "base/async/one_shot.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/async/with_timeout.hpp"
#include "base/base64.hpp"
#include "base/exception_error.hpp"
#include "base/http_client.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/websocket_client.hpp"
#include "dictation_style/language.hpp"
#include "realtime_speech/realtime_protocol.hpp"

namespace sondrel::meeting_recorder {
namespace {
namespace cloud_live {

using namespace std::chrono_literals;

constexpr std::string_view kTag = "Meetings";
constexpr auto kTokenTimeout = 15s;
constexpr auto kRetryWait = 2s;
constexpr auto kFinalWait = 4s;
constexpr uint32_t kConnectFailureLimit = 5;
// Sessions in a row that the service refused before they committed anything.
constexpr uint32_t kRejectionLimit = 5;
constexpr size_t kKeptChars = 50;
// Audio sent but not yet committed that a new session sends again after the old one ended.
constexpr size_t kReplayLimit = 30 * kRecorderRate;
// Replayed audio goes out in pieces the size of the recorder's chunks.
constexpr size_t kPieceSamples = 1600;

// What the phase waits on, in arrival order: the recorder's chunks and the current session's
// frames. Not an aggregate, for the reason given at WebSocketMessage.
struct LiveEvent {
  enum class Kind { chunk, chunks_closed, frame, socket_ended };

  LiveEvent() = default;
  LiveEvent(Kind k, uint64_t s) : kind(k), session(s) {}

  Kind kind = Kind::chunk;
  uint64_t session = 0;  // of a frame or an end; 0 for the chunks
  Chunk samples;
  std::string text;
  Error end;
};
using Events = UnboundedChannel<LiveEvent>;

// The last member named `key` (a repeated key counts as a generic reader would take it).
std::optional<JsonView> member_of(JsonView object, std::string_view key) {
  std::optional<JsonView> found;
  if (object.kind() != JsonKind::object) return found;
  for (const JsonView::Member& m : object.members()) {
    if (m.key.as_string() == key) found = m.value;
  }
  return found;
}

std::optional<std::string_view> text_member(JsonView object, std::string_view key) {
  std::optional<JsonView> value = member_of(object, key);
  if (!value || value->kind() != JsonKind::string) return std::nullopt;
  return value->as_string();
}

// Every kind of JSON number as a 64-bit float.
std::optional<double> number_member(JsonView object, std::string_view key) {
  std::optional<JsonView> value = member_of(object, key);
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case JsonKind::unsigned_integer:
      return static_cast<double>(value->as_unsigned());
    case JsonKind::signed_integer:
      return static_cast<double>(value->as_signed());
    case JsonKind::floating:
      return value->as_float();
    default:
      return std::nullopt;
  }
}

// Whether the WebSocket client would refuse to connect to `url` at all: no ws/wss URL, no host,
// or plain ws off this machine.
bool address_refused(const std::string& url) {
  Result<Url> parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return true;
  if (parsed->scheme == "wss") return false;
  if (parsed->scheme != "ws") return true;
  return !is_loopback_ip_literal(parsed->host) &&
         !equal_ignoring_ascii_case(parsed->host, "localhost");
}

// The message of a refused token request: the reply's "error"."message" when it is a text.
std::string token_refusal_message(const HttpResponse& reply) {
  Result<JsonDocument> body = JsonDocument::parse(reply.body);
  if (body) {
    if (std::optional<JsonView> error = member_of(body->root(), "error")) {
      if (std::optional<std::string_view> message = text_member(*error, "message")) {
        return std::string(*message);
      }
    }
  }
  return std::string(kLiveTokenUnreachable);
}

Task<void> read_frames(std::shared_ptr<WebSocket> socket, Events::Sender events, uint64_t session,
                       OneShot<bool>::Sender done) {
  for (;;) {
    Result<WebSocketMessage> got = co_await socket->read();
    if (!got) {
      LiveEvent end(LiveEvent::Kind::socket_ended, session);
      end.end = got.error();
      events.send(std::move(end));
      break;
    }
    // Binary frames carry nothing this system reads.
    if (got->binary) continue;
    LiveEvent frame(LiveEvent::Kind::frame, session);
    frame.text = std::move(got->data);
    events.send(std::move(frame));
  }
  socket.reset();
  done.send(true);
}

// The recorder's chunks into the phase's events, on a plain thread of its own: the chunk channel
// blocks its reader. Once the phase no longer listens, the channel is dropped, and the recorder
// discards its frames from then on.
void pump_chunks(ChannelReceiver<Chunk>* chunks, Events::Sender events,
                 OneShot<bool>::Sender done) {
  pthread_setname_np(pthread_self(), "meeting-live");
  for (;;) {
    std::optional<Chunk> chunk = chunks->receive();
    if (!chunk) {
      events.send(LiveEvent(LiveEvent::Kind::chunks_closed, 0));
      break;
    }
    LiveEvent event(LiveEvent::Kind::chunk, 0);
    event.samples = std::move(*chunk);
    if (!events.send(std::move(event))) {
      chunks->reset();
      break;
    }
  }
  done.send(true);
}

// How one session ended.
struct SessionEnd {
  bool final_sent = false;
  bool rejected = false;   // "auth_error" or "quota_exceeded"
  bool committed = false;  // at least one paragraph
};

class CloudLivePhase {
 public:
  CloudLivePhase(const CloudLiveDeps& deps, LiveTranscriptOutput& out, Events::Receiver events,
                 Events::Sender sender)
      : deps_(deps), out_(out), events_(std::move(events)), sender_(std::move(sender)) {}

  Task<void> run();

 private:
  struct Session {
    uint64_t id = 0;
    double offset = 0;      // seconds: the recording time of the session's first audio
    uint64_t sent_end = 0;  // recording index just past the audio this session sent
    std::string url;
    std::string token;
    std::optional<Clock::SteadyTime> final_deadline;
    SessionEnd end;
  };
  enum class FrameOutcome { go_on, end_session };

  Task<LiveEvent> next_event() { co_return *co_await events_.receive(); }
  Task<void> wait_for_audio();
  Task<void> drain();
  Task<Result<std::string>> request_live_token();
  Task<SessionEnd> run_session(std::unique_ptr<WebSocket> socket, std::string url,
                               std::string token);
  Task<void> stream(Session& s, WebSocket& socket);
  FrameOutcome on_frame(Session& s, const std::string& text);
  void on_paragraph(Session& s, JsonView message);
  void keep_unsettled(const Chunk& samples);
  void settle_until(uint64_t index);
  void log_socket(const Session& s, const std::string& text) const {
    log_failure(kTag, realtime_speech::redact_socket_text(text, s.url, s.token));
  }

  const CloudLiveDeps& deps_;
  LiveTranscriptOutput& out_;
  Events::Receiver events_;
  Events::Sender sender_;  // handed to each session's reader

  std::vector<std::string> keyterms_;
  std::string language_;
  // Samples taken from the channel and not yet covered by a committed paragraph, the newest
  // kReplayLimit at most, starting at recording index `unsettled_start_`.
  std::deque<int16_t> unsettled_;
  uint64_t unsettled_start_ = 0;
  std::string kept_text_;
  uint32_t connect_failures_ = 0;
  uint32_t rejections_ = 0;
  uint64_t sessions_ = 0;
  bool recording_ended_ = false;
  bool last_session_tried_ = false;
};

void CloudLivePhase::keep_unsettled(const Chunk& samples) {
  unsettled_.insert(unsettled_.end(), samples.begin(), samples.end());
  if (unsettled_.size() > kReplayLimit) {
    size_t excess = unsettled_.size() - kReplayLimit;
    unsettled_.erase(unsettled_.begin(), unsettled_.begin() + static_cast<ptrdiff_t>(excess));
    unsettled_start_ += excess;
  }
}

void CloudLivePhase::settle_until(uint64_t index) {
  if (index <= unsettled_start_) return;
  uint64_t count = std::min<uint64_t>(index - unsettled_start_, unsettled_.size());
  unsettled_.erase(unsettled_.begin(), unsettled_.begin() + static_cast<ptrdiff_t>(count));
  unsettled_start_ += count;
}

Task<void> CloudLivePhase::wait_for_audio() {
  for (;;) {
    LiveEvent event = co_await next_event();
    if (event.kind == LiveEvent::Kind::chunk) {
      keep_unsettled(event.samples);
      co_return;
    }
    if (event.kind == LiveEvent::Kind::chunks_closed) {
      recording_ended_ = true;
      co_return;
    }
    // A frame of a session that has ended: nobody listens to it any more.
  }
}

Task<void> CloudLivePhase::drain() {
  unsettled_.clear();
  while (!recording_ended_) {
    LiveEvent event = co_await next_event();
    if (event.kind == LiveEvent::Kind::chunks_closed) recording_ended_ = true;
  }
}

Task<Result<std::string>> CloudLivePhase::request_live_token() {
  Result<HttpRequest> built =
      account_gate::meetings_api_request(deps_.gate, "POST", kLiveTokenOperation);
  if (!built) co_return make_error(built.error().message);
  HttpRequest request = std::move(*built);
  request.body = JsonBody{"{}"};
  auto send = [&](std::stop_token stop) {
    HttpRequest attempt = request;
    attempt.is_cancelled = [stop] { return stop.stop_requested(); };
    return http_send(deps_.runtime, std::move(attempt));
  };
  Result<Result<HttpResponse>> reply = co_await with_timeout(deps_.clock, send, kTokenTimeout);
  if (!reply || !*reply) co_return make_error(kLiveTokenUnreachable);
  const HttpResponse& response = **reply;
  if (response.status < 200 || response.status > 299) {
    co_return make_error(token_refusal_message(response));
  }
  Result<JsonDocument> body = JsonDocument::parse(response.body);
  if (!body) co_return make_error(kLiveTokenUnreachable);
  std::optional<std::string_view> token = text_member(body->root(), "token");
  if (!token) co_return make_error(kLiveTokenUnreachable);
  co_return std::string(*token);
}

void CloudLivePhase::on_paragraph(Session& s, JsonView message) {
  std::string text(text_member(message, "text").value_or(""));
  std::vector<JsonView> words;
  if (std::optional<JsonView> list = member_of(message, "words");
      list && list->kind() == JsonKind::array) {
    for (JsonView word : list->elements()) {
      if (text_member(word, "type") == std::optional<std::string_view>("word")) {
        words.push_back(word);
      }
    }
  }
  const double consumed = static_cast<double>(s.sent_end) / kRecorderRate;
  std::optional<double> first =
      words.empty() ? std::nullopt : number_member(words.front(), "start");
  std::optional<double> last = words.empty() ? std::nullopt : number_member(words.back(), "end");
  const double start = first ? *first + s.offset : s.offset;
  const double end = last ? *last + s.offset : consumed;
  kept_text_ = std::string(last_chars(text, kKeptChars));
  s.end.committed = true;
  // What the paragraph covers is not sent again should this session end early.
  if (std::optional<uint64_t> index = clamped_sample_index(end, unsettled_start_, s.sent_end)) {
    settle_until(*index);
  }
  out_.save_live_paragraph(start, end, std::move(text));
}

CloudLivePhase::FrameOutcome CloudLivePhase::on_frame(Session& s, const std::string& text) {
  Result<JsonDocument> parsed = JsonDocument::parse(text);
  if (!parsed || parsed->root().kind() != JsonKind::object) return FrameOutcome::go_on;
  JsonView message = parsed->root();
  std::optional<std::string_view> type = text_member(message, "message_type");
  if (!type) return FrameOutcome::go_on;
  if (*type == "session_started" || *type == "committed_transcript") return FrameOutcome::go_on;
  if (*type == "partial_transcript") {
    out_.emit_live_partial(std::string(text_member(message, "text").value_or("")));
    return FrameOutcome::go_on;
  }
  if (*type == "committed_transcript_with_timestamps") {
    on_paragraph(s, message);
    return s.final_deadline ? FrameOutcome::end_session : FrameOutcome::go_on;
  }
  std::optional<JsonView> error = member_of(message, "error");
  log_socket(s, "Live transcription " + std::string(*type) + ": " +
                    (error ? error->to_value().dump() : std::string("null")));
  if (*type == "auth_error" || *type == "quota_exceeded") {
    s.end.rejected = true;
    return FrameOutcome::end_session;
  }
  return FrameOutcome::go_on;
}

Task<void> CloudLivePhase::stream(Session& s, WebSocket& socket) {
  // The opening: whatever is unsettled, the kept text in the first message.
  std::optional<std::string> previous;
  if (!kept_text_.empty()) previous = std::exchange(kept_text_, {});
  const std::vector<int16_t> opening(unsettled_.begin(), unsettled_.end());
  for (size_t at = 0; at < opening.size(); at += kPieceSamples) {
    std::span<const int16_t> piece(opening.data() + at,
                                   std::min(kPieceSamples, opening.size() - at));
    Result<void> sent = co_await send_meeting_audio_chunk(socket, piece, false, previous);
    if (!sent) co_return;
    previous.reset();
    s.sent_end += piece.size();
  }

  for (;;) {
    if (recording_ended_ && !s.final_deadline) {
      (void)co_await send_meeting_audio_chunk(socket, {}, true, std::nullopt);
      s.end.final_sent = true;
      s.final_deadline = deps_.clock.steady_now() + kFinalWait;
    }
    LiveEvent event;
    if (s.final_deadline) {
      auto receive = [this](std::stop_token stop) { return events_.receive(stop); };
      Result<std::optional<LiveEvent>> got =
          co_await with_timeout(deps_.clock, receive, *s.final_deadline - deps_.clock.steady_now());
      if (!got) co_return;  // the deadline: no commit came
      event = std::move(**got);
    } else {
      event = co_await next_event();
    }
    switch (event.kind) {
      case LiveEvent::Kind::chunk: {
        keep_unsettled(event.samples);
        Result<void> sent =
            co_await send_meeting_audio_chunk(socket, event.samples, false, std::nullopt);
        // A chunk whose send failed stays unsettled: the next session sends it.
        if (!sent) co_return;
        s.sent_end += event.samples.size();
        break;
      }
      case LiveEvent::Kind::chunks_closed:
        recording_ended_ = true;
        break;
      case LiveEvent::Kind::frame:
        if (event.session != s.id) break;
        if (on_frame(s, event.text) == FrameOutcome::end_session) co_return;
        break;
      case LiveEvent::Kind::socket_ended:
        if (event.session == s.id) co_return;
        break;
    }
  }
}

Task<SessionEnd> CloudLivePhase::run_session(std::unique_ptr<WebSocket> socket, std::string url,
                                             std::string token) {
  Session s;
  s.id = ++sessions_;
  s.offset = static_cast<double>(unsettled_start_) / kRecorderRate;
  s.sent_end = unsettled_start_;
  s.url = std::move(url);
  s.token = std::move(token);
  std::shared_ptr<WebSocket> shared = std::move(socket);
  auto reader_done = OneShot<bool>::make();
  deps_.runtime.spawn(read_frames(shared, sender_, s.id, std::move(reader_done.first)));
  co_await stream(s, *shared);
  // The close is sent, whatever becomes of it; then the reader, whose read ends with it.
  (void)co_await shared->close(1000, "");
  shared.reset();
  (void)co_await reader_done.second.receive();
  co_return s.end;
}

Task<void> CloudLivePhase::run() {
  keyterms_ = realtime_speech::collect_keyterms(deps_.app);
  language_ = meeting_language_setting(deps_.app);
  for (;;) {
    if (!recording_ended_) co_await wait_for_audio();
    // Audio still unsettled when the recording ends gets one last session.
    if (unsettled_.empty() || last_session_tried_) co_return;
    if (recording_ended_) last_session_tried_ = true;

    Result<std::string> token = co_await request_live_token();
    if (!token) {
      out_.set_meeting_notice(token.error().message + std::string(kLiveTranscriptContinues));
      co_await drain();
      co_return;
    }
    std::string url = meeting_realtime_stt_url(deps_.speech_base, *token, language_, keyterms_);
    if (address_refused(url)) co_return;
    Result<std::unique_ptr<WebSocket>> connected = make_error("no socket");
    if (deps_.open_socket) {
      connected = co_await deps_.open_socket(url);
    } else {
      connected = co_await connect_websocket(url);
    }
    if (!connected) {
      log_failure(kTag,
                  "Live transcription couldn't connect: " +
                      realtime_speech::redact_socket_text(connected.error().message, url, *token));
      if (++connect_failures_ >= kConnectFailureLimit) {
        out_.set_meeting_notice(std::string(kLiveTranscriptPaused));
        co_await drain();
        co_return;
      }
      if (recording_ended_) co_return;
      co_await deps_.clock.sleep_for(kRetryWait);
      continue;
    }
    connect_failures_ = 0;
    SessionEnd end = co_await run_session(std::move(*connected), std::move(url), *token);
    if (end.final_sent || recording_ended_) co_return;
    if (end.rejected && !end.committed) {
      // A service that refuses every session must not get a token request and a handshake
      // every 100 ms for the rest of the meeting.
      if (++rejections_ >= kRejectionLimit) {
        out_.set_meeting_notice(std::string(kLiveTranscriptPaused));
        co_await drain();
        co_return;
      }
      co_await deps_.clock.sleep_for(kRetryWait);
    } else {
      rejections_ = 0;
    }
  }
}

}  // namespace cloud_live
}  // namespace

std::string meeting_realtime_stt_url(std::string_view service_base, std::string_view token,
                                     std::string_view language,
                                     const std::vector<std::string>& keyterms) {
  while (!service_base.empty() && service_base.back() == '/') service_base.remove_suffix(1);
  QueryPairs query = {
      {"model_id", std::string(realtime_speech::kRealtimeModel)},
      {"audio_format", "pcm_16000"},
      {"token", std::string(token)},
      {"commit_strategy", "vad"},
      {"vad_silence_threshold_secs", "1.0"},
      {"include_timestamps", "true"},
  };
  if (!dictation_style::is_automatic_language(language)) {
    query.emplace_back("language_code", std::string(trim(language)));
  }
  for (const std::string& term : keyterms) query.emplace_back("keyterms", term);
  return std::string(service_base) + std::string(realtime_speech::kRealtimePath) + "?" +
         build_form_query(query);
}

std::string meeting_audio_message(std::span<const int16_t> samples, bool commit,
                                  std::optional<std::string_view> previous) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("audio_base_64", base64_encode(realtime_speech::pcm16_le_bytes(samples)));
  writer.field("commit", commit);
  writer.field("message_type", std::string_view("input_audio_chunk"));
  if (previous && !previous->empty()) writer.field("previous_text", *previous);
  writer.field("sample_rate", kRecorderRate);
  writer.end_object();
  return writer.take_text();
}

Task<Result<void>> send_meeting_audio_chunk(WebSocket& socket, std::span<const int16_t> samples,
                                            bool commit, std::optional<std::string> previous) {
  WebSocketMessage frame(false, meeting_audio_message(samples, commit, previous));
  co_return co_await socket.write(std::move(frame));
}

std::string meeting_language_setting(shell::Shell& app) {
  Result<std::shared_ptr<shell::SettingsStore>> store = app.open_store(kSettingsFileName);
  return dictation_style::load_dictation_language(store ? store->get() : nullptr);
}

std::optional<uint64_t> clamped_sample_index(double seconds, uint64_t low, uint64_t high) {
  if (high < low) high = low;
  double index = seconds * kRecorderRate;
  if (std::isnan(index)) return std::nullopt;
  index = std::floor(std::clamp(index, static_cast<double>(low), static_cast<double>(high)));
  // The double nearest `high` may lie above it; the bound itself is exact.
  if (index >= static_cast<double>(high)) return high;
  return std::max(low, static_cast<uint64_t>(index));
}

Task<void> run_cloud_live_phase(const CloudLiveDeps& deps, ChannelReceiver<Chunk>& chunks,
                                LiveTranscriptOutput& out) {
  using cloud_live::Events;
  std::pair<Events::Sender, Events::Receiver> channel = Events::make();
  std::pair<OneShot<bool>::Sender, OneShot<bool>::Receiver> pumped = OneShot<bool>::make();
  std::thread pump(cloud_live::pump_chunks, &chunks, channel.first, std::move(pumped.first));
  {
    cloud_live::CloudLivePhase phase(deps, out, std::move(channel.second), channel.first);
    try {
      co_await phase.run();
    } catch (const std::exception&) {
      log_failure(cloud_live::kTag,
                  "Live transcription stopped: " + current_exception_error().message);
    }
  }
  // The phase no longer listens: the pump drops the channel at its next chunk, or has ended.
  channel.first.close();
  (void)co_await pumped.second.receive();
  pump.join();
}

}  // namespace sondrel::meeting_recorder
