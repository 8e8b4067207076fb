#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/system_info.hpp"

// The models folder ("vantor-v1" in the local data folder) and how its contents are measured.
namespace sondrel::offline {

inline constexpr std::string_view kInstalledFileName = "installed";
inline constexpr std::string_view kRuntimeFolderName = "runtime";
inline constexpr std::string_view kEnhancedRuntimeFolderName = "enhanced-runtime";
inline constexpr std::string_view kPartialExtension = ".partial";

// Where a file downloads before it is complete: its path with the extension "partial".
std::filesystem::path partial_path(std::filesystem::path complete);

// The length of a regular file; 0 for a missing path, a folder or a link.
uint64_t path_size(const std::filesystem::path& path);
// The same, none for anything but a regular file (one lstat).
std::optional<uint64_t> regular_file_size(const std::filesystem::path& path);

// The sizes of the regular files below `folder`, recursively. Links are neither followed nor
// counted; what cannot be read counts 0, and so does a missing folder.
uint64_t folder_size(const std::filesystem::path& folder);

// (total, available) bytes of the disk whose mount point is the longest prefix of `path` by
// whole path components ("/home" is no prefix of "/home2/x"); of equal mount points the later in
// the system's list wins. (0, 0) when no disk matches or the list cannot be read.
std::pair<uint64_t, uint64_t> disk_space_for(const std::filesystem::path& path,
                                             platform::SystemInfo& system);

// The folder an unpacked runtime from the archive `file_id` goes to: "runtime" for the standard
// archives, "enhanced-runtime" for any other.
std::string_view runtime_folder_for(std::string_view file_id);

}  // namespace sondrel::offline
