#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"

namespace sondrel::shell::gtk {

// A settings store kept in memory and saved to one JSON file: an object whose members are the
// settings, written whole and atomically, keys in byte order. Safe to use from any thread.
class FileSettingsStore : public SettingsStore {
 public:
  // Loads the file; a missing file gives an empty store, a file that is not one JSON object
  // (strictly read) fails.
  static Result<std::shared_ptr<FileSettingsStore>> open(std::filesystem::path file);

  std::optional<Json> get(std::string_view key) override;
  void set(std::string_view key, Json value) override;
  bool remove(std::string_view key) override;
  Result<std::vector<std::pair<std::string, Json>>> entries() override;
  Result<void> clear() override;
  // Writes the values as they are now; concurrent saves land in call order.
  Result<void> save() override;
  // Replaces the values with the file's; on failure the values stay as they were.
  Result<void> reload() override;

  const std::filesystem::path& file() const { return file_; }

 private:
  explicit FileSettingsStore(std::filesystem::path file, Json values)
      : file_(std::move(file)), values_(std::move(values)) {}

  const std::filesystem::path file_;
  std::mutex save_mutex_;  // held across a save's write so saves cannot overtake one another
  std::mutex mutex_;       // guards values_
  Json values_;
};

}  // namespace sondrel::shell::gtk
