#include "meeting_recorder/live_cloud_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/websocket_client.hpp"
#include "support/peer_process.hpp"
#include "support/subprocess.hpp"

namespace sondrel::meeting_recorder {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using account_gate::gate_testing::GateHarness;
using account_gate::gate_testing::native_config;
using account_gate::gate_testing::requests_to;

const std::string kNotSignedIn =
    "notice Sign in again to use Meetings in the cloud. The recording continues and is "
    "transcribed when you stop.";
const std::string kUnreachable =
    "notice Live transcript unavailable: couldn't reach Sondrel. The recording continues and is "
    "transcribed when you stop.";
const std::string kPaused =
    "notice Live transcript paused: Sondrel couldn't connect. The recording continues and is "
    "transcribed when you stop.";
const std::string kDeclined503 =
    "[Meetings] Live transcription couldn't connect: WebSocket handshake with 127.0.0.1:{port} "
    "declined with HTTP 503";

TEST(MeetingRealtimeSttUrl, LeavesOutAnAutomaticLanguageAndRepeatsKeyterms) {
  const std::string head =
      "wss://speech.example/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_"
      "16000&token=t%2B1&commit_strategy=vad&vad_silence_threshold_secs=1.0&include_timestamps="
      "true";
  struct Case {
    std::string language;
    std::vector<std::string> keyterms;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"auto", {}, ""},
      {"System", {}, ""},
      {"", {}, ""},
      {" \t", {}, ""},
      {" de ", {}, "&language_code=de"},
      {"en",
       {"Dana Smith", "Kavrint&Co"},
       "&language_code=en&keyterms=Dana+Smith&keyterms=Kavrint%26Co"},
      {"AUTO", {"Ada"}, "&keyterms=Ada"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meeting_realtime_stt_url("wss://speech.example/", "t+1", c.language, c.keyterms),
              head + c.tail)
        << '"' << c.language << '"';
  }
}

TEST(MeetingAudioMessage, WritesItsKeysInByteOrder) {
  struct Case {
    std::vector<int16_t> samples;
    bool commit;
    std::optional<std::string_view> previous;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1, -2},
       false,
       std::nullopt,
       R"({"audio_base_64":"AQD+/w==","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})"},
      {{1, -2},
       false,
       "",
       R"({"audio_base_64":"AQD+/w==","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})"},
      {{32767},
       false,
       "said \"so\"",
       R"({"audio_base_64":"/38=","commit":false,"message_type":"input_audio_chunk","previous_text":"said \"so\"","sample_rate":16000})"},
      {{},
       true,
       std::nullopt,
       R"({"audio_base_64":"","commit":true,"message_type":"input_audio_chunk","sample_rate":16000})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meeting_audio_message(c.samples, c.commit, c.previous), c.text);
  }
}

TEST(ClampedSampleIndex, ClampsBeforeConvertingAndRefusesNaN) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    uint64_t low, high;
    std::optional<uint64_t> index;
  };
  const std::vector<Case> cases = {
      {0.5, 0, 100000, 8000},
      {0.50004, 0, 100000, 8000},  // a partly covered sample is not settled
      {1e300, 0, 16000, 16000},
      {1.7e308, 4800, 8000, 8000},  // the product overflows to infinity
      {kInf, 0, 10, 10},
      {-1e300, 100, 200, 100},
      {-kInf, 100, 200, 100},
      {std::nan(""), 0, 200, std::nullopt},
      {0.25, 9000, 20000, 9000},
      {1e19 / 16000, 0, std::numeric_limits<uint64_t>::max(), uint64_t{10000000000000000000u}},
      {2e19, 0, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamped_sample_index(c.seconds, c.low, c.high), c.index)
        << c.seconds << " in [" << c.low << ", " << c.high << "]";
  }
}

TEST(MeetingLanguageSetting, IsTheStoredTextElseEnglish) {
  struct Case {
    std::optional<Json> stored;
    bool store;
    std::string language;
  };
  const std::vector<Case> cases = {
      {Json(" de "), true, " de "}, {Json("auto"), true, "auto"}, {Json(5), true, "en"},
      {std::nullopt, true, "en"},   {Json("fr"), false, "en"},
  };
  for (const Case& c : cases) {
    std::set<shell::Facility> facilities;
    if (c.store) facilities.insert(shell::Facility::kSettingsStore);
    shell::fake::FakeShell app{{}, facilities, {}, nullptr, nullptr, nullptr, nullptr};
    if (c.store && c.stored) app.settings_store()->set("language", *c.stored);
    EXPECT_EQ(meeting_language_setting(app), c.language) << c.language;
  }
}

// A manual clock that knows which waits are pending, so that a test passes only the waits it
// means to: a token request's time-out must not fire while a real request is on its way.
class WatchedClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return inner_.steady_now(); }
  SystemTime system_now() const override { return inner_.system_now(); }
  bool block_until(SteadyTime deadline, std::stop_token stop) override {
    return inner_.block_until(deadline, std::move(stop));
  }

  // Passes the pending wait that lasts `duration`, if one is pending; true then.
  bool fire(Duration duration) {
    uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      for (const Pending& p : pending_) {
        if (p.duration == duration) id = p.id;
      }
      if (id == 0) return false;
    }
    inner_.advance(duration);
    sondrel::testing::wait_until([&] { return !is_pending(id); }, 10s);
    std::lock_guard lock(mutex_);
    fired_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    return true;
  }
  std::vector<int64_t> fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token stop) override {
    uint64_t id = add(deadline - inner_.steady_now());
    try {
      co_await inner_.sleep_until(deadline, stop);
    } catch (...) {
      remove(id);
      throw;
    }
    remove(id);
  }

 private:
  struct Pending {
    uint64_t id;
    Duration duration;
  };
  uint64_t add(Duration duration) {
    std::lock_guard lock(mutex_);
    pending_.push_back({++next_id_, duration});
    return next_id_;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const Pending& p) { return p.id == id; });
  }
  bool is_pending(uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const Pending& p : pending_) {
      if (p.id == id) return true;
    }
    return false;
  }

  ManualClock inner_;
  mutable std::mutex mutex_;
  std::vector<Pending> pending_;  // guarded by mutex_
  std::vector<int64_t> fired_;    // guarded by mutex_, in milliseconds
  uint64_t next_id_ = 0;          // guarded by mutex_
};

std::string seconds_text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, std::fabs(v) < 1e6 ? "%.3f" : "%.4g", v);
  return text;
}

class RecordingOutput final : public LiveTranscriptOutput {
 public:
  void save_live_paragraph(double start, double end, std::optional<std::string> text) override {
    add("paragraph " + seconds_text(start) + " " + seconds_text(end) + " " +
        text.value_or("(no text)"));
  }
  void emit_live_partial(std::string text) override { add("partial " + text); }
  void set_meeting_notice(std::string text) override { add("notice " + text); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

// A real socket whose client-side writes can be made to fail, and whose closes are counted.
struct SocketWatch {
  std::optional<std::pair<size_t, size_t>> fail_write;  // connection and write, from 0 and 1
  std::atomic<size_t> opened{0};
  std::atomic<size_t> closes{0};
};

class WatchedSocket final : public WebSocket {
 public:
  WatchedSocket(std::unique_ptr<WebSocket> inner, std::shared_ptr<SocketWatch> watch, size_t index)
      : inner_(std::move(inner)), watch_(std::move(watch)), index_(index) {}
  Task<Result<WebSocketMessage>> read() override { return inner_->read(); }
  Task<Result<void>> write(WebSocketMessage message) override {
    ++writes_;
    if (watch_->fail_write == std::pair(index_, writes_)) return broken_pipe();
    return inner_->write(std::move(message));
  }
  Task<Result<void>> close(uint16_t code, std::string reason) override {
    ++watch_->closes;
    return inner_->close(code, std::move(reason));
  }

 private:
  static Task<Result<void>> broken_pipe() {
    co_return make_error("WebSocket write failed: Broken pipe");
  }
  std::unique_ptr<WebSocket> inner_;
  std::shared_ptr<SocketWatch> watch_;
  size_t index_;
  size_t writes_ = 0;
};

Task<Result<std::unique_ptr<WebSocket>>> open_watched(std::string url,
                                                      std::shared_ptr<SocketWatch> watch) {
  Result<std::unique_ptr<WebSocket>> socket = co_await connect_websocket(url);
  if (!socket) co_return socket;
  size_t index = watch->opened++;
  co_return std::make_unique<WatchedSocket>(std::move(*socket), watch, index);
}

// The recording's samples: loud and never the same twice in a stretch, so that any slice of it
// tells where it came from.
int16_t ramp_at(size_t i) { return static_cast<int16_t>((i * 7919) % 20000) - 10000; }

// Speech for the voice-activity mode: a loud square wave within the stretches (in seconds),
// silence between them.
std::vector<std::pair<double, double>> g_stretches;
int16_t speech_at(size_t i) {
  double t = static_cast<double>(i) / 16000.0;
  for (auto [from, to] : g_stretches) {
    if (t >= from && t < to) return (i / 8) % 2 == 0 ? 8000 : -8000;
  }
  return 0;
}

Json send(Json message) { return Json{{"send", std::move(message)}}; }
Json send_text_step(const std::string& text) { return Json{{"send_text", text}}; }
Json paragraph(const std::string& text, std::vector<std::pair<double, double>> times) {
  Json words = Json::array();
  for (auto [start, end] : times) {
    words.push_back({{"text", "w"}, {"start", start}, {"end", end}, {"type", "word"}});
  }
  return send(
      {{"message_type", "committed_transcript_with_timestamps"}, {"text", text}, {"words", words}});
}
Json partial(const std::string& text) {
  return send({{"message_type", "partial_transcript"}, {"text", text}});
}
Json wait_samples(size_t n) { return Json{{"wait", {{"samples", n}}}}; }
const Json kStarted = send({{"message_type", "session_started"}, {"session_id", "m-1"}});
const Json kWaitAudio = {{"wait", "audio"}};
const Json kWaitCommit = {{"wait", "commit"}};
const Json kDrop = {{"drop", true}};
const Json kRefuse = {{"refuse", 503}};
Json steps(std::vector<Json> list) { return Json{{"steps", list}}; }
Json connections(std::vector<Json> list) { return Json{{"connections", list}}; }
Json token_reply(Json reply) {
  return Json{{"api",
               {{"routes", Json::array({{{"method", "POST"},
                                         {"path", "/v1/meetings/live-token"},
                                         {"replies", Json::array({reply})}}})}}}};
}
Json with(Json a, const Json& b) {
  a.update(b);
  return a;
}

struct Step {
  enum class Kind {
    feed,                    // n chunks
    feed_until_connections,  // until the peer saw n upgrades
    feed_until_calls,        // until the output got n calls
    feed_until_done,
    wait_calls,
    wait_client_closes,   // until the phase closed n sockets
    wait_token_requests,  // until the peer saw n token requests
    fire,                 // passes a pending wait of `ms`
    close,
  };
  Kind kind;
  size_t n = 0;
};
Step feed(size_t n) { return {Step::Kind::feed, n}; }
Step feed_until_connections(size_t n) { return {Step::Kind::feed_until_connections, n}; }
Step feed_until_calls(size_t n) { return {Step::Kind::feed_until_calls, n}; }
Step wait_calls(size_t n) { return {Step::Kind::wait_calls, n}; }
Step wait_client_closes(size_t n) { return {Step::Kind::wait_client_closes, n}; }
Step wait_token_requests(size_t n) { return {Step::Kind::wait_token_requests, n}; }
Step fire_ms(size_t ms) { return {Step::Kind::fire, ms}; }
const Step kClose{Step::Kind::close};
const Step kFeedUntilDone{Step::Kind::feed_until_done};

constexpr size_t kToEnd = static_cast<size_t>(-1);  // the end of the audio fed
constexpr size_t kAny = static_cast<size_t>(-2);    // however much arrived

// What one accepted connection received: the recording from `from` to `to`, the previous
// text of its first message, and whether the final commit came.
struct Heard {
  size_t from = 0;
  size_t to = kAny;
  std::string previous;
  bool commit = false;
};

struct Row {
  std::string name;
  Json script = Json::object();
  std::vector<Step> plan;
  std::vector<std::string> calls;
  size_t tokens = 1;
  size_t upgrades = 0;            // every upgrade the peer saw, refused ones included
  std::vector<Heard> heard;       // the accepted connections, in order
  std::vector<std::string> logs;  // every "[Meetings] " line, "{port}" for the peer's port
  std::vector<int64_t> fired_ms;  // the clock's waits that passed
  bool retry_waits_pass = false;  // 2 s waits pass as soon as they begin
  bool signed_in = true;
  std::optional<std::string> speech_base;  // the peer's socket address when none
  std::optional<std::pair<size_t, size_t>> fail_write;
  Json settings = Json::object();
  std::string query_tail = "&language_code=en";
  bool ordered_tokens = true;  // each connection uses the token minted just before it
  bool speech_signal = false;  // speech_at instead of ramp_at
};

std::vector<int16_t> decoded_samples(const Json& upgrade) {
  std::vector<int16_t> samples;
  for (const Json& message : upgrade["messages"]) {
    if (message.value("binary", true)) continue;
    Json audio = Json::parse(message.value("data", std::string("{}")), nullptr, false);
    if (!audio.is_object() || !audio.contains("audio_base_64")) continue;
    Result<std::string> bytes = base64_decode(audio["audio_base_64"].get<std::string>(),
                                              Base64Alphabet::kStandard, Base64Padding::kPadded);
    if (!bytes) continue;
    for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
      samples.push_back(static_cast<int16_t>(static_cast<uint8_t>((*bytes)[i]) |
                                             (static_cast<uint8_t>((*bytes)[i + 1]) << 8)));
    }
  }
  return samples;
}

class LiveCloudPhase : public ::testing::Test {
 protected:
  static constexpr size_t kMaxFed = 200;  // 20 s: never more than the replay keeps

  void run(const Row& r) {
    SCOPED_TRACE(r.name);
    g_stretches = {{0.5, 1.5}, {3.0, 3.6}};
    Result<testing::PeerProcess> peer = testing::PeerProcess::start("speech", r.script);
    ASSERT_TRUE(peer) << peer.error().message;
    const std::string port = std::to_string(peer->port());

    ScopedLogCapture logs;
    GateHarness h;
    shell::fake::FakeShell app{
        {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
    for (const auto& [key, value] : r.settings.items()) app.settings_store()->set(key, value);
    if (r.signed_in) h.gate->update_account_gate(native_config("user-1", "cap-1", peer->url()));
    WatchedClock clock;
    RecordingOutput out;
    auto watch = std::make_shared<SocketWatch>();
    watch->fail_write = r.fail_write;
    CloudLiveDeps deps{
        .runtime = h.runtime,
        .clock = clock,
        .gate = *h.gate,
        .app = app,
        .speech_base = r.speech_base.value_or("ws://127.0.0.1:" + port),
        .open_socket = [watch](std::string url) { return open_watched(std::move(url), watch); },
    };
    std::pair<ChannelSender<Chunk>, ChannelReceiver<Chunk>> channel = make_channel<Chunk>();
    std::future<void> done =
        h.runtime.spawn_future(run_cloud_live_phase(deps, channel.second, out));

    size_t fed = 0;
    auto feed_one = [&] {
      Chunk chunk;
      for (size_t i = fed * 1600; i < (fed + 1) * 1600; ++i) {
        chunk.push_back(r.speech_signal ? speech_at(i) : ramp_at(i));
      }
      ++fed;
      return channel.first.send(std::move(chunk));
    };
    auto upgrades = [&] { return requests_to(peer->requests(), "/v1/speech-to-text/realtime"); };
    auto finished = [&] { return done.wait_for(0s) == std::future_status::ready; };
    auto until = [&](const std::function<bool()>& condition, bool feeding) {
      bool met = sondrel::testing::wait_until(
          [&] {
            if (condition()) return true;
            if (r.retry_waits_pass) clock.fire(2s);
            if (feeding && fed < kMaxFed) feed_one();
            std::this_thread::sleep_for(10ms);
            return false;
          },
          20s);
      EXPECT_TRUE(met) << "a step of the plan never came to pass; the output so far: "
                       << ::testing::PrintToString(out.calls());
    };
    for (const Step& step : r.plan) {
      switch (step.kind) {
        case Step::Kind::feed:
          for (size_t i = 0; i < step.n; ++i) feed_one();
          break;
        case Step::Kind::feed_until_connections:
          until([&] { return upgrades().size() >= step.n; }, true);
          break;
        case Step::Kind::feed_until_calls:
          until([&] { return out.calls().size() >= step.n; }, true);
          break;
        case Step::Kind::feed_until_done:
          until(finished, true);
          break;
        case Step::Kind::wait_calls:
          until([&] { return out.calls().size() >= step.n; }, false);
          break;
        case Step::Kind::wait_client_closes:
          until([&] { return watch->closes >= step.n; }, false);
          break;
        case Step::Kind::wait_token_requests:
          until(
              [&] {
                return requests_to(peer->requests(), "/v1/meetings/live-token").size() >= step.n;
              },
              false);
          break;
        case Step::Kind::fire:
          until([&] { return clock.fire(std::chrono::milliseconds(step.n)); }, false);
          break;
        case Step::Kind::close:
          channel.first.reset();
          break;
      }
    }
    until(finished, false);
    if (!finished()) {
      std::fputs("the live phase did not end\n", stderr);
      std::abort();
    }
    done.get();

    EXPECT_EQ(out.calls(), r.calls);
    EXPECT_EQ(clock.fired(), r.fired_ms);
    Json record = peer->requests();
    std::vector<Json> tokens = requests_to(record, "/v1/meetings/live-token");
    EXPECT_EQ(tokens.size(), r.tokens);
    for (const Json& t : tokens) {
      EXPECT_EQ(t["body"], "{}");
      EXPECT_EQ(account_gate::gate_testing::recorded_header(t, "Authorization"), "Bearer cap-1");
    }
    std::vector<Json> sockets = requests_to(record, "/v1/speech-to-text/realtime");
    EXPECT_EQ(sockets.size(), r.upgrades);
    std::vector<Json> accepted;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (r.ordered_tokens) {
        EXPECT_EQ(sockets[i]["target"],
                  "/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000&"
                  "token=live-token-" +
                      std::to_string(i + 1) +
                      "&commit_strategy=vad&vad_silence_threshold_secs=1.0&include_timestamps="
                      "true" +
                      r.query_tail);
      }
      if (sockets[i].contains("speech")) accepted.push_back(sockets[i]);
    }
    ASSERT_EQ(accepted.size(), r.heard.size());
    for (size_t i = 0; i < accepted.size(); ++i) {
      SCOPED_TRACE("accepted connection " + std::to_string(i));
      const Json& speech = accepted[i]["speech"];
      const Heard& want = r.heard[i];
      EXPECT_EQ(speech["faults"], Json::array());
      Json previous = Json::array();
      if (!want.previous.empty()) previous.push_back(Json::array({0, want.previous}));
      EXPECT_EQ(speech["previous_text"], previous);
      EXPECT_EQ(speech["commit"], want.commit);
      std::vector<int16_t> got = decoded_samples(accepted[i]);
      size_t to = want.to == kToEnd ? fed * 1600
                  : want.to == kAny ? want.from + got.size()
                                    : want.to;
      ASSERT_GE(to, want.from);
      std::vector<int16_t> expected;
      for (size_t k = want.from; k < to; ++k) {
        expected.push_back(r.speech_signal ? speech_at(k) : ramp_at(k));
      }
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "the samples are not the recording from " << want.from;
    }
    std::vector<std::string> meeting_lines;
    for (const std::string& line : logs.texts()) {
      EXPECT_EQ(line.find("token="), std::string::npos) << line;
      EXPECT_EQ(line.find("live-token-"), std::string::npos) << line;
      if (line.rfind("[Meetings] ", 0) == 0) meeting_lines.push_back(line);
    }
    std::vector<std::string> expected_lines;
    for (std::string line : r.logs) {
      if (size_t at = line.find("{port}"); at != std::string::npos) line.replace(at, 6, port);
      expected_lines.push_back(line);
    }
    EXPECT_EQ(meeting_lines, expected_lines);
    if (r.speech_base) {
      // The refused address dropped the channel: the recorder's next chunk goes nowhere.
      EXPECT_FALSE(feed_one());
    }
  }
};

std::vector<Row> token_rows() {
  const std::vector<Step> plan = {feed(3), kClose};
  return {
      {.name = "stopped before the first chunk: no token, no socket",
       .plan = {kClose},
       .tokens = 0},
      {.name = "signed out",
       .plan = plan,
       .calls = {kNotSignedIn},
       .tokens = 0,
       .signed_in = false},
      {.name = "the token request is dropped",
       .script = token_reply({{"fault", "drop"}}),
       .plan = plan,
       .calls = {kUnreachable}},
      {.name = "no answer within 15 s",
       .script = token_reply({{"delay_ms", 60000}, {"body", R"({"token":"late"})"}}),
       .plan = {feed(3), wait_token_requests(1), fire_ms(15000), kClose},
       .calls = {kUnreachable},
       .fired_ms = {15000}},
      {.name = "refused with the service's message",
       .script =
           token_reply({{"status", 403},
                        {"headers", {{"Content-Type", "application/json"}}},
                        {"body", R"({"error":{"message":"Live transcripts need a Pro plan."}})"}}),
       .plan = plan,
       .calls = {"notice Live transcripts need a Pro plan. The recording continues and is "
                 "transcribed when you stop."}},
      {.name = "refused with a page",
       .script = token_reply({{"status", 502}, {"body", "<html>bad gateway</html>"}}),
       .plan = plan,
       .calls = {kUnreachable}},
      {.name = "refused with a message that is no text",
       .script = token_reply({{"status", 401}, {"body", R"({"error":{"message":5}})"}}),
       .plan = plan,
       .calls = {kUnreachable}},
      {.name = "accepted without a token",
       .script = token_reply({{"status", 200}, {"body", "{}"}}),
       .plan = plan,
       .calls = {kUnreachable}},
      {.name = "accepted with a token that is no text",
       .script = token_reply({{"status", 200}, {"body", R"({"token":7})"}}),
       .plan = plan,
       .calls = {kUnreachable}},
      // The empty token is used: the socket refuses it, and the recording's end gets one more
      // session, refused as well.
      {.name = "an empty token is used",
       .script = token_reply({{"status", 200}, {"body", R"({"token":""})"}}),
       .plan = {feed(1), kClose},
       .tokens = 2,
       .upgrades = 2,
       .logs = {"[Meetings] Live transcription couldn't connect: WebSocket handshake with "
                "127.0.0.1:{port} declined with HTTP 401",
                "[Meetings] Live transcription couldn't connect: WebSocket handshake with "
                "127.0.0.1:{port} declined with HTTP 401"},
       .fired_ms = {2000},
       .retry_waits_pass = true,
       .ordered_tokens = false},
  };
}

TEST_F(LiveCloudPhase, TokenFailuresGiveOneNoticeAndNoSecondRequest) {
  for (const Row& row : token_rows()) run(row);
}

std::vector<Row> connection_rows() {
  return {
      {.name = "five refused upgrades in a row pause the live transcript",
       .script = connections({kRefuse}),
       .plan = {feed_until_calls(1), kClose},
       .calls = {kPaused},
       .tokens = 5,
       .upgrades = 5,
       .logs = {kDeclined503, kDeclined503, kDeclined503, kDeclined503, kDeclined503},
       .fired_ms = {2000, 2000, 2000, 2000},
       .retry_waits_pass = true},
      {.name = "four refused upgrades and a success reset the count",
       .script =
           connections({kRefuse, kRefuse, kRefuse, kRefuse, steps({wait_samples(1600), kDrop}),
                        kRefuse, steps({kWaitCommit, paragraph("counted again", {{0, 0.1}})})}),
       .plan = {feed_until_connections(7), kClose},
       .calls = {"paragraph 0.000 0.100 counted again"},
       .tokens = 7,
       .upgrades = 7,
       .heard = {{.from = 0}, {.from = 0, .to = kToEnd, .commit = true}},
       .logs = {kDeclined503, kDeclined503, kDeclined503, kDeclined503, kDeclined503},
       .fired_ms = {2000, 2000, 2000, 2000, 2000},
       .retry_waits_pass = true},
      {.name = "a refused upgrade's audio opens the next session",
       .script = connections({kRefuse, steps({kWaitCommit, paragraph("hello", {{0, 0.1}})})}),
       .plan = {feed_until_connections(2), kClose},
       .calls = {"paragraph 0.000 0.100 hello"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0, .to = kToEnd, .commit = true}},
       .logs = {kDeclined503},
       .fired_ms = {2000},
       .retry_waits_pass = true},
      {.name = "an address the client refuses ends the phase without a notice",
       .plan = {kFeedUntilDone},
       .tokens = 1,
       .speech_base = "ws://192.0.2.1:9"},
      {.name = "the language and the keyterms go into the query",
       .script = connections({steps({kWaitCommit, paragraph("hallo", {{0, 0.1}})})}),
       .plan = {feed(1), kClose},
       .calls = {"paragraph 0.000 0.100 hallo"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 1600, .commit = true}},
       .settings = {{"language", " de "},
                    {"userProfile", {{"firstName", "Dana"}, {"lastName", "Smith"}}}},
       .query_tail = "&language_code=de&keyterms=Dana&keyterms=Smith"},
      {.name = "an automatic language sends no language_code",
       .script = connections({steps({kWaitCommit, paragraph("hi", {{0, 0.1}})})}),
       .plan = {feed(1), kClose},
       .calls = {"paragraph 0.000 0.100 hi"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 1600, .commit = true}},
       .settings = {{"language", "System"}},
       .query_tail = ""},
  };
}

TEST_F(LiveCloudPhase, ConnectionsFailAndRecover) {
  for (const Row& row : connection_rows()) run(row);
}

std::vector<Row> session_rows() {
  const Json quota = send({{"message_type", "quota_exceeded"}, {"error", {{"message", "quota"}}}});
  const std::string quota_line =
      R"([Meetings] Live transcription quota_exceeded: {"message":"quota"})";
  return {
      {.name = "the final commit: partials shown, the first paragraph ends the session",
       .script =
           connections({steps({kStarted, kWaitAudio, partial("hel"), kWaitCommit, partial("hello"),
                               paragraph("hello world", {{0, 0.5}, {0.5, 0.9}}),
                               paragraph("never stored", {{1, 2}})})}),
       .plan = {feed(5), kClose},
       .calls = {"partial hel", "partial hello", "paragraph 0.000 0.900 hello world"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 8000, .commit = true}}},
      {.name = "no commit within 4 s of the final message",
       .script = connections({steps(
           {kWaitCommit, partial("almost"), {{"sleep_ms", 1500}}, paragraph("late", {{0, 0.1}})})}),
       .plan = {feed(2), kClose, wait_calls(1), fire_ms(4000)},
       .calls = {"partial almost"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 3200, .commit = true}},
       .fired_ms = {4000}},
      {.name = "paragraphs without usable words span the session to the audio sent",
       .script = connections({steps(
           {wait_samples(4800),
            send({{"message_type", "committed_transcript_with_timestamps"}, {"text", "no words"}}),
            send({{"message_type", "committed_transcript_with_timestamps"},
                  {"text", "spacing only"},
                  {"words", {{{"type", "spacing"}, {"start", 0.1}, {"end", 0.2}}}}}),
            send({{"message_type", "committed_transcript_with_timestamps"},
                  {"text", "not a list"},
                  {"words", "nope"}}),
            send({{"message_type", "committed_transcript_with_timestamps"},
                  {"text", 5},
                  {"words", Json::array()}}),
            kWaitCommit,
            send({{"message_type", "committed_transcript_with_timestamps"},
                  {"text", "a start that is no number"},
                  {"words", {{{"type", "word"}, {"start", "x"}, {"end", 0.4}}}}})})}),
       .plan = {feed(3), wait_calls(4), feed(2), kClose},
       .calls = {"paragraph 0.000 0.300 no words", "paragraph 0.000 0.300 spacing only",
                 "paragraph 0.000 0.300 not a list", "paragraph 0.000 0.300 ",
                 "paragraph 0.000 0.400 a start that is no number"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 8000, .commit = true}}},
      {.name = "frames it ignores and types it only logs",
       .script = connections(
           {steps({send_text_step("not json"),
                   {{"send_binary", "bin"}},
                   send({{"message_type", 5}}),
                   send({{"text", "no type"}}),
                   send_text_step(R"({"message_type":"partial_transcript","text":1e999})"),
                   send({{"message_type", "partial_transcript"}}),
                   send({{"message_type", "session_started"}}),
                   send({{"message_type", "committed_transcript"}, {"text", "plain"}}),
                   send({{"message_type", "commit_throttled"}, {"error", "slow down"}}),
                   send({{"message_type", "input_error"}}),
                   kWaitCommit,
                   paragraph("done", {{0, 0.1}})})}),
       .plan = {feed(2), kClose},
       .calls = {"partial ", "paragraph 0.000 0.100 done"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 3200, .commit = true}},
       .logs = {R"([Meetings] Live transcription commit_throttled: "slow down")",
                "[Meetings] Live transcription input_error: null"}},
      {.name = "auth_error after a paragraph: a new session at once, with the kept text",
       .script = connections(
           {steps({kStarted, wait_samples(3200), paragraph("first part", {{0, 0.1}, {0.1, 0.2}}),
                   send({{"message_type", "auth_error"}, {"error", "token expired"}})}),
            steps({kWaitCommit, paragraph("second part", {{0, 0.1}})})}),
       .plan = {feed_until_connections(2), kClose},
       .calls = {"paragraph 0.000 0.200 first part", "paragraph 0.200 0.300 second part"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0},
                 {.from = 3200, .to = kToEnd, .previous = "first part", .commit = true}},
       .logs = {R"([Meetings] Live transcription auth_error: "token expired")"}},
      {.name = "sessions refused before any paragraph wait 2 s, the fifth pauses",
       .script = connections({steps({quota})}),
       .plan = {feed_until_calls(1), kClose},
       .calls = {kPaused},
       .tokens = 5,
       .upgrades = 5,
       .heard = {{.from = 0}, {.from = 0}, {.from = 0}, {.from = 0}, {.from = 0}},
       .logs = {quota_line, quota_line, quota_line, quota_line, quota_line},
       .fired_ms = {2000, 2000, 2000, 2000},
       .retry_waits_pass = true},
  };
}

TEST_F(LiveCloudPhase, SessionsTurnFramesIntoParagraphs) {
  for (const Row& row : session_rows()) run(row);
}

std::vector<Row> replay_rows() {
  return {
      {.name = "a drop: the audio after the last paragraph opens the next session",
       .script = connections({steps({wait_samples(8000), paragraph("one", {{0.05, 0.25}}),
                                     wait_samples(12800), kDrop}),
                              steps({kWaitCommit, paragraph("two", {{0, 0.5}})})}),
       .plan = {feed_until_connections(2), kClose},
       .calls = {"paragraph 0.050 0.250 one", "paragraph 0.250 0.750 two"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0}, {.from = 4000, .to = kToEnd, .previous = "one", .commit = true}}},
      {.name = "the kept text is the last 50 characters of the latest paragraph",
       .script = connections(
           {steps({wait_samples(3200),
                   paragraph("Grüße an alle, wir fangen gleich mit dem ersten Punkt der "
                             "Tagesordnung an – äöü.",
                             {{0, 0.05}}),
                   kDrop}),
            steps({kWaitCommit, paragraph("next", {{0, 0.1}})})}),
       .plan = {feed(2), wait_calls(1), wait_client_closes(1), kClose},
       .calls = {"paragraph 0.000 0.050 Grüße an alle, wir fangen gleich mit dem ersten Punkt "
                 "der Tagesordnung an – äöü.",
                 "paragraph 0.050 0.150 next"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0, .to = 3200},
                 {.from = 800,
                  .to = 3200,
                  .previous = "ch mit dem ersten Punkt der Tagesordnung an – äöü.",
                  .commit = true}}},
      {.name = "a failed send: that chunk opens the next session",
       .script = connections({steps({wait_samples(100000000)}),
                              steps({kWaitCommit, paragraph("after", {{0, 0.1}})})}),
       .plan = {feed_until_connections(2), kClose},
       .calls = {"paragraph 0.000 0.100 after"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0, .to = 8000}, {.from = 0, .to = kToEnd, .commit = true}},
       .fail_write = std::pair<size_t, size_t>{0, 6}},
      {.name = "unsettled audio at the end of the recording gets one last session",
       .script = connections({steps({wait_samples(3200), kDrop}),
                              steps({kWaitCommit, paragraph("tail", {{0, 0.3}})})}),
       .plan = {feed(3), wait_client_closes(1), kClose},
       .calls = {"paragraph 0.000 0.300 tail"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0}, {.from = 0, .to = 4800, .commit = true}}},
      {.name = "a paragraph ending beyond any sample settles all that was sent",
       .script = connections({steps({wait_samples(4800), paragraph("far", {{-1e300, 1.7e308}}),
                                     wait_samples(8000), kDrop}),
                              steps({kWaitCommit, paragraph("near", {{0, 0.1}})})}),
       .plan = {feed(3), wait_calls(1), feed(2), wait_client_closes(1), kClose},
       .calls = {"paragraph -1e+300 1.7e+308 far", "paragraph 0.300 0.400 near"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0, .to = 8000},
                 {.from = 4800, .to = 8000, .previous = "far", .commit = true}}},
      {.name = "a paragraph ending before the session settles nothing",
       .script = connections({steps({wait_samples(4800), paragraph("back", {{-1e300, -1e300}}),
                                     wait_samples(8000), kDrop}),
                              steps({kWaitCommit, paragraph("near", {{0, 0.1}})})}),
       .plan = {feed(3), wait_calls(1), feed(2), wait_client_closes(1), kClose},
       .calls = {"paragraph -1e+300 -1e+300 back", "paragraph 0.000 0.100 near"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0, .to = 8000},
                 {.from = 0, .to = 8000, .previous = "back", .commit = true}}},
  };
}

TEST_F(LiveCloudPhase, EndedSessionsLoseNoSpeech) {
  for (const Row& row : replay_rows()) run(row);
}

// The peer's voice activity commits what it heard, with word times from the audio.
std::vector<Row> voice_rows() {
  return {
      {.name = "each loud stretch is committed after a second of quiet",
       .script = with(connections({steps({kStarted, {{"vad", true}}})}),
                      {{"vad_texts", {"good morning everyone", "next item"}}}),
       .plan = {feed(50), wait_calls(2), kClose, fire_ms(4000)},
       .calls = {"paragraph 0.500 1.500 good morning everyone", "paragraph 3.000 3.600 next item"},
       .upgrades = 1,
       .heard = {{.from = 0, .to = 80000, .commit = true}},
       .fired_ms = {4000},
       .speech_signal = true},
      {.name = "a drop mid-sentence: the sentence is stored once, in place",
       .script = with(connections({steps({kStarted, wait_samples(16000), kDrop}),
                                   steps({kStarted, {{"vad", true}}})}),
                      {{"vad_texts", {"the whole sentence", "next item"}}}),
       .plan = {feed(10), wait_client_closes(1), feed(40), wait_calls(2), kClose, fire_ms(4000)},
       .calls = {"paragraph 0.500 1.500 the whole sentence", "paragraph 3.000 3.600 next item"},
       .tokens = 2,
       .upgrades = 2,
       .heard = {{.from = 0, .to = 16000}, {.from = 0, .to = 80000, .commit = true}},
       .fired_ms = {4000},
       .speech_signal = true},
  };
}

TEST_F(LiveCloudPhase, VoiceActivityCommitsWhatWasSaid) {
  for (const Row& row : voice_rows()) run(row);
}

}  // namespace
}  // namespace sondrel::meeting_recorder
