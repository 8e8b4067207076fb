#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "updater/package_writer.hpp"

// The Linux install: a signed gzip tar unpacked as a new version folder beside the running one,
// then switched to by one rename of the "current" link.
//
//   ROOT/current -> versions/1.0.15       the link the launcher and the autostart entry name
//   ROOT/versions/1.0.15/sondrel          the running program (/proc/self/exe)
//   ROOT/versions/1.0.16/...              unpacked from "sondrel-1.0.16/" of the package
namespace sondrel::updater {

inline constexpr std::string_view kInvalidPackageFormat = "invalid updater binary format";
inline constexpr std::string_view kInstallFailedPrefix = "Failed to install package: ";
inline constexpr std::string_view kProgramName = "sondrel";

struct PackageEntry {
  std::string path;  // below the top folder, "/"-separated; never empty
  bool directory = false;
  mode_t mode = 0;  // permission bits only: set-id and sticky bits are dropped
};

// Checks that `bytes` is a gzip tar whose entries all lie under "sondrel-{version}/", are regular
// files or folders (no links, devices, absolute paths or ".."), and include the regular file
// "sondrel-{version}/sondrel"; else fails with "invalid updater binary format".
Result<std::vector<PackageEntry>> check_package(std::string_view bytes, std::string_view version);

struct InstallLayout {
  std::filesystem::path root;
  std::string running_version;  // the folder name under versions/
};

// The layout the running program sits in: `executable` must be ROOT/versions/{V}/sondrel with
// ROOT/current a link to versions/{V}. Else "Failed to install package: Sondrel is not installed
// in a folder it can update ({folder})".
Result<InstallLayout> find_install_layout(const std::filesystem::path& executable);

// Unpacks the package into a fresh "versions/.{version}.installing-{random}", syncs it, renames
// it to versions/{version}, asks `still_idle` (a failure there stops the install before the
// switch), moves ROOT/current to it with one rename, and removes the versions other than the new
// one and the one replaced. A system error gives "Failed to install package: {reason}"; nothing
// before the switch changes what ROOT/current names.
Result<void> install_version(const InstallLayout& layout, std::string_view version,
                             std::string_view bytes, PackageWriter& writer,
                             const std::function<Result<void>()>& still_idle);

}  // namespace sondrel::updater
