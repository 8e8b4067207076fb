// The in-process Whisper recognizer against whisper.cpp's own command line, on the same 10 s clip
// and model, with the same decoding (greedy, best of 1, no timestamps, non-speech tokens
// suppressed, English, the library's default thread count) in the same run. Compared: the
// recognition (whisper_transcribe, whose load is done beforehand, against the CLI's own total
// time less its own load time), the loads beside it, and the process's resident memory before a
// load, after it (and a recognition) and after the engine's idle unload.
// Targets: a recognition time ratio at most 1.05; the unload gives back at least 90% of what the
// load took.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "base/runtime.hpp"
#include "offline/engine.hpp"
#include "offline/engine_status.hpp"
#include "offline/local_whisper.hpp"
#include "shell/fake/fake_shell.hpp"
#include "timed_runs.hpp"

namespace sondrel::offline {
namespace {

constexpr const char* kHints = R"({"languageHint":"en"})";

std::string file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The library's own thread count for a recognition, which the CLI is given too.
int library_threads() { return std::min(4, static_cast<int>(std::thread::hardware_concurrency())); }

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct CliTimes {
  double load_ms = 0;
  double total_ms = 0;
};

CliTimes run_cli() {
  const std::string command = std::string("'") + SONDREL_WHISPER_CLI + "' -m '" +
                              SONDREL_BENCH_WHISPER_MODEL + "' -f '" + SONDREL_BENCH_CLIP +
                              "' -t " + std::to_string(library_threads()) +
                              " -bs 1 -bo 1 -l en -nt -sns 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) std::abort();
  std::string output;
  std::array<char, 4096> buffer{};
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), got);
  }
  if (::pclose(pipe) != 0) {
    std::fputs(output.c_str(), stderr);
    std::abort();
  }
  auto figure = [&output](const char* name) {
    std::smatch found;
    const std::regex pattern(std::string(name) + R"( time =\s*([0-9.]+) ms)");
    if (!std::regex_search(output, found, pattern)) std::abort();
    return std::stod(found[1]);
  };
  return {.load_ms = figure("load"), .total_ms = figure("total")};
}

std::shared_ptr<WhisperModel> load() {
  Result<std::shared_ptr<WhisperModel>> model = load_whisper_model(SONDREL_BENCH_WHISPER_MODEL);
  if (!model) std::abort();
  return *model;
}

double g_our_load_ms = 0;
double g_cli_load_ms = 0;

void BM_WhisperTranscribeInProcess(benchmark::State& state) {
  const std::string wav = file_bytes(SONDREL_BENCH_CLIP);
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<WhisperModel> model = load();
  g_our_load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::atomic<uint64_t> generation{0};
  RealClock clock;
  for (auto _ : state) {
    Result<std::string> text = whisper_transcribe(
        model, wav, kHints, {.engine_generation = &generation, .generation = 0, .clock = &clock});
    if (!text || text->empty()) std::abort();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WhisperTranscribeInProcess)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WhisperCliRecognition(benchmark::State& state) {
  double load_ms = 0;
  for (auto _ : state) {
    const CliTimes times = run_cli();
    load_ms += times.load_ms;
    state.SetIterationTime((times.total_ms - times.load_ms) / 1000.0);
  }
  g_cli_load_ms = load_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WhisperCliRecognition)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

class SignedOutHost final : public EngineHost {
 public:
  std::optional<std::string> current_account_user_id() override { return std::nullopt; }
  NewestDictation newest_dictation() override { return {}; }
  void advance_reset_epoch() override {}
  void cancel_active_dictation() override {}
  void position_visualizer_window(shell::Shell&) override {}
};

// Resident memory around one load, recognition and idle unload (the engine's stop, which is
// what the idle timer runs without keep-ready), in MB.
void report_memory() {
  Runtime runtime;
  SignedOutHost host;
  shell::fake::FakeShellBuilder builder;
  auto built = builder.build({});
  Engine engine(EngineOptions{.runtime = &runtime, .host = &host});
  const std::string wav = file_bytes(SONDREL_BENCH_CLIP);

  // The first cycle also pages in the library's code and builds its process-wide state; the
  // second is what every later load and unload costs.
  for (const char* cycle : {"first", "second"}) {
    const uint64_t before = resident_bytes();
    {
      std::shared_ptr<WhisperModel> model = load();
      RealClock clock;
      Result<std::string> text = whisper_transcribe(model, wav, kHints,
                                                    {.engine_generation = &engine.engine_generation,
                                                     .generation = engine.engine_generation.load(),
                                                     .clock = &clock});
      if (!text) std::abort();
      engine.lock_state()->whisper = std::move(model);
    }
    const uint64_t loaded = resident_bytes();
    std::promise<void> stopped;
    runtime.spawn([&]() -> Task<void> {
      (void)co_await stop_local_engine(engine, **built);
      stopped.set_value();
    }());
    stopped.get_future().wait();
    const uint64_t unloaded = resident_bytes();
    const double took = static_cast<double>(loaded) - static_cast<double>(before);
    const double gave_back = static_cast<double>(loaded) - static_cast<double>(unloaded);
    std::printf(
        "resident memory, %s cycle: %.1f MB before the load, %.1f MB after it and a "
        "recognition, %.1f MB after the idle unload; the unload gave back %.0f%% of the %.1f MB "
        "the load took (target at least 90%%)\n",
        cycle, before / 1e6, loaded / 1e6, unloaded / 1e6,
        took > 0 ? 100.0 * gave_back / took : 100.0, took / 1e6);
  }
}

}  // namespace
}  // namespace sondrel::offline

int main(int argc, char** argv) {
  using namespace sondrel::offline;
  // The memory figures first, while the process holds nothing of the library yet.
  report_memory();
  benchmark::Initialize(&argc, argv);
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_WhisperTranscribeInProcess/iterations:20");
  const double cli = reporter.time("BM_WhisperCliRecognition/iterations:20/manual_time");
  if (ours > 0 && cli > 0) {
    std::printf(
        "recognition of the 10 s clip: in process %.2f ms, whisper-cli %.2f ms, ratio "
        "%.3f (target at most 1.05)\n",
        ours, cli, ours / cli);
    std::printf("load: in process %.2f ms, whisper-cli %.2f ms (its own figure)\n", g_our_load_ms,
                g_cli_load_ms);
  }
  benchmark::Shutdown();
  return 0;
}
