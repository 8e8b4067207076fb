#include "recent_history/recent_records.hpp"

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace sondrel::recent_history {

std::vector<Record> parse_recent_records(std::string_view text) {
  std::vector<Record> records;
  if (!is_valid_utf8(text)) return records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.empty()) continue;
    if (Result<Record> record = read_json_text<Record>(line)) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

std::vector<Record> read_recent_records(const std::filesystem::path& path) {
  Result<std::string> text = read_file(path);
  if (!text) return {};
  return parse_recent_records(*text);
}

std::string recent_records_text(const std::vector<Record>& records) {
  std::string text;
  for (const Record& record : records) {
    text += write_json_text(record);
    text += '\n';
  }
  return text;
}

}  // namespace sondrel::recent_history
