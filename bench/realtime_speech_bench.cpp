// The realtime speech client against an in-process loopback speech socket.
//
// BM_ReleaseToPasteReady: from the release (the audio channel closes) until the session is final,
// when the service answers the final commit at once; BM_SocketRoundTrip: one message there and
// back on the same kind of socket. The client's own share is the difference of the two.
//
// BM_LongDictationMemory: ten minutes of 48 kHz stereo audio in 10 ms blocks streamed through one
// session, faster than real time (each second of audio waits only until the service has it); the
// counters are the resident set in MiB after 1, 5 and 10 minutes of audio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/loopback_http_server.hpp"
#include "base/runtime.hpp"
#include "base/websocket_client.hpp"
#include "dictation_timing/timing_table.hpp"
#include "realtime_speech/realtime_session.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel {
namespace {

using Clock = std::chrono::steady_clock;

// The service: counts audio chunks; answers the final commit with a committed transcript and a
// close; echoes any message that is not audio.
struct Service {
  std::atomic<uint64_t> chunks{0};
  std::unique_ptr<LoopbackHttpServer> server;

  static Task<void> serve(Service* self, LoopbackHttpServer::WebSocketUpgrade upgrade) {
    Result<std::unique_ptr<WebSocket>> socket = co_await upgrade.accept();
    if (!socket) co_return;
    for (;;) {
      Result<WebSocketMessage> got = co_await (*socket)->read();
      if (!got) co_return;
      if (got->data.find("\"input_audio_chunk\"") == std::string::npos) {
        WebSocketMessage echo(false, got->data);
        (void)co_await (*socket)->write(std::move(echo));
      } else if (got->data.find("\"commit\":true") != std::string::npos) {
        WebSocketMessage reply(false, R"({"message_type":"committed_transcript","text":"done"})");
        (void)co_await (*socket)->write(std::move(reply));
        (void)co_await (*socket)->close(1000, "");
        co_return;
      } else {
        ++self->chunks;
      }
    }
  }

  void start(Runtime& runtime) {
    LoopbackHttpServer::Options options;
    options.http =
        [](LoopbackHttpServer::Request) -> Task<std::optional<LoopbackHttpServer::Response>> {
      co_return std::nullopt;
    };
    options.websocket = [this](LoopbackHttpServer::WebSocketUpgrade upgrade) {
      return serve(this, std::move(upgrade));
    };
    server = std::move(*LoopbackHttpServer::start(runtime.executor(), std::move(options)));
  }
  std::string ws_base() const { return "ws://127.0.0.1:" + std::to_string(server->port()); }
};

std::vector<int16_t> stereo_block(size_t index) {
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < 480; ++i) {
    double t = static_cast<double>(index * 480 + i) / 48000.0;
    auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
    block[2 * i] = v;
    block[2 * i + 1] = v;
  }
  return block;
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// One process-wide client side: gate, shell, timing and the dictation link of the bench.
struct Client {
  RealClock clock;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  dictation_timing::TimingTable timing{clock};
  Runtime runtime;
  std::shared_ptr<account_gate::AccountGate> gate =
      account_gate::AccountGate::create(runtime, clock);
  Service service;
  std::shared_ptr<realtime_speech::SpeechContext> context;

  std::mutex mutex;
  std::promise<Clock::time_point>* finalized = nullptr;  // guarded by mutex

  Client() {
    service.start(runtime);
    account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = "bench-user";
    // Nothing listens there: the background prewarm after each connect fails at once.
    config.sondrel_api_url = "http://127.0.0.1:9";
    config.sondrel_capability = "cap";
    gate->update_account_gate(config);
    context = std::make_shared<realtime_speech::SpeechContext>(realtime_speech::SpeechContext{
        .runtime = runtime,
        .clock = clock,
        .shell = shell,
        .gate = gate,
        .timing = timing,
        .dictation = {
            .is_dictation_recording = [] { return false; },
            .mark_stream_ready = [](uint64_t) {},
            .push_transcript_segment = [](uint64_t, std::string) {},
            .raise_finalized_session =
                [this](uint64_t) {
                  Clock::time_point now = Clock::now();
                  std::lock_guard lock(mutex);
                  if (finalized != nullptr) finalized->set_value(now);
                  finalized = nullptr;
                },
        },
        .service_base = service.ws_base(),
    });
  }
  // The next session finds a prewarmed token, as a dictation usually does.
  void prewarm() {
    account_gate::MintElevenLabsTokenResponse reply;
    reply.token = "bench-token";
    gate->store_prewarmed_token(*gate->account_gate_snapshot(), reply);
  }
};

Client& client() {
  static Client* c = new Client();  // never destroyed: sessions may still wind down at exit
  return *c;
}

void BM_ReleaseToPasteReady(benchmark::State& state) {
  Client& c = client();
  uint64_t session = 0;
  for (auto _ : state) {
    c.prewarm();
    auto [audio, receiver] = UnboundedChannel<realtime_speech::SpeechPcmBlock>::make();
    uint64_t before = c.service.chunks.load();
    for (size_t i = 0; i < 10; ++i) audio.send(stereo_block(i));
    std::promise<Clock::time_point> final_at;
    std::future<Clock::time_point> final_future = final_at.get_future();
    {
      std::lock_guard lock(c.mutex);
      c.finalized = &final_at;
    }
    std::future<void> done = c.runtime.spawn_future(realtime_speech::cloud_dictation_session(
        c.context, std::move(receiver), 48000, 2, ++session));
    // Released once the audio so far has reached the service, as a held key would have it.
    while (c.service.chunks.load() < before + 10) std::this_thread::yield();
    Clock::time_point released = Clock::now();
    audio.close();
    Clock::time_point final_time = final_future.get();
    state.SetIterationTime(std::chrono::duration<double>(final_time - released).count());
    done.wait();
  }
}
BENCHMARK(BM_ReleaseToPasteReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SocketRoundTrip(benchmark::State& state) {
  Client& c = client();
  auto round_trips = [&]() -> Task<std::vector<double>> {
    std::vector<double> times;
    auto socket = co_await connect_websocket(c.service.ws_base() + "/");
    if (!socket) co_return times;
    for (int64_t i = 0; i < state.max_iterations; ++i) {
      Clock::time_point start = Clock::now();
      WebSocketMessage ping(false, R"({"message_type":"ping"})");
      (void)co_await (*socket)->write(std::move(ping));
      (void)co_await (*socket)->read();
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    co_return times;
  };
  std::vector<double> times = c.runtime.spawn_future(round_trips()).get();
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(i < times.size() ? times[i++] : 0);
}
BENCHMARK(BM_SocketRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_LongDictationMemory(benchmark::State& state) {
  Client& c = client();
  for (auto _ : state) {
    c.prewarm();
    auto [audio, receiver] = UnboundedChannel<realtime_speech::SpeechPcmBlock>::make();
    std::promise<Clock::time_point> final_at;
    {
      std::lock_guard lock(c.mutex);
      c.finalized = &final_at;
    }
    std::future<void> done = c.runtime.spawn_future(
        realtime_speech::cloud_dictation_session(c.context, std::move(receiver), 48000, 2, 1000));
    const uint64_t start = c.service.chunks.load();
    state.counters["rss_start_mib"] = resident_mib();
    for (size_t second = 1; second <= 600; ++second) {
      for (size_t b = 0; b < 100; ++b) audio.send(stereo_block(second * 100 + b));
      while (c.service.chunks.load() < start + second * 100) std::this_thread::yield();
      if (second == 60) state.counters["rss_1min_mib"] = resident_mib();
      if (second == 300) state.counters["rss_5min_mib"] = resident_mib();
      if (second == 600) state.counters["rss_10min_mib"] = resident_mib();
    }
    audio.close();
    final_at.get_future().wait();
    done.wait();
  }
}
BENCHMARK(BM_LongDictationMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace sondrel

BENCHMARK_MAIN();
