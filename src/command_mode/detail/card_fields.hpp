#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

// The field lists of the answer cards, walked by these two visitors. A card's optional key may be
// missing or null when read but keeps its place in the positional form, so it binds as a plain
// field; only a key with a default (a notice's "severity") may also be left off the array's end.
// Writing leaves out every optional key that holds nothing.
namespace sondrel::command_mode::detail {

enum class CardKey { plain, defaulted };

class CardFieldReader {
 public:
  explicit CardFieldReader(JsonRecord& record) : record_(record) {}

  template <typename T>
  void operator()(std::string_view key, T& out, CardKey kind = CardKey::plain) {
    if (kind == CardKey::defaulted) {
      record_.defaulted(key, out);
    } else {
      record_.field(key, out);
    }
  }

 private:
  JsonRecord& record_;
};

class CardFieldWriter {
 public:
  explicit CardFieldWriter(JsonWriter& writer) : writer_(writer) {}

  template <typename T>
  void operator()(std::string_view key, const T& value, CardKey = CardKey::plain) {
    if constexpr (::sondrel::detail::is_optional_v<T>) {
      if (!value) return;
    }
    writer_.field(key, value);
  }

 private:
  JsonWriter& writer_;
};

// Reads `record` by its list; `tag`, when given, binds the card's "type" first, which is where
// the positional form holds it.
template <typename Record>
Result<void> read_card_fields(JsonView json, Record& record, std::string_view expected,
                              std::string* tag) {
  JsonRecord reader(expected, JsonRecordForm::object_or_array);
  if (tag != nullptr) reader.field("type", *tag);
  CardFieldReader binder(reader);
  visit_card_fields(binder, record);
  return reader.read(json);
}

template <typename Record>
void write_card_fields(JsonWriter& writer, const Record& record) {
  CardFieldWriter fields(writer);
  visit_card_fields(fields, const_cast<Record&>(record));
}

}  // namespace sondrel::command_mode::detail
