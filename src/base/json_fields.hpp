#pragma once

#include <concepts>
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
//   struct User {
//     static constexpr JsonReading json_reading{"struct User", JsonRecordForm::object_or_array};
//     std::string id;
//     std::optional<std::string> display_name;
//     std::optional<std::string> created_at;
//   };
//   template <typename V>
//   void visit_fields(V& v, User& user) {
//     v("id", user.id);
//     v("displayName", user.display_name);
//     v("created_at", user.created_at, FieldRule::omitted_when_absent);
//   }
//
// A record with a field list is written by it (write_json below); one that also names how it is
// read (`json_reading`) is read by it. Both are found by argument-dependent lookup like a
// record's own pair, and a record whose reading rules the list cannot say keeps a hand-written
// read_json instead.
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

// How a record is read: its name in errors (e.g. "struct User") and its accepted forms.
struct JsonReading {
  std::string_view expected;
  JsonRecordForm form = JsonRecordForm::object;
};

namespace detail {
struct FieldProbe {
  template <typename... A>
  void operator()(A&&...) {}
};
}  // namespace detail

template <typename Record>
concept HasFieldList = requires(Record& record, detail::FieldProbe& probe) {
  visit_fields(probe, record);
};

template <typename Record>
concept ReadByFieldList = HasFieldList<Record> && requires {
  { Record::json_reading } -> std::convertible_to<JsonReading>;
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

template <HasFieldList Record>
void write_json(JsonWriter& writer, const Record& record) {
  write_json_fields(writer, record);
}

template <ReadByFieldList Record>
Result<void> read_json(JsonView json, Record& record) {
  return read_json_fields(json, record, Record::json_reading.expected, Record::json_reading.form);
}

}  // namespace sondrel
