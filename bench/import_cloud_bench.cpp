// The cloud upload's two costs: the FLAC copy of an hour of 16 kHz speech-like audio, beside the
// flac program with the same settings, and uploads to the api stand-in (100 MiB direct, 250 MiB
// in parts), beside curl -T of the same bytes to the same routes. Each prints its ratio, the
// copy's size against flac's, and the peak memory of the conversion and of an upload.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "import/cloud_transcription.hpp"
#include "import/upload_copy.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "support/peer_process.hpp"
#include "timed_runs.hpp"

namespace sondrel::bench {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;

fs::path scratch() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "import-cloud-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

void put(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An hour of something like speech: a voice whose pitch wanders, in syllables and pauses, with
// a little noise; written in blocks.
fs::path hour_of_speech() {
  const fs::path path = scratch() / "audio.wav";
  if (fs::exists(path)) return path;
  const uint32_t samples = 3600 * 16000;
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  put(out, 36 + samples * 2, 4);
  out << "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, 16000, 4);
  put(out, 32000, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out << "data";
  put(out, samples * 2, 4);
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 120);
  std::vector<int16_t> block(16000);
  double phase = 0;
  for (uint32_t second = 0; second < 3600; ++second) {
    for (size_t i = 0; i < block.size(); ++i) {
      const double t = second + static_cast<double>(i) / 16000;
      const double syllable = std::max(0.0, std::sin(2 * M_PI * 3.5 * t));  // about 4 a second
      const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.3 * t);
      phase += 2 * M_PI * pitch / 16000;
      const double v = syllable * (5000 * std::sin(phase) + 1800 * std::sin(3 * phase) +
                                   900 * std::sin(5 * phase)) +
                       noise(random);
      block[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    out.write(reinterpret_cast<const char*>(block.data()), block.size() * 2);
  }
  return path;
}

long peak_kib_of_child(const std::function<void()>& work) {
  pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  return usage.ru_maxrss;
}

void BM_ConvertWavToFlac60min(benchmark::State& state) {
  const fs::path wav = hour_of_speech();
  const fs::path flac = scratch() / "upload.flac";
  for (auto _ : state) {
    Result<void> done = import::convert_wav_to_flac(wav, flac);
    if (!done) return state.SkipWithError(done.error().message.c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(flac));
}
BENCHMARK(BM_ConvertWavToFlac60min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const std::string kFlacSettings =
    "-s -f -5 -b 4096 -l 10 -q 15 -A 'tukey(0.4)' --no-padding --no-seektable";

void BM_FlacProgram60min(benchmark::State& state) {
  const fs::path wav = hour_of_speech();
  const fs::path flac = scratch() / "program.flac";
  const std::string command =
      "flac " + kFlacSettings + " -o '" + flac.string() + "' '" + wav.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("flac failed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(flac));
}
BENCHMARK(BM_FlacProgram60min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The api stand-in with the file transcription, and a gate signed in to it.
struct Upload {
  Runtime runtime;
  ManualClock clock;
  platform::fake::FakeTimeZone time_zone;
  std::shared_ptr<account_gate::AccountGate> gate =
      account_gate::AccountGate::create(runtime, clock, {.time_zone = &time_zone});
  std::optional<testing::PeerProcess> peer;

  Upload() {
    nlohmann::json script = {
        {"meetings", {{"transcript", {{"speakers", {"s1"}}, {"turns", nlohmann::json::array()}}}}}};
    Result<testing::PeerProcess> started = testing::PeerProcess::start("api", script);
    if (!started) return;
    peer.emplace(std::move(*started));
    account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = "user-1";
    config.sondrel_api_url = peer->url();
    config.sondrel_capability = "cap-1";
    gate->update_account_gate(config);
  }

  bool send(const fs::path& file) {
    auto result = runtime.spawn_future(import::transcribe_file_in_cloud(
        {.runtime = &runtime, .clock = &clock, .gate = gate.get()}, nullptr, file, {}, 60));
    return result.get().has_value();
  }
};

Upload& upload() {
  static Upload u;
  return u;
}

fs::path file_of(uint64_t size, const std::string& name) {
  const fs::path path = scratch() / name;
  if (fs::exists(path) && fs::file_size(path) == size) return path;
  // Real bytes, not a hole: the page cache then holds what both senders read.
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(5);
  std::vector<uint64_t> block(kMiB / 8);
  for (uint64_t done = 0; done < size; done += kMiB) {
    for (uint64_t& v : block) v = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(kMiB, size - done)));
  }
  return path;
}

uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  }
  return 0;
}

void upload_bench(benchmark::State& state, uint64_t size, const char* name) {
  Upload& u = upload();
  if (!u.peer) return state.SkipWithError("the stand-in did not start");
  const fs::path file = file_of(size, name);
  u.send(file);                                   // warm: connections, page cache
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const uint64_t before = status_kib("VmRSS:");
  for (auto _ : state) {
    if (!u.send(file)) return state.SkipWithError("the upload failed");
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(status_kib("VmHWM:") - before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_UploadDirect100MiB(benchmark::State& state) {
  upload_bench(state, 100 * kMiB, "direct.wav");
}
BENCHMARK(BM_UploadDirect100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UploadChunked250MiB(benchmark::State& state) {
  upload_bench(state, 250 * kMiB, "chunked.wav");
}
BENCHMARK(BM_UploadChunked250MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDirect100MiB(benchmark::State& state) {
  Upload& u = upload();
  if (!u.peer) return state.SkipWithError("the stand-in did not start");
  const fs::path file = file_of(100 * kMiB, "direct.wav");
  const std::string command =
      "curl -sf --noproxy '*' -o /dev/null -X POST -T '" + file.string() +
      "' -H 'Authorization: Bearer cap-1' -H 'Content-Type: audio/wav' -H 'Expect:' '" +
      u.peer->url() + "/v1/meetings/transcribe?filename=direct.wav&duration=60'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 100 * kMiB));
}
BENCHMARK(BM_CurlDirect100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same 250 MiB in the same three parts, each sent by curl -T to the part route, between the
// start and the completion that curl posts as well.
void BM_CurlChunked250MiB(benchmark::State& state) {
  Upload& u = upload();
  if (!u.peer) return state.SkipWithError("the stand-in did not start");
  const fs::path file = file_of(250 * kMiB, "chunked.wav");
  std::vector<fs::path> parts;
  for (uint64_t k = 0; k < 3; ++k) {
    const fs::path part = scratch() / ("part-" + std::to_string(k + 1) + ".bin");
    if (!fs::exists(part)) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(k * 100 * kMiB));
      std::vector<char> bytes(std::min<uint64_t>(100 * kMiB, 250 * kMiB - k * 100 * kMiB));
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      std::ofstream(part, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    parts.push_back(part);
  }
  const std::string curl = "curl -sf --noproxy '*' -o /dev/null -H 'Authorization: Bearer cap-1' ";
  const std::string api = u.peer->url() + "/v1/meetings/";
  std::vector<std::string> commands = {
      curl +
      "-H 'Content-Type: application/json' --data-binary "
      "'{\"bytes\":262144000,\"contentType\":\"audio/wav\",\"duration\":60}' '" +
      api + "uploads/start'"};
  for (size_t k = 0; k < parts.size(); ++k) {
    commands.push_back(curl + "-X PUT -T '" + parts[k].string() +
                       "' -H 'Content-Type: application/octet-stream' -H 'Expect:' '" + api +
                       "uploads/part?id=upload-1&uploadId=mp-1&part=" + std::to_string(k + 1) +
                       "'");
  }
  commands.push_back(
      curl +
      "-H 'Content-Type: application/json' --data-binary "
      "'{\"duration\":60,\"id\":\"upload-1\",\"keyterms\":[],\"parts\":["
      "{\"etag\":\"etag-1\",\"partNumber\":1},{\"etag\":\"etag-2\",\"partNumber\":2},"
      "{\"etag\":\"etag-3\",\"partNumber\":3}],\"uploadId\":\"mp-1\"}' '" +
      api + "uploads/transcribe'");
  for (auto _ : state) {
    for (const std::string& command : commands) {
      if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 250 * kMiB));
}
BENCHMARK(BM_CurlChunked250MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace sondrel::bench

int main(int argc, char** argv) {
  using sondrel::bench::kMiB;
  benchmark::Initialize(&argc, argv);
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double ours = reporter.time("BM_ConvertWavToFlac60min/iterations:3/real_time");
  const double program = reporter.time("BM_FlacProgram60min/iterations:3/real_time");
  namespace fs = std::filesystem;
  const fs::path dir = sondrel::bench::scratch();
  if (ours > 0 && program > 0) {
    const double size = static_cast<double>(fs::file_size(dir / "upload.flac"));
    const double reference = static_cast<double>(fs::file_size(dir / "program.flac"));
    std::printf("FLAC copy of 60 min: flac time / ours = %.2f, our size / flac's = %.4f\n",
                program / ours, size / reference);
    const fs::path wav = dir / "audio.wav";
    const long peak = sondrel::bench::peak_kib_of_child(
        [&] { (void)sondrel::import::convert_wav_to_flac(wav, dir / "peak.flac"); });
    std::printf("FLAC copy of 60 min: peak memory %.1f MiB (the WAV is %.1f MiB)\n", peak / 1024.0,
                fs::file_size(wav) / double(kMiB));
  }
  const double direct = reporter.time("BM_UploadDirect100MiB/iterations:5/real_time");
  const double chunked = reporter.time("BM_UploadChunked250MiB/iterations:3/real_time");
  const double curl = reporter.time("BM_CurlDirect100MiB/iterations:5/real_time");
  const double curl_chunked = reporter.time("BM_CurlChunked250MiB/iterations:3/real_time");
  if (direct > 0 && curl > 0) {
    std::printf("upload rate / curl -T rate: direct 100 MiB %.2f", curl / direct);
    if (chunked > 0 && curl_chunked > 0) {
      std::printf(", chunked 250 MiB %.2f", curl_chunked / chunked);
    }
    std::printf("\n");
  }
  fs::remove_all(dir);
  benchmark::Shutdown();
  return 0;
}
