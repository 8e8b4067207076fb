// A model file's hashing and download against the tools a user would compare them with, in the
// same run: sha256_hex_of_file against sha256sum over the same 1 GiB file, and a 1 GiB
// download_verified_file (hashed and written as it streams) against curl -o, both from the same
// loopback mirror peer. Prints the two ratios and the process's peak RSS around the downloads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>

#include "base/runtime.hpp"
#include "base/sha256.hpp"
#include "offline/engine.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/peer_process.hpp"
#include "timed_runs.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = uint64_t{1} << 30;

struct BigFile {
  BigFile() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    path = dir / "model.gguf";
    std::string block(1 << 20, '\0');
    std::mt19937 random(1);
    for (char& c : block) c = static_cast<char>(random());
    std::ofstream out(path, std::ios::binary);
    for (uint64_t written = 0; written < kFileBytes; written += block.size()) {
      block[0] = static_cast<char>(written >> 20);  // no two blocks alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    Runtime runtime;
    digest = runtime.spawn_future(sha256_hex_of_file(runtime, path)).get().value();
  }
  ~BigFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, path;
  std::string digest;
};

BigFile& big_file() {
  static BigFile file;
  return file;
}

testing::PeerProcess& mirror() {
  static testing::PeerProcess peer =
      testing::PeerProcess::start("mirror", {{"files", {{{"file", big_file().path.string()}}}}})
          .value();
  return peer;
}

std::string mirror_url() { return mirror().url() + "/v1/" + big_file().digest + "/model.gguf"; }

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Sha256HexOfFile(benchmark::State& state) {
  Runtime runtime;
  for (auto _ : state) {
    Result<std::string> digest =
        runtime.spawn_future(sha256_hex_of_file(runtime, big_file().path)).get();
    if (!digest || *digest != big_file().digest) state.SkipWithError("wrong digest");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Sha256HexOfFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sha256sum(benchmark::State& state) {
  std::string command = "sha256sum '" + big_file().path.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DownloadVerifiedFile(benchmark::State& state) {
  Runtime runtime;
  EngineOptions options;
  options.runtime = &runtime;
  Engine engine(std::move(options));
  shell::fake::FakeShellBuilder builder;
  std::unique_ptr<shell::Shell> shell = builder.build({}).value();
  FileSpec file;
  file.id = "model";
  file.url = mirror_url();
  file.bytes = kFileBytes;
  file.sha256 = big_file().digest;
  fs::path models = big_file().dir / "models";
  fs::create_directories(models);
  long before = peak_rss_kib();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(models / "model");
    fs::remove(verified_marker_path(models / "model"));
    state.ResumeTiming();
    Result<void> done = runtime
                            .spawn_future(download_verified_file(
                                engine, *shell, engine.engine_generation.load(), models, file, 0))
                            .get();
    if (!done) state.SkipWithError(done.error().message.c_str());
  }
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_DownloadVerifiedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDownload(benchmark::State& state) {
  fs::path out = big_file().dir / "curl.out";
  std::string command = "curl -s --noproxy '*' -o '" + out.string() + "' '" + mirror_url() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace sondrel::offline

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&reporter](const char* theirs, const char* ours) {
    double mine = reporter.time(std::string(ours) + "/iterations:3/real_time");
    double other = reporter.time(std::string(theirs) + "/iterations:3/real_time");
    return mine > 0 ? other / mine : 0.0;
  };
  std::printf("sha256_hex_of_file speed / sha256sum: %.2f (goal >= 0.9)\n",
              ratio("BM_Sha256sum", "BM_Sha256HexOfFile"));
  std::printf("download_verified_file speed / curl -o: %.2f (goal >= 0.8)\n",
              ratio("BM_CurlDownload", "BM_DownloadVerifiedFile"));
  benchmark::Shutdown();
  return 0;
}
