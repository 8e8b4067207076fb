#pragma once

#include <filesystem>

#include "app/core.hpp"
#include "shell/shell.hpp"
#include "shell/web/app_context.hpp"

namespace sondrel::app {

// Exit code of a start-up that cannot go on (configuration, application build or setup).
inline constexpr int kFatalExitCode = 101;

// The application without a shell to run it in: says so and returns 0.
int run_app();

// Assembles the application on `builder` around `core`, builds it from the compiled
// configuration and runs its event loop; returns the exit code. A second instance returns 0
// once it has handed over to the running one.
int run_app_with(Core& core, shell::ShellBuilder& builder);

// The configuration step that builds `context` from the compiled constants and `files` (once,
// on the configuration thread) and answers with the context's windows. `context` is then
// complete when the shell is built. `context` and `files` outlive this object.
class ContextConfiguration final : public AppConfiguration {
 public:
  ContextConfiguration(shell::web::AppContext& context, const shell::web::EmbeddedFiles& files,
                       std::filesystem::path data_folder);
  Result<std::vector<shell::WindowConfig>> build_app_config() override;

 private:
  shell::web::AppContext& context_;
  const shell::web::EmbeddedFiles& files_;
  const std::filesystem::path data_folder_;
};

// Runs `body` on a fresh thread with an 8 MiB stack and waits for it; false when no such thread
// could be made.
bool run_on_big_stack(const std::function<void()>& body);

}  // namespace sondrel::app
