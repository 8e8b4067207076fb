// The import's file check and decoding to 16 kHz mono: a 59 min 30 s mp3 (44.1 kHz stereo)
// through check_import_file and decode_to_mono16k beside `ffmpeg -i x.mp3 -ar 16000 -ac 1 -f
// s16le -` on the same file in the same run, and the peak resident size of a fresh process that
// decodes that file, or the 3-hour low-rate mp3 without a Xing header (no declared length), whose
// decoding stops past the hour.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "import/import_audio.hpp"
#include "timed_runs.hpp"

extern char** environ;

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "sondrel-import-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return made;
}

void run(const std::string& line) {
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", line.c_str());
}

// A speaking-like signal: tones whose loudness swings slowly, with some noise, one per channel.
const char* kSignal =
    "aevalsrc=exprs='(sin(2*PI*220*t)+0.5*sin(2*PI*1330*t))*(0.01+0.2*(1+sin(2*PI*0.3*t)))"
    "+0.002*(random(0)-0.5)|(sin(2*PI*330*t)+0.4*sin(2*PI*990*t))*(0.01+0.2*(1+sin(2*PI*0.2*t)))"
    "+0.002*(random(1)-0.5)'";

const fs::path& long_mp3() {
  static const fs::path made = [] {
    fs::path path = folder() / "meeting.mp3";
    run("ffmpeg -v error -nostdin -y -f lavfi -i \"" + std::string(kSignal) +
        ":s=44100:d=3570\" -ac 2 -c:a libmp3lame -b:a 128k '" + path.string() + "'");
    return path;
  }();
  return made;
}

// Three hours at 8 kHz mono, 8 kb/s, without the header that declares its length.
const fs::path& undeclared_mp3() {
  static const fs::path made = [] {
    fs::path path = folder() / "three-hours.mp3";
    run("ffmpeg -v error -nostdin -y -f lavfi -i \"sine=frequency=300:sample_rate=8000:"
        "duration=10800\" -ac 1 -c:a libmp3lame -b:a 8k -write_xing 0 '" +
        path.string() + "'");
    return path;
  }();
  return made;
}

// Checks and decodes the whole file; the 16 kHz samples handed out, or -1 when refused.
int64_t check_and_decode(const fs::path& path, std::string* error = nullptr) {
  Result<ImportAudio> audio = check_import_file(path);
  if (!audio) {
    if (error != nullptr) *error = audio.error().message;
    return -1;
  }
  const std::atomic<bool> cancel{false};
  int64_t samples = 0;
  for (;;) {
    Result<std::optional<DecodedChunk>> piece = decode_to_mono16k(*audio, cancel);
    if (!piece) {
      if (error != nullptr) *error = piece.error().message;
      break;
    }
    if (!*piece) break;
    samples += static_cast<int64_t>((*piece)->samples.size());
  }
  return samples;
}

void BM_CheckAndDecodeMp3(benchmark::State& state) {
  const fs::path& mp3 = long_mp3();
  int64_t samples = 0;
  for (auto _ : state) {
    samples = check_and_decode(mp3);
    if (samples < 0) state.SkipWithError("the file was refused");
  }
  state.counters["seconds_decoded"] = static_cast<double>(samples) / kOutputRate;
}
void BM_FfmpegDecodeMp3(benchmark::State& state) {
  const std::string line = "ffmpeg -v error -nostdin -i '" + long_mp3().string() +
                           "' -ar 16000 -ac 1 -f s16le - > /dev/null";
  for (auto _ : state) run(line);
}

BENCHMARK(BM_CheckAndDecodeMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The process's own peak resident size in KiB (a fresh program's, after exec, is its own).
long own_peak_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Runs this program again in `mode` on `file`; false when it failed.
bool run_child(const char* self, const std::string& mode, const fs::path& file) {
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode.c_str()),
                  const_cast<char*>(path.c_str()), nullptr};
  std::fflush(stdout);
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print_summary(const bench::TimedRunsReporter& runs, const char* self) {
  const double ours = runs.time("BM_CheckAndDecodeMp3/iterations:3/real_time");
  const double theirs = runs.time("BM_FfmpegDecodeMp3/iterations:3/real_time");
  if (ours > 0 && theirs > 0) {
    std::printf("check + decode_to_mono16k / ffmpeg -ar 16000 -ac 1: %.2f of its speed\n",
                theirs / ours);
  }
  std::printf("peak resident size of a fresh process that checks and decodes:\n");
  run_child(self, "--idle", "");
  run_child(self, "--decode", long_mp3());
  run_child(self, "--decode", undeclared_mp3());
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
}

}  // namespace
}  // namespace sondrel::import

int main(int argc, char** argv) {
  // The measured child: decodes one file and says how far it got.
  if (argc == 3 && std::strcmp(argv[1], "--idle") == 0) {
    std::printf("  nothing (the program alone): %ld KiB\n", sondrel::import::own_peak_kib());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) {
    std::string error;
    const int64_t samples = sondrel::import::check_and_decode(argv[2], &error);
    std::printf("  %s: %ld KiB; %.1f s decoded%s%s\n", argv[2], sondrel::import::own_peak_kib(),
                static_cast<double>(samples) / sondrel::import::kOutputRate,
                error.empty() ? "" : ", then: ", error.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  sondrel::import::print_summary(reporter, "/proc/self/exe");
  benchmark::Shutdown();
  return 0;
}
