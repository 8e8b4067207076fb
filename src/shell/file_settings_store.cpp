#include "shell/file_settings_store.hpp"

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace sondrel::shell {
namespace {

Result<Json> read_settings_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return make_error(path.string() + ": " + ec.message());
    return Json::object();
  }
  Result<std::string> text = read_file(path);
  if (!text) return make_error(path.string() + ": " + text.error().message);
  Result<JsonDocument> document = JsonDocument::parse(*text);
  if (!document) return make_error(path.string() + ": " + document.error().message);
  if (document->root().kind() != JsonKind::object) {
    return make_error(path.string() + ": " + document->root().invalid_type("map").message);
  }
  return document->root().to_value();
}

}  // namespace

Result<std::shared_ptr<FileSettingsStore>> FileSettingsStore::open(std::filesystem::path path) {
  Json values = SONDREL_TRY(read_settings_file(path));
  std::shared_ptr<FileSettingsStore> store(new FileSettingsStore(std::move(path)));
  store->values_ = std::move(values);
  return store;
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
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& [key, value] : values_.items()) out.emplace_back(key, value);
  return out;
}

Result<void> FileSettingsStore::clear() {
  std::lock_guard lock(mutex_);
  values_ = Json::object();
  return {};
}

Result<void> FileSettingsStore::save() {
  std::lock_guard save_lock(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = write_json_text(values_, JsonLayout::pretty);
  }
  SONDREL_TRY(ensure_directory(path_.parent_path()));
  return write_file_atomically(path_, text);
}

Result<void> FileSettingsStore::reload() {
  Json values = SONDREL_TRY(read_settings_file(path_));
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
  return {};
}

}  // namespace sondrel::shell
