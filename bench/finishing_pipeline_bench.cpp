// The finishing pipeline's own work for a 300-word dictation: from the finalized mark (raised just
// before the release, so the finishing wait never sleeps) to the Ctrl+V keystroke, on the fake
// platform, with the cloud cleanup answered by a local loopback server. The cleanup round trip
// (network) and the paste worker's fixed 15 ms keystroke delay are measured and taken out; what is
// left is the pipeline itself: joining, preview and log lines, snippet expansion, the clipboard
// save and write, the history hand-over, the timing record and the events.
//
// The pipeline's console lines go to standard output; the figures go to standard error, so
//   bench_finishing_pipeline > /dev/null
// shows them alone.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "app/core.hpp"
#include "base/loopback_http_server.hpp"
#include "dictation/finishing_pipeline.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/fake/fake_shell.hpp"

namespace {

using namespace sondrel;
using Steady = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kWarmUp = 5;
constexpr int kRuns = 40;
constexpr int kWords = 300;

std::string dictation_text() {
  const std::vector<std::string> words = {
      "the",   "meeting", "moved", "to",     "Thursday", "please", "send",  "notes",
      "after", "lunch",   "we",    "should", "review",   "budget", "items", "quickly",
      "and",   "then",    "share", "the",    "slides",   "with",   "team",  "my sig"};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  std::string text;
  for (int i = 0; i < kWords; ++i) {
    if (i) text += ' ';
    text += words[pick(random)];
  }
  return text;
}

// One run's instants, written by the finishing thread, the cleanup call and the paste worker.
struct RunClock {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Steady::time_point> marked;
  std::optional<Steady::time_point> started;
  Steady::duration cleanup{};
  std::optional<Steady::time_point> written;  // the paste call returned: the clipboard holds it
  std::optional<Steady::time_point> keystroke;

  void reset() {
    std::lock_guard lock(mutex);
    marked.reset();
    started.reset();
    cleanup = {};
    written.reset();
    keystroke.reset();
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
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
  shell.settings_store()->set("dictationStylePreferences", {{"autoCleanup", "high"}});
  shell.settings_store()->set(
      "spokenSnippets", nlohmann::json::parse(R"([{"trigger":"my sig","expansion":"Best, Ann"}])"));

  // The local cleanup service: echoes the transcript as the cleaned text.
  LoopbackHttpServer::Options options;
  options.http =
      [](LoopbackHttpServer::Request request) -> Task<std::optional<LoopbackHttpServer::Response>> {
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    std::string text;
    if (body.is_object() && body.contains("transcript") && body["transcript"].is_string()) {
      text = body["transcript"].get<std::string>();
    }
    co_return LoopbackHttpServer::Response(200, {{"Content-Type", "application/json"}},
                                           nlohmann::json{{"text", text}}.dump());
  };
  auto server = LoopbackHttpServer::start(core.runtime.executor(), std::move(options));
  if (!server) {
    std::fprintf(stderr, "cannot start the local service: %s\n", server.error().message.c_str());
    return 1;
  }
  account_gate::AccountGateConfig config;
  config.native_broker = true;
  config.user_id = "bench-user";
  config.sondrel_api_url = "http://127.0.0.1:" + std::to_string((*server)->port());
  config.sondrel_capability = "bench-capability";
  core.account_gate->update_account_gate(config);

  platform::fake::FakePlatform platform;
  platform.foreground_window.set_app({"notes", "Notes", "Shopping"});
  platform.clipboard.copy_from_other_app({.text = "user text", .html = "<b>user</b>"});
  RunClock run;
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
  auto cleanup = services.clean_up_transcript;
  services.clean_up_transcript = [&run, cleanup](uint64_t sid, std::string_view text) {
    Steady::time_point start = Steady::now();
    std::string out = cleanup(sid, text);
    std::lock_guard lock(run.mutex);
    run.cleanup += Steady::now() - start;
    return out;
  };
  auto paste_text = services.paste_plain_text;
  services.paste_plain_text = [&run, paste_text](
                                  std::string_view text,
                                  std::optional<rich_clipboard::ClipboardSnapshot> saved) {
    Result<void> pasted = paste_text(text, std::move(saved));
    std::lock_guard lock(run.mutex);
    run.written = Steady::now();
    return pasted;
  };
  dictation::FinishingPipeline pipeline(shell, core.clock(), std::move(services));

  // Releases reach the pipeline through a finishing neighbour that notes when they arrive.
  struct TimedFinishing final : dictation::Finishing {
    TimedFinishing(RunClock& run, dictation::FinishingPipeline& pipeline,
                   recent_history::RecentHistory& history)
        : run(run), pipeline(pipeline), plain(pipeline, history) {}
    void finalize_and_paste(dictation::FinishingJob job) override {
      {
        std::lock_guard lock(run.mutex);
        run.started = Steady::now();
      }
      pipeline.finalize_and_paste(job);
    }
    void record_recent_dictation(dictation::RecentDictation record) override {
      plain.record_recent_dictation(std::move(record));
    }
    RunClock& run;
    dictation::FinishingPipeline& pipeline;
    dictation::PipelineFinishing plain;
  } finishing(run, pipeline, history);
  dictation::StandInNeighbours stand_ins(shell, platform.clipboard);
  dictation::DictationNeighbours neighbours(stand_ins);
  neighbours.finishing = &finishing;
  {
    dictation::DictationSession session(core, shell, {platform.media_sessions, cues},
                                        std::move(neighbours));
    pipeline.attach(session);
    const std::string text = dictation_text();

    std::vector<double> own_us;
    std::vector<double> to_clipboard_us;
    std::vector<double> keystroke_late_us;
    std::vector<double> from_mark_us;
    std::vector<double> total_us;
    std::vector<double> cleanup_us;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
      run.reset();
      session.handle_hotkey_press(app::HotkeyRole::kDictation);
      uint64_t sid = session.session_id();
      session.push_transcript_segment(sid, text);
      {
        std::lock_guard marked_lock(run.mutex);
        run.marked = Steady::now();
      }
      session.raise_finalized_session(sid);
      session.on_hotkey_released();
      std::unique_lock lock(run.mutex);
      if (!run.changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return run.keystroke.has_value(); })) {
        std::fprintf(stderr, "run %d: no keystroke\n", i);
        return 1;
      }
      Steady::duration total = *run.keystroke - *run.started;
      Steady::duration own = total - run.cleanup - dictation::PasteWorker::kKeystrokeDelay;
      Steady::duration from_mark =
          *run.keystroke - *run.marked - run.cleanup - dictation::PasteWorker::kKeystrokeDelay;
      if (i >= kWarmUp) {
        from_mark_us.push_back(Micros(from_mark).count());
        to_clipboard_us.push_back(Micros(*run.written - *run.started - run.cleanup).count());
        keystroke_late_us.push_back(
            Micros(*run.keystroke - *run.written - dictation::PasteWorker::kKeystrokeDelay)
                .count());
        total_us.push_back(Micros(total).count());
        cleanup_us.push_back(Micros(run.cleanup).count());
        own_us.push_back(Micros(own).count());
      }
      lock.unlock();
      while (pipeline.finishing_session() != 0) std::this_thread::yield();
    }
    history.wait_for_writers();

    std::fprintf(stderr, "%d dictations of %d words (%zu characters), after %d warm-up runs\n",
                 kRuns, kWords, text.size(), kWarmUp);
    auto report = [](const char* name, const std::vector<double>& us) {
      std::fprintf(stderr, "  %-52s median %8.1f us  p90 %8.1f us  max %8.1f us\n", name,
                   percentile(us, 0.5), percentile(us, 0.9), percentile(us, 1.0));
    };
    report("finishing start -> Ctrl+V, everything", total_us);
    report("cleanup round trip to the local service", cleanup_us);
    report("pipeline's own work (less cleanup and 15 ms)", own_us);
    report("  of it: start -> clipboard written, less cleanup", to_clipboard_us);
    report("  of it: Ctrl+V later than its 15 ms", keystroke_late_us);
    report("own work from the mark, release handling included", from_mark_us);
  }
  (*server)->stop();
  server->reset();
  fs::remove_all(data);
  return 0;
}
