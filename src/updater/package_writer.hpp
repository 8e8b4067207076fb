#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace sondrel::updater {

// Where an install writes the files it unpacks. A failure carries the system's text; tests
// stand in a writer that runs out of space or fails with an I/O error part-way.
class PackageWriter {
 public:
  virtual ~PackageWriter() = default;
  // A new folder (an existing one is fine).
  virtual Result<void> create_directory(const std::filesystem::path& path, mode_t mode) = 0;
  // A new file, never over an existing one or through a link; returns its descriptor.
  virtual Result<int> create_file(const std::filesystem::path& path, mode_t mode) = 0;
  virtual Result<void> write(int fd, std::string_view bytes) = 0;
  // Flushes the file to the disk and closes it; closes it also when the flush fails.
  virtual Result<void> sync_and_close(int fd) = 0;
  // Closes without flushing (after a failure).
  virtual void abandon(int fd) = 0;
  virtual Result<void> sync_directory(const std::filesystem::path& path) = 0;
};

// The real file system.
class DiskPackageWriter final : public PackageWriter {
 public:
  Result<void> create_directory(const std::filesystem::path& path, mode_t mode) override;
  Result<int> create_file(const std::filesystem::path& path, mode_t mode) override;
  Result<void> write(int fd, std::string_view bytes) override;
  Result<void> sync_and_close(int fd) override;
  void abandon(int fd) override;
  Result<void> sync_directory(const std::filesystem::path& path) override;
};

}  // namespace sondrel::updater
