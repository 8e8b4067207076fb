#pragma once

#include <memory>
#include <string>

#include "platform/process_spawner.hpp"

// The Linux spawner, with the built application as this program's own executable, so that model
// servers start through the application's supervisor mode. The including target defines
// SONDREL_EXE.
namespace sondrel::testing {

class SondrelSpawner final : public platform::ProcessSpawner {
 public:
  Result<std::unique_ptr<platform::ChildProcess>> spawn(
      const platform::SpawnRequest& request) override {
    return linux_.spawn(request);
  }
  Result<std::string> own_executable_path() override { return std::string(SONDREL_EXE); }

 private:
  platform::LinuxProcessSpawner linux_;
};

}  // namespace sondrel::testing
