#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sondrel {

enum class JsonLayout {
  // No white space at all.
  compact,
  // Two more spaces per level, one member or element per line, ": " after keys, and "[]" / "{}"
  // for empty containers.
  pretty,
};

// Writes JSON in the project's one form, as text (compact or pretty) or as a generic value.
//
// Records write themselves through `void write_json(JsonWriter&, const Record&)`, declared next to
// the record and found by argument-dependent lookup; `value()` and `field()` then take the record
// like any other value. Keys come out in the order the record writes them, except in the value
// form, whose objects keep their keys in ascending byte order (so text made from a value lists
// them in that order at every level).
//
// What each C++ type becomes:
// - bool: true / false; integers: plain decimal; nullptr and std::nullopt: null.
// - floating point: the shortest decimal that reads back to the same double, always with a
//   fraction or an exponent ("3600.0"); plain notation for magnitudes from 0.00001 up to below
//   1e16, exponent notation otherwise ("1e16", "1.5e-7", no "+", no leading zeros); NaN and the
//   infinities are written null, in every form.
// - text: a JSON string escaping only '"', '\\' and the characters below U+0020 (\b \t \n \f \r,
//   others as \u00xx in lowercase hex); everything else, "/" and non-ASCII included, is written
//   as its UTF-8 bytes. Text must be UTF-8: a byte that does not belong to a well-formed sequence
//   is written as U+FFFD, so the output is always valid JSON.
// - std::optional: its value, or null when absent (field_if_present leaves the key out instead).
// - std::vector: an array of its elements.
// - nlohmann::json: that value, its object keys in byte order.
//
// Writing never fails. The caller keeps begin/end calls balanced and gives every object member a
// key; a writer is used by one thread at a time.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::compact);

  // A writer that builds a generic value instead of text; see take_value().
  static JsonWriter for_value();

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);
  void null();

  template <typename T>
  void value(const T& v);

  template <typename T>
  void field(std::string_view key, const T& v) {
    this->key(key);
    value(v);
  }

  // Writes the member only when `v` holds a value; an absent one leaves the key out.
  template <typename T>
  void field_if_present(std::string_view key, const std::optional<T>& v) {
    if (v) field(key, *v);
  }

  // Room for `bytes` of text ahead (text writers only), for bodies of megabytes: growing a
  // fresh buffer step by step copies it and touches every new page again.
  void reserve(size_t bytes) { text_.reserve(bytes); }

  // The text written so far (text writers only); the writer is left empty.
  std::string take_text();
  // The value built (value writers only); the writer is left empty.
  nlohmann::json take_value();

 private:
  enum class Target { compact, pretty, value };
  explicit JsonWriter(Target target);

  void write_bool(bool v);
  void write_unsigned(uint64_t v);
  void write_signed(int64_t v);
  void write_float(double v);
  void write_string(std::string_view v);
  void write_generic(const nlohmann::json& v);
  void before_item();
  void open_container(char bracket);
  void close_container(char bracket);
  nlohmann::json& value_slot();

  Target target_;
  std::string text_;
  // One entry per open container of a text writer: true while it has no item yet.
  std::vector<bool> open_;
  bool after_key_ = false;
  nlohmann::json root_;
  std::vector<nlohmann::json*> value_stack_;
  std::string pending_key_;
};

namespace detail {
template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_vector_v = false;
template <typename T, typename A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;
}  // namespace detail

template <typename T>
void JsonWriter::value(const T& v) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    write_generic(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    write_bool(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    null();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    write_signed(v);
  } else if constexpr (std::is_integral_v<T>) {
    write_unsigned(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    write_float(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    write_string(v);
  } else if constexpr (detail::is_optional_v<T>) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  } else if constexpr (detail::is_vector_v<T>) {
    begin_array();
    for (const auto& element : v) value(element);
    end_array();
  } else {
    write_json(*this, v);
  }
}

// The compact or pretty text of `v` (a record, a generic value, or any type value() takes).
template <typename T>
std::string write_json_text(const T& v, JsonLayout layout = JsonLayout::compact) {
  JsonWriter writer(layout);
  writer.value(v);
  return writer.take_text();
}

// The value form of `v`: integers stay integers, floats stay floats, object keys in byte order.
template <typename T>
nlohmann::json write_json_value(const T& v) {
  JsonWriter writer = JsonWriter::for_value();
  writer.value(v);
  return writer.take_value();
}

}  // namespace sondrel
