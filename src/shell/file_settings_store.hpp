#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace sondrel::shell {

// A settings store kept in memory and written whole to one JSON file. Thread-safe.
class FileSettingsStore : public SettingsStore {
 public:
  // Reads `path`; a missing file is an empty store. A file that is not a JSON object fails, so
  // that a save can never replace settings the store could not read.
  static Result<std::shared_ptr<FileSettingsStore>> open(std::filesystem::path path);

  std::optional<Json> get(std::string_view key) override;
  void set(std::string_view key, Json value) override;
  bool remove(std::string_view key) override;
  Result<std::vector<std::pair<std::string, Json>>> entries() override;
  Result<void> clear() override;
  // Makes the file's folder when missing and replaces the file atomically.
  Result<void> save() override;
  // Replaces what is in memory with the file's content; on failure memory stays as it was.
  Result<void> reload() override;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit FileSettingsStore(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path path_;
  std::mutex mutex_;
  Json values_ = Json::object();  // guarded by mutex_
  // Held only while the file is written, so that two saves cannot land in the opposite order of
  // their snapshots.
  std::mutex save_mutex_;
};

}  // namespace sondrel::shell
