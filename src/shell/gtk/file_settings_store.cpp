#include "shell/gtk/file_settings_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace sondrel::shell::gtk {
namespace {

constexpr size_t kMaxStoreBytes = 64 * 1024 * 1024;

Result<Json> load_values(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return Json::object();
    return make_error(file.string() + ": " + os_error(errno).message);
  }
  Result<std::string> text = read_file(file, {.max_bytes = kMaxStoreBytes});
  if (!text) return make_error(file.string() + ": " + text.error().message);
  Result<JsonDocument> document = JsonDocument::parse(*text);
  if (!document) return make_error(file.string() + ": " + document.error().message);
  if (document->root().kind() != JsonKind::object) {
    return make_error(file.string() + ": " + document->root().invalid_type("a map").message);
  }
  return document->root().to_value();
}

}  // namespace

Result<std::shared_ptr<FileSettingsStore>> FileSettingsStore::open(std::filesystem::path file) {
  Json values = SONDREL_TRY(load_values(file));
  return std::shared_ptr<FileSettingsStore>(
      new FileSettingsStore(std::move(file), std::move(values)));
}

std::optional<Json> FileSettingsStore::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void FileSettingsStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
}

bool FileSettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  return values_.erase(std::string(key)) > 0;
}

Result<std::vector<std::pair<std::string, Json>>> FileSettingsStore::entries() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> all;
  for (const auto& [key, value] : values_.items()) all.emplace_back(key, value);
  return all;
}

Result<void> FileSettingsStore::clear() {
  std::lock_guard lock(mutex_);
  values_ = Json::object();
  return {};
}

Result<void> FileSettingsStore::save() {
  std::lock_guard saving(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = write_json_text(values_, JsonLayout::pretty);
  }
  if (Result<void> ensured = ensure_directory(file_.parent_path()); !ensured) {
    return make_error(file_.parent_path().string() + ": " + ensured.error().message);
  }
  if (Result<void> written = write_file_atomically(file_, text); !written) {
    return make_error(file_.string() + ": " + written.error().message);
  }
  return {};
}

Result<void> FileSettingsStore::reload() {
  Json values = SONDREL_TRY(load_values(file_));
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
  return {};
}

}  // namespace sondrel::shell::gtk
