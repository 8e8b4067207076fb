// The updater's two figures. Verifying a 100 MiB package with the app's minisign check, beside
// `minisign -V` on the same file, as a ratio (both read the file from the page cache; the CLI's
// figure includes its start). Then the peak memory of downloading and verifying that package
// from the update peer on loopback, against the package's size: the download reserves the
// package's room up front, so the peak should stay near the size itself.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_facility.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace sondrel;

constexpr size_t kPackageBytes = size_t{100} << 20;

std::string program_path(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return name;
}

// Runs `argv` with its output dropped; its exit code, or -1.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string minisign = program_path("minisign");
  char pattern[] = "/tmp/sondrel-updater-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  const fs::path package = folder / "package.tgz";
  const fs::path pub = folder / "bench.pub";
  const fs::path key = folder / "bench.key";
  {
    Result<std::string> bytes = random_bytes(kPackageBytes);
    if (!bytes || !write_file_atomically(package, *bytes)) return 1;
  }
  if (run({minisign, "-G", "-W", "-p", pub.string(), "-s", key.string()}) != 0 ||
      run({minisign, "-S", "-s", key.string(), "-m", package.string(), "-t", "bench"}) != 0) {
    std::puts("minisign is needed for this bench");
    return 1;
  }
  const std::string signature = base64_encode(*read_file(package.string() + ".minisig"));
  const updater::MinisignPublicKey public_key =
      *updater::MinisignPublicKey::parse(base64_encode(*read_file(pub)));

  {
    std::string bytes = *read_file(package);
    for (int round = 1; round <= 3; ++round) {
      auto start = std::chrono::steady_clock::now();
      bool ok = updater::verify_minisign(public_key, bytes, signature).has_value();
      double ours = seconds_since(start);
      start = std::chrono::steady_clock::now();
      bool cli_ok = run({minisign, "-V", "-q", "-p", pub.string(), "-m", package.string()}) == 0;
      double cli = seconds_since(start);
      std::printf("verify 100 MiB round %d: app %.3f s (%s), minisign -V %.3f s (%s), ratio %.2f\n",
                  round, ours, ok ? "ok" : "FAILED", cli, cli_ok ? "ok" : "FAILED", ours / cli);
    }
  }

#ifdef SONDREL_PEER_EXE
  {
    // The update peer serves the package from its file; this process only downloads and checks.
    const fs::path script = folder / "script.json";
    std::ofstream(script) << R"({"files": {"/p/package.tgz": ")" << package.string() << R"("}})";
    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string peer = SONDREL_PEER_EXE;
    std::vector<std::string> argv = {peer, "update", "--script", script.string()};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, peer.c_str(), &actions, nullptr, args.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[64] = {};
    ssize_t n = ::read(out[0], line, sizeof line - 1);
    int port = n > 0 ? std::atoi(line + std::string("listening on ").size()) : 0;

    Runtime runtime;
    updater::LinuxUpdaterOptions options;
    options.runtime = &runtime;
    options.endpoint = [] { return std::string(); };
    options.public_key = base64_encode(*read_file(pub));
    options.current_version = "1.0.15";
    updater::LinuxUpdaterFacility facility(std::move(options));
    updater::AvailableUpdate update;
    update.version = "1.0.16";
    update.package = {"http://127.0.0.1:" + std::to_string(port) + "/p/package.tgz", signature};

    for (int round = 1; round <= 3; ++round) {
      // Peak memory from here on: writing 5 resets the high-water mark to the current size.
      std::ofstream("/proc/self/clear_refs") << "5";
      long baseline = status_kib("VmRSS:");
      auto start = std::chrono::steady_clock::now();
      auto downloaded = runtime.spawn_future(facility.download(update)).get();
      double seconds = seconds_since(start);
      long peak = status_kib("VmHWM:");
      double package_kib = static_cast<double>(kPackageBytes) / 1024;
      std::printf(
          "download + verify 100 MiB round %d: %.3f s (%s), peak RSS growth %ld KiB = %.3f x the "
          "package\n",
          round, seconds, downloaded ? "ok" : downloaded.error().message.c_str(), peak - baseline,
          static_cast<double>(peak - baseline) / package_kib);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
#endif
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
