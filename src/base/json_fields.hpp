#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

// A record lists its fields once, in its written key order, and the reader, the writer and the
// web UI's generated types all walk that one list:
//
//   template <typename V>
//   void visit_fields(V& v, User& user) {
//     v("id", user.id);
//     v("displayName", user.display_name);
//     v("created_at", user.created_at, FieldRule::omitted_when_absent);
//   }
//   Result<void> read_json(JsonView json, User& user) {
//     return read_json_fields(json, user, kUserExpected, JsonRecordForm::object_or_array);
//   }
//   void write_json(JsonWriter& writer, const User& user) { write_json_fields(writer, user); }
//
// A visitor is called as v(key, member), v(key, member, rule) or v(key, member, OneOf{values}). A
// writer-only record may give a computed or constant value instead of a member; its list is then
// never read.
namespace sondrel {

enum class FieldRule : uint8_t {
  // Read: must be present; a std::optional may also be missing or null. Written: always, an
  // absent std::optional as null.
  required,
  // Read: may be missing (from an object, or from the end of an array) and then keeps the value
  // it had. Written: always.
  defaulted,
  // Read: as defaulted. Written: only when the std::optional holds a value.
  omitted_when_absent,
  // A value every record carries alike (a schema version, a message type). Read as required;
  // written always; typed for the web UI as that one value.
  constant,
};

// A text field that holds one of `values`; read and written as any text, typed for the web UI as
// the union of the values.
struct OneOf {
  std::span<const std::string_view> values;
};

// Binds each field to a JsonRecord by its rule.
class JsonFieldBinder {
 public:
  explicit JsonFieldBinder(JsonRecord& record) : record_(record) {}

  template <typename T>
  void operator()(std::string_view key, T& out, FieldRule rule = FieldRule::required) {
    if (rule == FieldRule::required || rule == FieldRule::constant) {
      record_.field(key, out);
    } else {
      record_.defaulted(key, out);
    }
  }
  template <typename T>
  void operator()(std::string_view key, T& out, OneOf) {
    record_.field(key, out);
  }

 private:
  JsonRecord& record_;
};

// Writes each field as an object member by its rule.
class JsonFieldWriter {
 public:
  explicit JsonFieldWriter(JsonWriter& writer) : writer_(writer) {}

  template <typename T>
  void operator()(std::string_view key, const T& value, FieldRule rule = FieldRule::required) {
    if constexpr (detail::is_optional_v<T>) {
      if (rule == FieldRule::omitted_when_absent && !value) return;
    }
    writer_.field(key, value);
  }
  template <typename T>
  void operator()(std::string_view key, const T& value, OneOf) {
    writer_.field(key, value);
  }

 private:
  JsonWriter& writer_;
};

// Reads `record` by its field list with the strict reader's rules (see JsonRecord).
template <typename Record>
Result<void> read_json_fields(JsonView json, Record& record, std::string_view expected,
                              JsonRecordForm form = JsonRecordForm::object) {
  JsonRecord reader(expected, form);
  JsonFieldBinder binder(reader);
  visit_fields(binder, record);
  return reader.read(json);
}

// Writes `record` as one object with its fields in list order.
template <typename Record>
void write_json_fields(JsonWriter& writer, const Record& record) {
  writer.begin_object();
  JsonFieldWriter fields(writer);
  // One list serves reading and writing, so it takes the record by mutable reference; the
  // writer's visitor only reads through it.
  visit_fields(fields, const_cast<Record&>(record));
  writer.end_object();
}

}  // namespace sondrel
