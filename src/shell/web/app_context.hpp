#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "shell/web/embedded_files.hpp"
#include "shell/web/permissions.hpp"

// The application's fixed settings, compiled in and assembled once at start.
namespace sondrel::shell::web {

inline constexpr std::string_view kProductName = "Sondrel";
inline constexpr std::string_view kProductVersion = "1.0.15";

struct Identity {
  std::string product_name;  // "Sondrel"
  std::string version;       // "1.0.15"
  std::string identifier;    // "com.kavrint.sondrel"
};

struct PackageInfo {
  std::string name;
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // "{{target}}" stands for the platform name
  std::string public_key;              // base64 of a minisign public-key file
  std::string install_mode;            // "passive"
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // main, visualizer, tray-popover, in that order
  const EmbeddedFiles* files = nullptr;
  PermissionTable permissions;
  std::filesystem::path asset_scope;  // the meetings folder of the application data folder
  UpdaterSettings updater;
};

// The updater settings this build carries (also part of build_app_context's record).
UpdaterSettings build_updater_settings();

// Whether `public_key` is the placeholder a development build carries (or none at all): such a
// build never updates itself.
bool is_development_update_key(std::string_view public_key);

// `data_folder` is the application data folder ($XDG_DATA_HOME/com.kavrint.sondrel).
AppContext build_app_context(const EmbeddedFiles& files, const std::filesystem::path& data_folder);

}  // namespace sondrel::shell::web
