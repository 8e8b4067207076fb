#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::app::testing {

// A core on stand-in services with a private environment, and a fake shell built for it.
struct AppFixture {
  std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>();
  std::map<std::string, std::string> env;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Core> core;
  std::unique_ptr<shell::fake::FakeShell> shell;

  // `core_clock` replaces the manual clock for the core (a test against real peers).
  explicit AppFixture(std::filesystem::path working_folder = "/nonexistent-sondrel-cwd",
                      std::shared_ptr<Clock> core_clock = nullptr) {
    CoreEnvironment environment;
    environment.working_folder = std::move(working_folder);
    environment.clock = core_clock ? core_clock : clock;
    environment.env = {[this](const std::string& n) { return env.count(n) > 0; },
                       [this](const std::string& n, const std::string& v) { env[n] = v; }};
    environment.lookup = [this](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    core = std::make_unique<Core>(std::move(environment), journal);
    shell::fake::FakeShellBuilder builder;
    for (shell::Facility f : {shell::Facility::kLaunchAtLogin, shell::Facility::kSettingsStore,
                              shell::Facility::kUrlOpener, shell::Facility::kFileDialogs}) {
      builder.add_facility(f);
    }
    std::vector<shell::WindowConfig> windows(3);
    windows[0].label = "main";
    windows[1].label = "visualizer";
    windows[2].label = "tray-popover";
    auto built = builder.build(windows);
    shell.reset(static_cast<shell::fake::FakeShell*>(built->release()));
    for (const auto& w : windows) (void)shell->create_window(w);
  }

  ~AppFixture() { core->stop_background_threads(); }

  shell::fake::FakeSettingsStore& settings() { return *shell->settings_store(); }

  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& c : journal->calls()) {
      if (c.rfind(prefix, 0) == 0) found.push_back(c);
    }
    return found;
  }

  bool called(std::string_view name) const {
    auto calls = journal->calls();
    return std::find(calls.begin(), calls.end(), name) != calls.end();
  }
};

// The stand-in registry (its calls still recorded) refusing the hotkeys `refused` names.
class RefusingHotkeyRegistry : public StandInHotkeyRegistry {
 public:
  using Refused = std::function<bool(HotkeyRole role, const std::string& hotkey)>;
  RefusingHotkeyRegistry(std::shared_ptr<CallJournal> journal, Refused refused)
      : StandInHotkeyRegistry(std::move(journal)), refused_(std::move(refused)) {}

  bool register_hotkey_with_fallback(const std::string& hotkey, std::string_view reason) override {
    StandInHotkeyRegistry::register_hotkey_with_fallback(hotkey, reason);
    return !refused_(HotkeyRole::kDictation, hotkey);
  }
  bool register_dictation_hotkeys(HotkeyRole role, const std::string& hotkey,
                                  std::string_view reason) override {
    StandInHotkeyRegistry::register_dictation_hotkeys(role, hotkey, reason);
    return !refused_(role, hotkey);
  }

 private:
  Refused refused_;
};

// A desktop without a tray: building it fails with "no tray".
class TraylessDesktop : public StandInDesktopIntegration {
 public:
  using StandInDesktopIntegration::StandInDesktopIntegration;
  Result<void> build_tray(shell::Shell&) override { return make_error("no tray"); }
};

}  // namespace sondrel::app::testing
