#include "shell/web/app_context.hpp"

#include "base/paths.hpp"

// Build settings (cmake/web_files.cmake); the defaults keep a plain compile working.
#ifndef SONDREL_UPDATE_SERVER
#define SONDREL_UPDATE_SERVER "https://updates.sondrel.app"
#endif
#ifndef SONDREL_UPDATER_PUBLIC_KEY
#define SONDREL_UPDATER_PUBLIC_KEY ""
#endif
#ifndef SONDREL_UPDATER_PLACEHOLDER_KEY
#define SONDREL_UPDATER_PLACEHOLDER_KEY ""
#endif

namespace sondrel::shell::web {
namespace {

constexpr std::string_view kPage = "index.html";

std::vector<WindowConfig> start_up_windows() {
  WindowConfig main;
  main.label = "main";
  main.url = kPage;
  main.title = "Settings";
  main.width = 1340;
  main.height = 850;
  main.min_width = 1100;
  main.min_height = 720;
  main.center = true;
  main.resizable = true;
  main.visible = true;
  main.focus = true;
  main.focusable = true;
  main.decorations = true;
  main.transparent = true;
  main.background_color = std::array<uint8_t, 4>{0, 0, 0, 0};
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.shadow = true;
  // The main window's pages take dropped audio files themselves.
  main.file_drop_enabled = false;
  main.dark_theme = true;

  WindowConfig visualizer;
  visualizer.label = "visualizer";
  visualizer.url = kPage;
  visualizer.title = "Visualizer";
  visualizer.width = 900;
  visualizer.height = 800;
  visualizer.resizable = true;
  visualizer.visible = true;
  visualizer.focus = true;
  // The overlay must never take the keyboard from the application being dictated into.
  visualizer.focusable = false;
  visualizer.decorations = false;
  visualizer.transparent = true;
  visualizer.always_on_top = true;
  visualizer.skip_taskbar = true;
  visualizer.shadow = false;
  visualizer.file_drop_enabled = true;
  visualizer.dark_theme = true;

  WindowConfig tray;
  tray.label = "tray-popover";
  tray.url = kPage;
  tray.title = "Sondrel";
  tray.width = 280;
  tray.height = 316;
  tray.resizable = false;
  tray.visible = false;
  tray.focus = true;
  tray.focusable = true;
  tray.decorations = false;
  tray.transparent = true;
  tray.always_on_top = true;
  tray.skip_taskbar = true;
  tray.shadow = true;
  tray.file_drop_enabled = true;
  tray.dark_theme = true;

  for (WindowConfig* w : {&main, &visualizer, &tray}) {
    w->maximizable = true;
    w->minimizable = true;
    w->closable = true;
  }
  return {std::move(main), std::move(visualizer), std::move(tray)};
}

}  // namespace

AppContext build_app_context(const EmbeddedFiles& files, const std::filesystem::path& data_folder) {
  AppContext context;
  context.identity = {std::string(kProductName), std::string(kProductVersion),
                      std::string(kAppIdentifier)};
  context.package.name = "Sondrel";
  context.package.major = 1;
  context.package.minor = 0;
  context.package.patch = 15;
  context.package.authors = "kavrint";
  context.package.description = "Sondrel Dictation";
  context.package.package_name = "sondrel";
  context.windows = start_up_windows();
  context.files = &files;
  context.asset_scope = data_folder / kMeetingsFolderName;
  context.updater = build_updater_settings();
  return context;
}

UpdaterSettings build_updater_settings() {
  UpdaterSettings settings;
  settings.endpoints = {std::string(SONDREL_UPDATE_SERVER) + "/updates/{{target}}.json"};
  settings.public_key = SONDREL_UPDATER_PUBLIC_KEY;
  // The Windows installer's mode; the Linux install has no installer window to configure.
  settings.install_mode = "passive";
  return settings;
}

bool is_development_update_key(std::string_view public_key) {
  return public_key.empty() || public_key == SONDREL_UPDATER_PLACEHOLDER_KEY;
}

}  // namespace sondrel::shell::web
