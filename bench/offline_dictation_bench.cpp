// The local (Vantor) dictation's own work from the release to the Ctrl+V keystroke, for 10 s and
// 120 s of 48 kHz mono speech: the session's final step (WAV encoding, the speech request and its
// reading), the handing over through the finalized mark, the local cleanup (context, snippet
// protection, dictionary spellings, the cleanup request and its reading) and the paste. The model
// servers are a loopback server speaking their chat API that answers at once; the time it takes
// from a request's last byte to its reply (the "model's" answer) is taken out, as are the finishing
// wait's 10 ms poll (the gap from the mark to the cleanup's start) and the paste worker's fixed 15
// ms keystroke delay. The engine, the session, the pipeline and the paste worker are the real ones,
// on the fake shell and the fake platform.
//
// The pipeline's console lines go to standard output; the figures go to standard error, so
//   bench_offline_dictation > /dev/null
// shows them alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "app/core.hpp"
#include "app/offline_services.hpp"
#include "base/json_writer.hpp"
#include "dictation/finishing_pipeline.hpp"
#include "offline/engine.hpp"
#include "offline/local_chat.hpp"
#include "offline/local_transcription.hpp"
#include "offline/model_server.hpp"
#include "offline/offline_dictation.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_process_spawner.hpp"
#include "shell/fake/fake_shell.hpp"

namespace {

using namespace sondrel;
using Steady = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using Json = nlohmann::json;

constexpr int kWarmUp = 3;
constexpr int kRuns = 20;
constexpr uint32_t kRate = 48000;
constexpr std::string_view kTranscript =
    "um so the meeting moved to thursday please send the notes after lunch eye phone my sig";

// One run's instants and the loopback "model's" answer times.
struct RunClock {
  std::mutex mutex;
  std::condition_variable changed;
  Steady::time_point released;
  std::optional<Steady::time_point> marked;
  std::optional<Steady::time_point> cleanup_start;
  std::optional<Steady::time_point> cleanup_end;
  std::optional<Steady::time_point> keystroke;
  Steady::duration speech_answer{};
  Steady::duration text_answer{};

  void reset() {
    std::lock_guard lock(mutex);
    marked.reset();
    cleanup_start.reset();
    cleanup_end.reset();
    keystroke.reset();
    speech_answer = {};
    text_answer = {};
  }
};

// The session as the local sessions reach it, noting when the mark is raised.
class TimedLink final : public offline::DictationLink {
 public:
  TimedLink(dictation::DictationSession& session, RunClock& run) : session_(session), run_(run) {}
  uint64_t reset_epoch() override { return session_.reset_epoch(); }
  uint64_t current_session_id() override { return session_.session_id(); }
  Flags session_flags(uint64_t sid) override {
    dictation::SessionInputs inputs = session_.session_flags(sid);
    return {.command = inputs.command, .translate = inputs.translate};
  }
  void push_transcript_segment(uint64_t sid, std::string text) override {
    session_.push_transcript_segment(sid, std::move(text));
  }
  void raise_finalized_session(uint64_t sid) override {
    {
      std::lock_guard lock(run_.mutex);
      run_.marked = Steady::now();
    }
    session_.raise_finalized_session(sid);
  }

 private:
  dictation::DictationSession& session_;
  RunClock& run_;
};

// Both model servers, on a thread of their own: each request is read with large reads into one
// buffer, as a model server's HTTP layer would, so the transfer costs what the kernel's copy
// costs and the application's side is what is measured. The time from the body's last byte to
// the reply sent is the "model's answer", taken out. One request per connection.
class BlockingModelServer {
 public:
  using Answer = std::function<std::string(const std::string& body, bool& speech)>;

  BlockingModelServer(RunClock& run, Answer answer) : run_(run), answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("model server");
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BlockingModelServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the blocked accept
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    std::string request;
    request.reserve(16 << 20);
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      request.clear();
      size_t head_end = std::string::npos;
      size_t body_length = 0;
      char buffer[1 << 16];
      for (;;) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        if (head_end == std::string::npos) {
          head_end = request.find("\r\n\r\n");
          if (head_end == std::string::npos) continue;
          std::string head = request.substr(0, head_end);
          std::transform(head.begin(), head.end(), head.begin(),
                         [](unsigned char c) { return std::tolower(c); });
          size_t at = head.find("content-length:");
          if (at != std::string::npos) body_length = std::stoul(head.substr(at + 15));
          head_end += 4;
        }
        if (request.size() >= head_end + body_length) break;
      }
      if (head_end == std::string::npos || request.size() < head_end + body_length) {
        ::close(client);
        continue;
      }
      Steady::time_point start = Steady::now();
      bool speech = false;
      std::string out = answer_(request.substr(head_end, body_length), speech);
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(out.size()) + "\r\nConnection: close\r\n\r\n" + out;
      for (size_t sent = 0; sent < reply.size();) {
        ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      {
        std::lock_guard lock(run_.mutex);
        (speech ? run_.speech_answer : run_.text_answer) += Steady::now() - start;
      }
      ::close(client);
    }
  }

  RunClock& run_;
  Answer answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// A model server's lifeline that is never read: the loopback server stands in for the process.
std::unique_ptr<offline::ModelServer> loopback_model_server(platform::fake::FakeProcessSpawner& s,
                                                            uint16_t port) {
  s.script("supervisor", {});
  platform::SpawnRequest request;
  request.program = "supervisor";
  Result<std::unique_ptr<platform::ChildProcess>> child = s.spawn(request);
  if (!child) std::abort();
  return std::make_unique<offline::ModelServer>(std::move(*child), false,
                                                "0123456789abcdef0123456789abcdef", 1, port);
}

// Keeps a result alive, so that the optimiser does not drop the work that made it.
void benchmark_keep(size_t value) {
  static volatile size_t sink;
  sink = value;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
  const fs::path data = ::mkdtemp(pattern.data());

  app::CoreEnvironment environment;
  environment.lookup = [&data](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return data.string();
    return std::nullopt;
  };
  app::Core core(std::move(environment));
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  shell.settings_store()->set("personalDictionary",
                              Json::array({{{"word", "iPhone"}, {"spokenAs", "eye phone"}}}));
  shell.settings_store()->set(
      "spokenSnippets", Json::array({{{"trigger", "my sig"}, {"expansion", "Best regards, Ada"}}}));

  RunClock run;
  // Both servers: the speech request carries an audio part and gets the transcript; the cleanup
  // request gets its dictation back, placeholders kept.
  BlockingModelServer server(run, [](const std::string& request, bool& speech) {
    Json body = Json::parse(request, nullptr, false);
    std::string text;
    if (body.is_object() && body.contains("messages")) {
      for (const Json& m : body["messages"]) {
        if (m["content"].is_array()) speech = true;
        if (m["content"].is_string()) {
          const std::string& content = m["content"].get_ref<const std::string&>();
          size_t open = content.rfind("<dictation>\n");
          size_t close = content.rfind("\n</dictation>");
          if (open != std::string::npos && close != std::string::npos && close > open) {
            text = content.substr(open + 12, close - open - 12);
          }
        }
      }
    }
    if (speech) text = std::string(kTranscript);
    Json reply = {
        {"choices", Json::array({{{"index", 0},
                                  {"finish_reason", "stop"},
                                  {"message", {{"role", "assistant"}, {"content", text}}}}})}};
    return reply.dump();
  });
  account_gate::AccountGateConfig config;
  config.native_broker = true;
  config.user_id = "bench-user";
  config.sondrel_api_url = "http://127.0.0.1:9";
  config.sondrel_capability = "bench-capability";
  core.account_gate->update_account_gate(config);

  platform::fake::FakeProcessSpawner supervisors;
  {
    auto state = core.offline->lock_state();
    state->owner = "bench-user";
    state->phase = "ready";
    state->dictation = true;
    state->pack = "enhanced-polished";
    state->servers.push_back(loopback_model_server(supervisors, server.port()));
    state->servers.push_back(loopback_model_server(supervisors, server.port()));
  }

  platform::fake::FakePlatform platform;
  platform.foreground_window.set_app({"notes", "Notes", "Shopping"});
  platform.clipboard.copy_from_other_app({.text = "user text", .html = "<b>user</b>"});
  platform.key_injector.on_send([&run](const std::vector<platform::KeyInput>&) {
    std::lock_guard lock(run.mutex);
    if (!run.keystroke) run.keystroke = Steady::now();
    run.changed.notify_all();
  });
  dictation::CuePlayer cues(core.sound_effects, platform.sound_player);
  dictation::PasteWorker paste(dictation::PasteServices{
      .clipboard = &platform.clipboard,
      .key_injector = &platform.key_injector,
      .foreground_window = &platform.foreground_window,
      .shell = &shell,
      .clock = &core.clock(),
      .mark_dictation_stage = {},
  });
  recent_history::RecentHistory history(
      dictation::recent_history_app(core, shell, platform.clipboard));
  dictation::FinishingServices services = dictation::cloud_finishing_services(
      core, shell, paste, platform.foreground_window, cues, history, [] { return uint64_t{3000}; },
      [](uint64_t) -> std::optional<std::string> { return "Notes"; },
      [] { return std::string("Notes"); });
  auto cleanup = services.clean_up_transcript_locally;
  services.clean_up_transcript_locally = [&run, cleanup](std::string_view text, uint64_t sid) {
    {
      std::lock_guard lock(run.mutex);
      run.cleanup_start = Steady::now();
    }
    std::string out = cleanup(text, sid);
    std::lock_guard lock(run.mutex);
    run.cleanup_end = Steady::now();
    return out;
  };
  dictation::FinishingPipeline pipeline(shell, core.clock(), std::move(services));
  dictation::PipelineFinishing finishing(pipeline, history);
  app::OfflineDictationNeighbour offline(*core.offline, shell);
  dictation::StandInNeighbours stand_ins(shell, platform.clipboard);
  dictation::DictationNeighbours neighbours(stand_ins);
  neighbours.finishing = &finishing;
  neighbours.offline_engine = &offline;
  neighbours.notices = &offline;

  std::fprintf(stderr, "load average before: %s\n", load_average().c_str());
  {
    dictation::DictationSession session(core, shell, {platform.media_sessions, cues},
                                        std::move(neighbours));
    pipeline.attach(session);
    auto link = std::make_shared<TimedLink>(session, run);
    for (int seconds : {10, 120}) {
      // 10 ms blocks of a 220 Hz tone, as the capture sends them.
      std::vector<std::vector<int16_t>> blocks(static_cast<size_t>(seconds) * 100);
      for (size_t b = 0; b < blocks.size(); ++b) {
        blocks[b].resize(kRate / 100);
        for (size_t i = 0; i < blocks[b].size(); ++i) {
          double t = static_cast<double>(b * blocks[b].size() + i) / kRate;
          blocks[b][i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 220 * t));
        }
      }
      std::vector<double> own_us, session_us, cleanup_us, paste_us, poll_us, speech_us, text_us,
          total_us;
      for (int i = 0; i < kWarmUp + kRuns; ++i) {
        run.reset();
        session.handle_hotkey_press(app::HotkeyRole::kDictation);
        const uint64_t sid = session.session_id();
        if (!session.is_local_session(sid)) {
          std::fprintf(stderr, "the press did not start a local session\n");
          return 1;
        }
        std::optional<offline::PcmChannel::Sender> sender =
            offline::spawn_offline_dictation({*core.offline, shell, link}, kRate, 1, sid);
        for (const std::vector<int16_t>& block : blocks) sender->send(block);
        // The recording was real time: at the release the session holds every block.
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 2));
        {
          std::lock_guard lock(run.mutex);
          run.released = Steady::now();
        }
        sender.reset();
        session.on_hotkey_released();
        std::unique_lock lock(run.mutex);
        if (!run.changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return run.keystroke.has_value(); }) ||
            !run.marked || !run.cleanup_start || !run.cleanup_end) {
          std::fprintf(stderr, "%d s, run %d: no keystroke\n", seconds, i);
          return 1;
        }
        const Steady::duration in_session = *run.marked - run.released - run.speech_answer;
        const Steady::duration in_cleanup = *run.cleanup_end - *run.cleanup_start - run.text_answer;
        const Steady::duration to_paste =
            *run.keystroke - *run.cleanup_end - dictation::PasteWorker::kKeystrokeDelay;
        if (i >= kWarmUp) {
          session_us.push_back(Micros(in_session).count());
          cleanup_us.push_back(Micros(in_cleanup).count());
          paste_us.push_back(Micros(to_paste).count());
          own_us.push_back(Micros(in_session + in_cleanup + to_paste).count());
          poll_us.push_back(Micros(*run.cleanup_start - *run.marked).count());
          speech_us.push_back(Micros(run.speech_answer).count());
          text_us.push_back(Micros(run.text_answer).count());
          total_us.push_back(Micros(*run.keystroke - run.released).count());
        }
        lock.unlock();
        while (pipeline.finishing_session() != 0) std::this_thread::yield();
      }
      std::fprintf(stderr, "%d dictations of %d s at 48 kHz mono (%zu samples), after %d warm-up\n",
                   kRuns, seconds, blocks.size() * (kRate / 100), kWarmUp);
      auto report = [](const char* name, const std::vector<double>& us) {
        std::fprintf(stderr, "  %-58s median %9.1f us  p90 %9.1f us  max %9.1f us\n", name,
                     percentile(us, 0.5), percentile(us, 0.9), percentile(us, 1.0));
      };
      report("release -> Ctrl+V, everything", total_us);
      report("local path's own work (less answers, poll, 15 ms)", own_us);
      report("  of it: release -> mark, less the speech answer", session_us);
      report("  of it: local cleanup, less the text answer", cleanup_us);
      report("  of it: cleanup end -> Ctrl+V, less 15 ms", paste_us);
      report("taken out: speech model's answer (server, after reading)", speech_us);
      report("taken out: text model's answer (server, after reading)", text_us);
      report("taken out: mark -> cleanup start (the 10 ms poll)", poll_us);

      // Of the session's share, what building the speech request costs before it is sent: the
      // WAV, the request with its Base64 part, and its JSON text.
      std::vector<int16_t> samples;
      for (const std::vector<int16_t>& block : blocks) {
        samples.insert(samples.end(), block.begin(), block.end());
      }
      std::vector<double> wav_us, body_us, text_us_built;
      for (int i = 0; i < kRuns; ++i) {
        Steady::time_point t0 = Steady::now();
        Result<std::string> wav = offline::encode_wav_pcm16(samples, kRate, 1);
        Steady::time_point t1 = Steady::now();
        Json body = offline::build_system_audio_request(*wav, "hints");
        Steady::time_point t2 = Steady::now();
        std::string text = write_json_text(body);
        Steady::time_point t3 = Steady::now();
        benchmark_keep(text.size());
        wav_us.push_back(Micros(t1 - t0).count());
        body_us.push_back(Micros(t2 - t1).count());
        text_us_built.push_back(Micros(t3 - t2).count());
      }
      report("  speech request: WAV encoding", wav_us);
      report("  speech request: the request with its Base64 audio", body_us);
      report("  speech request: its JSON text", text_us_built);
    }
    history.wait_for_writers();
  }
  std::fprintf(stderr, "load average after: %s\n", load_average().c_str());
  fs::remove_all(data);
  return 0;
}
