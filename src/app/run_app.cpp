#include "app/run_app.hpp"

#include <pthread.h>

#include "app/setup.hpp"
#include "base/log.hpp"

namespace sondrel::app {
namespace {

constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

void fatal(const std::string& message) { log_failure("Startup", message); }

}  // namespace

bool run_on_big_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kConfigStackBytes) == 0;
  pthread_t thread;
  ok = ok &&
       pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

int run_app_with(Core& core, shell::ShellBuilder& builder) {
  builder.add_single_instance([](shell::Shell& shell, std::vector<std::string>, std::string) {
    on_second_instance(shell);
  });
  builder.on_window_event([](shell::Shell&, shell::Window& window, shell::WindowEvent& event) {
    on_window_event(window, event);
  });
  builder.setup([&core](shell::Shell& shell) -> Result<void> {
    Result<void> done = setup_app(core, shell);
    if (!done) fatal("setting up the application failed: " + done.error().message);
    return done;
  });
  for (shell::Facility f : {shell::Facility::kLaunchAtLogin, shell::Facility::kSettingsStore,
                            shell::Facility::kUrlOpener, shell::Facility::kFileDialogs,
                            shell::Facility::kWindowPositioner, shell::Facility::kUpdater}) {
    builder.add_facility(f);
  }
  builder.on_command([&core](shell::CommandRequest& request) {
    return core.modules.commands->dispatch_command(request);
  });

  Result<std::vector<shell::WindowConfig>> config = make_error("not built");
  if (!run_on_big_stack([&] { config = core.modules.configuration->build_app_config(); })) {
    fatal("unable to create thread with 8MiB stack");
    return kFatalExitCode;
  }
  if (!config) {
    fatal("building the compiled configuration failed: " + config.error().message);
    return kFatalExitCode;
  }

  Result<std::unique_ptr<shell::Shell>> built = builder.build(std::move(*config));
  if (!built) {
    core.modules.shell_services
        ->detach_shell_services();  // a setup that failed may have attached them
    fatal("building the application failed: " + built.error().message);
    return kFatalExitCode;
  }
  if (!*built) return 0;  // another instance runs and has been told
  shell::Shell& shell = **built;
  int code =
      shell.run([&core](shell::Shell&, shell::RunEvent event) { on_run_event(core, event); });
  // A running import ends while the window, the store and the offline engine it uses remain.
  core.import_slot.end_for_exit();
  core.modules.updater->stop_update_loop();
  core.modules.shell_services->detach_shell_services();
  core.stop_background_threads();
  return code;
}

ContextConfiguration::ContextConfiguration(shell::web::AppContext& context,
                                           const shell::web::EmbeddedFiles& files,
                                           std::filesystem::path data_folder)
    : context_(context), files_(files), data_folder_(std::move(data_folder)) {}

Result<std::vector<shell::WindowConfig>> ContextConfiguration::build_app_config() {
  context_ = shell::web::build_app_context(files_, data_folder_);
  return context_.windows;
}

int run_app() {
  log_info("Startup", "Sondrel " SONDREL_VERSION " started; no shell can run here (no display)");
  return 0;
}

}  // namespace sondrel::app
