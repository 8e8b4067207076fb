#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/payloads.hpp"

// The text of "recent.jsonl", one record a line, kept apart from the history so that it builds
// and runs without a clock or a runtime.
namespace sondrel::recent_history {

using bridge::Record;

// The records of a history file's text in file order: lines split at "\n" with one "\r" before
// it removed; a line that is not a record (object or eight-value array) is skipped. A text that
// is not UTF-8 has no records.
std::vector<Record> parse_recent_records(std::string_view text);
// The same for the file; a missing or unreadable file has no records.
std::vector<Record> read_recent_records(const std::filesystem::path& path);

// One compact JSON object per record, each line ended by "\n".
std::string recent_records_text(const std::vector<Record>& records);

}  // namespace sondrel::recent_history
