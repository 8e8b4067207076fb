// The waveform of an hour of audio: read_waveform of a 16 kHz mono WAV beside `sox FILE -n stats`
// and of a 48 kHz stereo M4A beside the ffmpeg command line's astats pass, in the same run, and
// the heap growth of one read (one decoded block plus the levels).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "meetings/waveform.hpp"
#include "timed_runs.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "sondrel-waveform-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return made;
}

void run(const std::string& line) {
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", line.c_str());
}

// An hour of an amplitude-modulated tone, so the levels vary.
const fs::path& hour_wav() {
  static const fs::path made = [] {
    fs::path path = folder() / "hour.wav";
    run("ffmpeg -v error -nostdin -y -f lavfi -i \"aevalsrc=exprs='sin(2*PI*440*t)*(0.01+0.2*(1+"
        "sin(2*PI*0.3*t)))':s=16000:d=3600\" -c:a pcm_s16le '" +
        path.string() + "'");
    return path;
  }();
  return made;
}

const fs::path& hour_m4a() {
  static const fs::path made = [] {
    fs::path path = folder() / "hour.m4a";
    run("ffmpeg -v error -nostdin -y -f lavfi -i \"aevalsrc=exprs='sin(2*PI*440*t)*(0.01+0.2*(1+"
        "sin(2*PI*0.3*t)))|0.5*sin(2*PI*330*t)':s=48000:c=stereo:d=3600\" -c:a aac -b:a 128k '" +
        path.string() + "'");
    return path;
  }();
  return made;
}

void BM_ReadWaveformWav(benchmark::State& state) {
  const fs::path& file = hour_wav();
  for (auto _ : state) benchmark::DoNotOptimize(read_waveform(file));
}
void BM_SoxStatsWav(benchmark::State& state) {
  const std::string line = "sox '" + hour_wav().string() + "' -n stats 2>/dev/null";
  for (auto _ : state) run(line);
}
void BM_ReadWaveformM4a(benchmark::State& state) {
  const fs::path& file = hour_m4a();
  for (auto _ : state) benchmark::DoNotOptimize(read_waveform(file));
}
void BM_FfmpegAstatsM4a(benchmark::State& state) {
  const std::string line =
      "ffmpeg -v error -nostdin -i '" + hour_m4a().string() + "' -af astats -f null - 2>/dev/null";
  for (auto _ : state) run(line);
}

BENCHMARK(BM_ReadWaveformWav)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SoxStatsWav)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadWaveformM4a)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegAstatsM4a)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void print_summary(const bench::TimedRunsReporter& runs) {
  auto ratio = [&](const char* ours, const char* reference) {
    const double o = runs.time(ours);
    const double r = runs.time(reference);
    if (o <= 0 || r <= 0) return;
    std::printf("%-20s / %-20s = %.2fx the time (%.2f of the speed)\n", ours, reference, o / r,
                r / o);
  };
  ratio("BM_ReadWaveformWav/iterations:3/real_time", "BM_SoxStatsWav/iterations:3/real_time");
  ratio("BM_ReadWaveformM4a/iterations:3/real_time", "BM_FfmpegAstatsM4a/iterations:3/real_time");
  // The files are on disk, not in memory: the peak stays near the process's own size.
  const long before = max_rss_kib();
  Result<std::vector<uint8_t>> levels = read_waveform(hour_m4a());
  std::printf(
      "levels of an hour: %zu; peak resident size %ld KiB before the last read, %ld after\n",
      levels ? levels->size() : 0, before, max_rss_kib());
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
}

}  // namespace
}  // namespace sondrel::meetings

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  sondrel::meetings::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
