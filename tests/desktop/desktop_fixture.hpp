#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "base/log.hpp"
#include "desktop/desktop_services.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/fake/fake_shell.hpp"
#include "shell/fake/fake_tray.hpp"

namespace sondrel::desktop::testing {

// The desktop services on the fake platform and a fake shell with the windows the test names.
struct DesktopFixture {
  platform::fake::FakePlatform platform;
  std::shared_ptr<shell::fake::FakeTray> tray = std::make_shared<shell::fake::FakeTray>();
  bool tray_fails = false;
  int microphone_pages_opened = 0;
  std::unique_ptr<app::Core> core;
  std::unique_ptr<DesktopServices> services;
  std::unique_ptr<shell::fake::FakeShell> shell;

  explicit DesktopFixture(std::vector<std::string> labels = {"main", "visualizer", "tray-popover"},
                          std::optional<PlatformProfile> profile = std::nullopt) {
    app::CoreEnvironment environment;
    environment.working_folder = "/nonexistent-sondrel-cwd";
    core = std::make_unique<app::Core>(std::move(environment));
    platform::Platform p = platform.platform();
    DesktopBackends backends{
        .foreground_window = p.foreground_window,
        .monitors = p.monitors,
        .app_icons = p.app_icons,
        .audio_host = p.audio_host,
        .media_sessions = p.media_sessions,
        .profile = profile ? *profile : windows_profile([this] { ++microphone_pages_opened; }),
        .create_tray = [this](shell::Shell&) -> Result<std::shared_ptr<shell::Tray>> {
          if (tray_fails) return make_error("no notification area");
          return std::static_pointer_cast<shell::Tray>(tray);
        },
    };
    services = std::make_unique<DesktopServices>(*core, std::move(backends));
    services->register_commands();
    app::install_app_modules(*core, {.desktop = services.get()});

    shell::fake::FakeShellBuilder builder;
    builder.add_facility(shell::Facility::kSettingsStore);
    std::vector<shell::WindowConfig> windows;
    for (const std::string& label : labels) {
      shell::WindowConfig config;
      config.label = label;
      windows.push_back(config);
    }
    auto built = builder.build(windows);
    shell.reset(static_cast<shell::fake::FakeShell*>(built->release()));
    for (const auto& w : windows) (void)shell->create_window(w);
  }

  ~DesktopFixture() {
    // The services' threads post to the shell; they end before it goes.
    services.reset();
    core->stop_background_threads();
  }

  std::shared_ptr<shell::fake::FakeWindow> window(std::string_view label) {
    return shell->fake_window(label);
  }

  // Calls a command of the web UI and waits for its reply (asynchronous ones included).
  shell::CommandRequest::Reply call(std::string command, std::string json_args = "{}") {
    auto reply = std::make_shared<std::promise<shell::CommandRequest::Reply>>();
    std::future<shell::CommandRequest::Reply> answered = reply->get_future();
    shell::CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(json_args);
    request.window_label = "main";
    request.shell = shell.get();
    request.respond = [reply](shell::CommandRequest::Reply r) { reply->set_value(std::move(r)); };
    if (!core->commands.dispatch(request)) return {false, "\"not dispatched\""};
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return {false, "\"no reply\""};
    }
    return answered.get();
  }
};

}  // namespace sondrel::desktop::testing
