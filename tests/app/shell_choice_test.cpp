#include "app/shell_choice.hpp"

#include <gtest/gtest.h>

#include <map>

namespace sondrel::app {
namespace {

TEST(ChooseShellBackend, TheDesktopShellWhenThereIsADisplay) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    ShellBackend backend;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ShellBackend::kBrowser},
           {{{"DISPLAY", ":0"}}, ShellBackend::kGtk},
           {{{"WAYLAND_DISPLAY", "wayland-0"}}, ShellBackend::kGtk},
           {{{"DISPLAY", ""}}, ShellBackend::kBrowser},
           {{{"DISPLAY", ":0"}, {"SONDREL_SHELL", "browser"}}, ShellBackend::kBrowser},
           {{{"DISPLAY", ":0"}, {"SONDREL_SHELL", "Browser"}}, ShellBackend::kGtk},
           {{{"DISPLAY", ":0"}, {"SONDREL_SHELL", "gtk"}}, ShellBackend::kGtk},
           {{{"SONDREL_SHELL", "gtk"}}, ShellBackend::kBrowser},
       }) {
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(choose_shell_backend(lookup), c.backend) << shown;
  }
}

}  // namespace
}  // namespace sondrel::app
