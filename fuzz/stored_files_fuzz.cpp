// Feeds file contents to the two readers of the application's own files: the settings store's
// JSON file and the recent history's "recent.jsonl". A reload that fails leaves the store as it
// was; one that succeeds survives a save and a fresh open unchanged. The history's records
// survive being written out and read again, and a second pass changes nothing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "recent_history/recent_records.hpp"
#include "shell/file_settings_store.hpp"

namespace {

namespace fs = std::filesystem;
using sondrel::shell::FileSettingsStore;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// One folder per process, so that parallel runs do not share files.
struct Folder {
  fs::path path;
  Folder() {
    std::string name = (fs::temp_directory_path() / "sondrel-fuzz-files-XXXXXX").string();
    require(mkdtemp(name.data()) != nullptr);
    path = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& folder() {
  static Folder instance;
  return instance.path;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), content.size());
}

void check_settings(std::string_view content) {
  fs::path path = folder() / "settings.json";
  write_file(path,
             R"({"language":"de","recentRetention":"7d","hotkeys":{"dictate":"Control+Space"}})");
  auto store = FileSettingsStore::open(path);
  require(store.has_value());
  auto before = (*store)->entries();
  require(before.has_value());

  write_file(path, content);
  if (!(*store)->reload()) {
    auto kept = (*store)->entries();
    require(kept.has_value() && *kept == *before);
    return;
  }
  auto after = (*store)->entries();
  require(after.has_value());
  require((*store)->save().has_value());
  auto reopened = FileSettingsStore::open(path);
  require(reopened.has_value());
  auto saved = (*reopened)->entries();
  require(saved.has_value() && *saved == *after);
}

void check_recent(std::string_view content) {
  using namespace sondrel::recent_history;
  fs::path path = folder() / "recent.jsonl";
  write_file(path, content);
  std::vector<Record> records = read_recent_records(path);
  require(records == parse_recent_records(content));
  std::string text = recent_records_text(records);
  require(parse_recent_records(text) == records);
  require(recent_records_text(parse_recent_records(text)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  check_settings(content);
  check_recent(content);
  return 0;
}
