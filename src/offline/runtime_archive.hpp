#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

struct archive;

// Unpacking the model-server runtime from its verified archive: every regular file lands directly
// in the runtime folder under its own file name, tar links become copies, and the new folder
// replaces the old one in a single rename, so a runtime is never a mix of two versions.
namespace sondrel::offline {

inline constexpr std::string_view kUnsafeArchivePath = "Unsafe archive path";
inline constexpr std::string_view kInvalidRuntimeArchivePath = "Invalid runtime archive path";
inline constexpr std::string_view kInvalidLibraryLink = "Invalid library link";
inline constexpr std::string_view kInvalidLibraryName = "Invalid library name";
inline constexpr std::string_view kInvalidLibraryTarget = "Invalid library target";
inline constexpr std::string_view kCouldNotInstallLibraries =
    "Could not install runtime libraries.";
inline constexpr std::string_view kRuntimeArchiveTooLarge =
    "Runtime archive is too large to install.";
inline constexpr std::string_view kInstallCancelled = "Cancelled";
inline constexpr std::string_view kInstallingExtension = ".installing";

// The room the setup's disk check keeps for unpacking, and so the most one archive may unpack to.
inline constexpr uint64_t kRuntimeInstallBytes = uint64_t{2} << 30;

// One unpacking into a folder; the generation is compared before every file and links pass.
struct ArchiveInstall {
  std::filesystem::path folder;
  const std::atomic<uint64_t>* engine_generation = nullptr;
  uint64_t generation = 0;
  uint64_t byte_limit = kRuntimeInstallBytes;
  uint64_t bytes_written = 0;  // by this installation so far

  bool cancelled() const { return engine_generation->load() != generation; }
};

// A tar hard or symbolic link, as the file names of its own path and of what it points to.
struct LibraryLink {
  std::filesystem::path name;
  std::filesystem::path target;
};

// Unpacks `archive_path` ("zip": a ZIP file; any other kind: a gzip-compressed tar) into a fresh
// "{target}.installing" beside `target`, syncs it and swaps it in for `target`, then removes the
// old runtime. On any failure `target` is as it was.
Result<void> install_runtime_archive(const std::filesystem::path& archive_path,
                                     const std::filesystem::path& target, std::string_view kind,
                                     const std::atomic<uint64_t>& engine_generation,
                                     uint64_t generation,
                                     uint64_t byte_limit = kRuntimeInstallBytes);

// Streams the current entry of `reader` into the folder as the last component of `entry_path`,
// through "{name}.installing", with `mode` (already masked).
Result<void> install_archive_file(ArchiveInstall& install, std::string_view entry_path,
                                  struct archive* reader, unsigned mode);

// Copies the folder's file `link.target` to `link.name` (through "{name}.installing").
bool install_library_link(ArchiveInstall& install, const LibraryLink& link);

}  // namespace sondrel::offline
