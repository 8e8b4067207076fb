#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

// The few steps every meeting record's named conversions share; each record's own field list
// (visit_fields next to it) decides its keys and rules.
namespace sondrel::meetings::detail {

template <typename Record>
void append_compact_json(const Record& record, std::string& out) {
  out += write_json_text(record);
}

// A record, or a list of them, read from a value of a parsed document; nothing is kept of a
// record that fails.
template <typename Record>
Result<Record> read_record(JsonView json) {
  Record record{};
  SONDREL_TRY(read_json(json, record));
  return record;
}

}  // namespace sondrel::meetings::detail
