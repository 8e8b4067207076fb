#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_commands.hpp"
#include "app/model_supervisor.hpp"
#include "app/run_app.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "shell/browser/browser_shell.hpp"
#include "shell/web/app_context.hpp"

namespace {

bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The browser shell when asked for, or when there is no display for a desktop window.
bool wants_browser_shell() {
  const char* shell = std::getenv("SONDREL_SHELL");
  if (shell != nullptr && std::string_view(shell) == "browser") return true;
  return !has_value("DISPLAY") && !has_value("WAYLAND_DISPLAY");
}

int run_in_browser_shell() {
  using namespace sondrel;
  app::Core core(app::stand_in_services(nullptr));
  app::register_app_commands(core);
  Result<std::filesystem::path> data = Paths::from_environment().data_dir();
  if (!data) {
    log_failure("Startup", "no data folder: " + data.error().message);
    return app::kFatalExitCode;
  }
  shell::web::AppContext context =
      shell::web::build_app_context(shell::web::embedded_web_files(), *data);
  core.services.build_app_config =
      [windows = context.windows]() -> Result<std::vector<shell::WindowConfig>> { return windows; };

  shell::browser::BrowserShellOptions options;
  options.files = context.files;
  options.permissions = context.permissions;
  options.app_version = context.identity.version;
  options.asset_scope = context.asset_scope;
  options.data_folder = *data;
  shell::browser::BrowserShellBuilder builder(std::move(options));
  return app::run_app_with(core, builder);
}

}  // namespace

int main(int argc, char** argv) {
  {
    std::vector<std::string> args(argv, argv + argc);
    sondrel::app::check_supervisor_mode(args);
  }
  if (wants_browser_shell()) return run_in_browser_shell();
  return sondrel::app::run_app();
}
