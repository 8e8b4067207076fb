// The meeting audio's finishing on an hour of audio: write_aac_m4a on 48 kHz mono beside
// `ffmpeg -c:a aac -b:a 96k` on the same PCM in the same run, the whole finishing of a one-hour
// 16 kHz recording (levelling, upsampling, encoding, read-back), the upsampler alone in samples
// per second, and the peak resident size around one encode.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "meeting_audio/aac_writer.hpp"
#include "meeting_audio/audio_worker.hpp"
#include "meeting_audio/upsampler.hpp"
#include "meeting_audio/wav_file.hpp"
#include "timed_runs.hpp"

namespace sondrel::meeting_audio {
namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "sondrel-audio-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return made;
}

void run(const std::string& line) {
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", line.c_str());
}

// An hour of a speaking-like signal: a tone whose loudness swings slowly, with some noise.
const char* kHourSignal =
    "aevalsrc=exprs='(sin(2*PI*220*t)+0.5*sin(2*PI*1330*t))*(0.01+0.2*(1+sin(2*PI*0.3*t)))"
    "+0.002*(random(0)-0.5)'";

const fs::path& hour_pcm48() {
  static const fs::path made = [] {
    fs::path path = folder() / "hour48.s16";
    run("ffmpeg -v error -nostdin -y -f lavfi -i \"" + std::string(kHourSignal) +
        ":s=48000:d=3600\" -f s16le '" + path.string() + "'");
    return path;
  }();
  return made;
}

const fs::path& hour_wav16() {
  static const fs::path made = [] {
    fs::path path = folder() / "hour16.wav";
    run("ffmpeg -v error -nostdin -y -f lavfi -i \"" + std::string(kHourSignal) +
        ":s=16000:d=3600\" -c:a pcm_s16le '" + path.string() + "'");
    return path;
  }();
  return made;
}

// Raw 16-bit samples from a file, through a small buffer.
class RawFileSource final : public SampleSource {
 public:
  explicit RawFileSource(const fs::path& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~RawFileSource() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::optional<int16_t> next() override {
    if (at_ == filled_) {
      filled_ = file_ == nullptr ? 0 : std::fread(buffer_.data(), 2, buffer_.size(), file_);
      at_ = 0;
      if (filled_ == 0) return std::nullopt;
    }
    return buffer_[at_++];
  }

 private:
  std::FILE* file_;
  std::vector<int16_t> buffer_ = std::vector<int16_t>(8192);
  size_t filled_ = 0;
  size_t at_ = 0;
};

void BM_WriteAacM4aHour48k(benchmark::State& state) {
  const fs::path& pcm = hour_pcm48();
  for (auto _ : state) {
    RawFileSource source(pcm);
    Result<void> written =
        write_aac_m4a(platform::posix_file_system(), folder() / "ours.m4a", 48000, source);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
}
void BM_FfmpegAacHour48k(benchmark::State& state) {
  const std::string line = "ffmpeg -v error -nostdin -y -f s16le -ar 48000 -ac 1 -i '" +
                           hour_pcm48().string() + "' -c:a aac -b:a 96k '" +
                           (folder() / "ffmpeg.m4a").string() + "'";
  for (auto _ : state) run(line);
}

void BM_FinishOneHourRecording(benchmark::State& state) {
  const fs::path meeting = folder() / "meeting";
  std::mutex audio_lock;
  fs::create_directories(meeting);
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(hour_wav16(), meeting / "audio.wav", fs::copy_options::overwrite_existing);
    fs::remove(meeting / "audio.m4a");
    state.ResumeTiming();
    Result<void> finished =
        finish_meeting_folder(platform::posix_file_system(), meeting, "recording",
                              [&] { return std::unique_lock(audio_lock); });
    if (!finished) state.SkipWithError(finished.error().message.c_str());
  }
}

void BM_UpsampleOneHour(benchmark::State& state) {
  uint64_t samples = 0;
  for (auto _ : state) {
    Result<WavReader> reader = WavReader::open(platform::posix_file_system(), hour_wav16());
    if (!reader) {
      state.SkipWithError(reader.error().message.c_str());
      break;
    }
    UpsampledWavSource source(*reader);
    int64_t sum = 0;
    while (std::optional<int16_t> s = source.next()) {
      sum += *s;
      ++samples;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples_per_second"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WriteAacM4aHour48k)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegAacHour48k)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FinishOneHourRecording)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UpsampleOneHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void print_summary(const bench::TimedRunsReporter& runs) {
  const double ours = runs.time("BM_WriteAacM4aHour48k/iterations:2/real_time");
  const double theirs = runs.time("BM_FfmpegAacHour48k/iterations:2/real_time");
  if (ours > 0 && theirs > 0) {
    std::printf("write_aac_m4a / ffmpeg -c:a aac: %.2f of its speed\n", theirs / ours);
  }
  // The PCM is on disk, not in memory: an hour's encode leaves the peak where it was.
  const long before = max_rss_kib();
  RawFileSource source(hour_pcm48());
  Result<void> written =
      write_aac_m4a(platform::posix_file_system(), folder() / "ours.m4a", 48000, source);
  std::printf("encode of an hour: %s; peak resident size %ld KiB before, %ld after\n",
              written ? "ok" : written.error().message.c_str(), before, max_rss_kib());
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
}

}  // namespace
}  // namespace sondrel::meeting_audio

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  sondrel::meeting_audio::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
