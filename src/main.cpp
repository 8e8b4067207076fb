#include <string>
#include <vector>

#include "app/app_commands.hpp"
#include "app/app_entry.hpp"
#include "app/run_app.hpp"
#include "app/shell_choice.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/web/app_context.hpp"
#include "shell/web/embedded_files.hpp"

namespace {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The application as it ships: the core on its services, in the shell the environment calls for.
int run_application(int argc, char** argv) {
  using namespace sondrel;
  switch (app::choose_shell_backend(environment_variable)) {
    case app::ShellBackend::kGtk:
      break;
    case app::ShellBackend::kBrowser:
      // The browser shell is started here.
      return app::run_app();
  }

  Result<std::filesystem::path> data_folder = Paths(environment_variable).data_dir();
  if (!data_folder) {
    log_failure("Startup", "no application data folder: " + data_folder.error().message);
    return app::kFatalExitCode;
  }
  shell::web::AppContext context;
  app::Core core(app::stand_in_services(nullptr));
  app::build_config_from_context(core.services, context, shell::web::embedded_web_files(),
                                 *data_folder);
  app::register_app_commands(core);
  shell::gtk::GtkShellBuilder builder({.context = &context,
                                       .data_folder = *data_folder,
                                       .launch_args = std::vector<std::string>(argv, argv + argc)});
  return app::run_app_with(core, builder);
}

}  // namespace

int main(int argc, char** argv) { return sondrel::app::app_entry(argc, argv, run_application); }
