// Starts local model servers the way the engine does and keeps them, for the test that kills
// this process outright:
//   sondrel-test-server-starter APPLICATION RUNTIME_FOLDER MODEL...
// prints the model server's pid for each model, one line each, then waits until killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/runtime.hpp"
#include "offline/engine.hpp"
#include "offline/local_servers.hpp"

namespace {

// The Linux spawner with the application named on the command line as its own executable.
class NamedApplicationSpawner final : public sondrel::platform::ProcessSpawner {
 public:
  explicit NamedApplicationSpawner(std::string application)
      : application_(std::move(application)) {}
  sondrel::Result<std::unique_ptr<sondrel::platform::ChildProcess>> spawn(
      const sondrel::platform::SpawnRequest& request) override {
    return linux_.spawn(request);
  }
  sondrel::Result<std::string> own_executable_path() override { return application_; }

 private:
  std::string application_;
  sondrel::platform::LinuxProcessSpawner linux_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  sondrel::Runtime runtime;
  NamedApplicationSpawner spawner(argv[1]);
  sondrel::offline::EngineOptions options;
  options.runtime = &runtime;
  options.spawner = &spawner;
  sondrel::offline::Engine engine(std::move(options));
  for (int i = 3; i < argc; ++i) {
    auto server = sondrel::offline::spawn_model_server(engine, argv[2], argv[i], std::nullopt);
    if (!server) {
      std::fprintf(stderr, "%s\n", server.error().message.c_str());
      return 1;
    }
    std::printf("%u\n", static_cast<unsigned>((*server)->pid()));
    std::fflush(stdout);
    engine.lock_state()->servers.push_back(std::move(*server));
  }
  for (;;) ::pause();
}
