// Model downloads and runtime installs in a process of their own, for the tests that kill it or
// give it a full disk:
//   sondrel-offline-child install ARCHIVE TARGET KIND
//   sondrel-offline-child download MODELS ID URL BYTES SHA256
//   sondrel-offline-child full-disk FOLDER ID URL BYTES SHA256 SMALL_KIB
// "full-disk" mounts a tmpfs of SMALL_KIB KiB on FOLDER in a private mount namespace, downloads
// into it, then grows the tmpfs and downloads again. Each outcome is one line on standard output,
// "ok" or the error's text; exit 77 when mount namespaces are refused.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "base/runtime.hpp"
#include "offline/engine.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "offline/runtime_archive.hpp"
#include "shell/fake/fake_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sondrel;

void report(const Result<void>& result) {
  std::printf("%s\n", result ? "ok" : result.error().message.c_str());
  std::fflush(stdout);
}

Result<void> download(offline::Engine& engine, shell::Shell& shell, const fs::path& models,
                      const offline::FileSpec& file) {
  std::future<Result<void>> done = engine.runtime().spawn_future(offline::download_verified_file(
      engine, shell, engine.engine_generation.load(), models, file, 0));
  return done.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "install" && argc == 5) {
    std::atomic<uint64_t> generation{1};
    Result<void> done = offline::install_runtime_archive(argv[2], argv[3], argv[4], generation, 1);
    report(done);
    return done ? 0 : 1;
  }
  bool full_disk = mode == "full-disk" && argc == 8;
  if (!(mode == "download" && argc == 7) && !full_disk) return 64;

  if (full_disk) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::fprintf(stderr, "mount namespace refused: %s\n", std::strerror(errno));
      return 77;
    }
    std::string options = std::string("size=") + argv[7] + "k";
    if (::mount("tmpfs", argv[2], "tmpfs", 0, options.c_str()) != 0) {
      std::fprintf(stderr, "tmpfs refused: %s\n", std::strerror(errno));
      return 77;
    }
  }

  Runtime runtime;
  offline::EngineOptions options;
  options.runtime = &runtime;
  offline::Engine engine(std::move(options));
  shell::fake::FakeShellBuilder builder;
  Result<std::unique_ptr<shell::Shell>> shell = builder.build({});
  if (!shell) return 70;
  offline::FileSpec file;
  file.id = argv[3];
  file.url = argv[4];
  file.bytes = std::stoull(argv[5]);
  file.sha256 = argv[6];
  fs::path models = argv[2];

  Result<void> first = download(engine, **shell, models, file);
  report(first);
  if (!full_disk) return first ? 0 : 1;
  std::printf("%llu\n", static_cast<unsigned long long>(
                            offline::path_size(offline::partial_path(models / file.id))));
  if (::mount("tmpfs", argv[2], "tmpfs", MS_REMOUNT, "size=16m") != 0) return 71;
  Result<void> second = download(engine, **shell, models, file);
  report(second);
  return second ? 0 : 1;
}
