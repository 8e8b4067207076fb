#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace sondrel {

// The deepest nesting of objects and arrays a reader accepts; the outermost container counts as 1.
inline constexpr int kJsonMaxDepth = 127;

// What a JSON value is, as written. Integers without fraction or exponent are kept apart from
// floats: 1.0 and 1e3 are floating. A non-negative integer that fits 64 bits is unsigned_integer, a
// negative one that fits is signed_integer; a larger integer is floating.
enum class JsonKind : uint8_t {
  null,
  boolean,
  unsigned_integer,
  signed_integer,
  floating,
  string,
  array,
  object,
};

class JsonDocument;

namespace detail {
// One value of a JsonDocument, stored in document order (an object's members as key, value).
struct JsonNode {
  union {
    uint64_t unsigned_integer = 0;
    int64_t signed_integer;
    double floating;
    bool boolean;
    uint64_t string_offset;
  };
  uint32_t size = 0;    // string length, or number of members or elements
  uint32_t extent = 1;  // nodes in this subtree, itself included
  uint32_t end = 0;     // text offset just past the value
  JsonKind kind = JsonKind::null;
};

template <typename T>
inline constexpr bool is_json_optional = false;
template <typename T>
inline constexpr bool is_json_optional<std::optional<T>> = true;
}  // namespace detail

// One value inside a JsonDocument; a cheap handle, valid while the document lives and stays where
// it is. The accessors as_*() require the matching kind().
class JsonView {
 public:
  struct Member;
  class ElementIterator;
  class MemberIterator;
  template <typename Iterator>
  struct Range {
    Iterator first;
    Iterator last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };

  JsonKind kind() const { return node().kind; }
  bool is_null() const { return kind() == JsonKind::null; }
  bool as_bool() const { return node().boolean; }
  uint64_t as_unsigned() const { return node().unsigned_integer; }
  int64_t as_signed() const { return node().signed_integer; }
  double as_float() const { return node().floating; }
  std::string_view as_string() const;
  // Number of elements of an array or members of an object; repeated keys count every time.
  size_t size() const { return node().size; }
  Range<ElementIterator> elements() const;
  // Members in the order written, repeated keys included.
  Range<MemberIterator> members() const;

  // The generic value; of repeated keys the last one wins.
  nlohmann::json to_value() const;

  // An error about this value with the given text; when the document was read from text, the
  // text ends with " at line L column C", C being the column of the value's last byte.
  Error error(std::string_view message) const;
  // "invalid type: {found}, expected {expected}".
  Error invalid_type(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}", for a value of the right kind out of range.
  Error invalid_value(std::string_view expected) const;
  // What the value is, as the errors name it: "null", "boolean `true`", "integer `-1`",
  // "floating point `1.0`", "string \"x\"", "sequence" or "map".
  std::string describe() const;

 private:
  friend class JsonDocument;
  using Node = detail::JsonNode;
  JsonView(const JsonDocument* document, uint32_t index) : document_(document), index_(index) {}
  const Node& node() const;

  const JsonDocument* document_;
  uint32_t index_;
};

struct JsonView::Member {
  JsonView key;  // a string; errors about the key itself point here
  JsonView value;
};

// A parsed JSON text (or a copy of a generic value) that keeps what the generic nlohmann::json
// loses: every member in written order, repeated keys included, and where each value ends in the
// text, for error positions. Immutable once made.
class JsonDocument {
 public:
  // Reads exactly one JSON value under the strict rules: UTF-8 text; space, tab, line feed and
  // carriage return allowed around tokens; nothing before the value (a byte-order mark is
  // refused) and nothing after it; objects and arrays nested at most `max_depth` levels; a number
  // too large for a double is refused. Repeated keys are kept; records decide about them. A
  // failure names the fault and ends with " at line L column C".
  static Result<JsonDocument> parse(std::string_view text, int max_depth = kJsonMaxDepth);

  // The same document for an already parsed value (no positions in its errors); nesting deeper
  // than `max_depth` is refused as in parse().
  static Result<JsonDocument> from_value(const nlohmann::json& value,
                                         int max_depth = kJsonMaxDepth);

  JsonView root() const { return JsonView(this, 0); }

 private:
  friend class JsonView;
  friend class JsonView::ElementIterator;
  friend class JsonView::MemberIterator;
  friend class JsonDocumentBuilder;
  JsonDocument() = default;

  std::vector<detail::JsonNode> nodes_;
  std::string strings_;
  std::string text_;  // kept for error positions; empty for a document made from a value
  bool from_text_ = false;
};

inline const detail::JsonNode& JsonView::node() const { return document_->nodes_[index_]; }

inline std::string_view JsonView::as_string() const {
  const Node& n = node();
  return std::string_view(document_->strings_.data() + n.string_offset, n.size);
}

class JsonView::ElementIterator {
 public:
  JsonView operator*() const { return JsonView(document_, index_); }
  ElementIterator& operator++() {
    index_ += document_->nodes_[index_].extent;
    return *this;
  }
  bool operator==(const ElementIterator& other) const { return index_ == other.index_; }

 private:
  friend class JsonView;
  ElementIterator(const JsonDocument* document, uint32_t index)
      : document_(document), index_(index) {}
  const JsonDocument* document_;
  uint32_t index_;
};

class JsonView::MemberIterator {
 public:
  Member operator*() const {
    return {JsonView(document_, index_), JsonView(document_, index_ + 1)};
  }
  MemberIterator& operator++() {
    index_ += 1 + document_->nodes_[index_ + 1].extent;
    return *this;
  }
  bool operator==(const MemberIterator& other) const { return index_ == other.index_; }

 private:
  friend class JsonView;
  MemberIterator(const JsonDocument* document, uint32_t index)
      : document_(document), index_(index) {}
  const JsonDocument* document_;
  uint32_t index_;
};

inline JsonView::Range<JsonView::ElementIterator> JsonView::elements() const {
  return {ElementIterator(document_, index_ + 1),
          ElementIterator(document_, index_ + node().extent)};
}

inline JsonView::Range<JsonView::MemberIterator> JsonView::members() const {
  return {MemberIterator(document_, index_ + 1), MemberIterator(document_, index_ + node().extent)};
}

// Readers of the plain types, under the strict rules; records add their own
// `Result<void> read_json(JsonView, Record&)` next to the record, found by argument-dependent
// lookup. A failure leaves `out` in an unspecified state.
//
// - std::string: a string only ("a string"); bool: true or false only ("a boolean").
// - unsigned and signed integers: an integer kind only, within the type's range (expected "u8",
//   "u16", "u32", "u64", "i32", "i64"); 1.0 and 1e3 are floats and refused as an invalid type, a
//   negative number for an unsigned type or any out-of-range integer as an invalid value.
// - double: any number, integers taken as their double value ("f64").
// - std::optional<T>: null is none, anything else is read as T.
// - std::vector<T>: an array ("a sequence"), each element read as T; the first failure stops.
// - nlohmann::json: any value.
Result<void> read_json(JsonView json, std::string& out);
Result<void> read_json(JsonView json, bool& out);
Result<void> read_json(JsonView json, uint8_t& out);
Result<void> read_json(JsonView json, uint16_t& out);
Result<void> read_json(JsonView json, uint32_t& out);
Result<void> read_json(JsonView json, uint64_t& out);
Result<void> read_json(JsonView json, int32_t& out);
Result<void> read_json(JsonView json, int64_t& out);
Result<void> read_json(JsonView json, double& out);
Result<void> read_json(JsonView json, nlohmann::json& out);

template <typename T>
Result<void> read_json(JsonView json, std::optional<T>& out) {
  if (json.is_null()) {
    out.reset();
    return {};
  }
  return read_json(json, out.emplace());
}

template <typename T, typename A>
Result<void> read_json(JsonView json, std::vector<T, A>& out) {
  if (json.kind() != JsonKind::array) return make_error(json.invalid_type("a sequence"));
  out.clear();
  out.reserve(json.size());
  for (JsonView element : json.elements()) {
    SONDREL_TRY(read_json(element, out.emplace_back()));
  }
  return {};
}

enum class JsonRecordForm {
  // A JSON object only.
  object,
  // A JSON object, or an array holding the values by position in the order the fields are given.
  object_or_array,
};

// Reads one record, field by field, with the reader's error texts. Bind every field, then call
// read() in the same expression; the bindings refer to their arguments:
//
//   Result<void> read_json(JsonView json, User& user) {
//     return JsonRecord("struct User", JsonRecordForm::object_or_array)
//         .field("id", user.id)
//         .field("displayName", user.display_name)   // std::optional: may be missing or null
//         .defaulted("created_at", user.created_at)  // may also be left off the array's end
//         .read(json);
//   }
//
// Object form: members are taken in written order. A bound key read twice fails with
// "duplicate field `k`" (before its value is looked at); a value fails by its type's reader; a key
// not bound is skipped with its value, or handed to on_unknown(). When the object ends, the first
// required key missing, in binding order, fails with "missing field `k`".
//
// Array form: element i is read as the i-th binding. An array longer than the bindings fails with
// "invalid length {n}, expected fewer elements in array" (after its elements are read); a shorter
// one stops at the first missing position p that is not defaulted with "invalid length {p},
// expected {expected} with {N} elements".
//
// Any other JSON type fails with "invalid type: {found}, expected {expected}". A record binds at
// most 32 fields.
class JsonRecord {
 public:
  // `expected` names the record in errors, e.g. "struct User".
  explicit JsonRecord(std::string_view expected, JsonRecordForm form = JsonRecordForm::object)
      : expected_(expected), form_(form) {}
  JsonRecord(const JsonRecord&) = delete;
  JsonRecord& operator=(const JsonRecord&) = delete;

  // A key the record must have, read by read_json(JsonView, T&). When T is std::optional the key
  // may be missing (out is left as it is) and null reads as none; its array position is still
  // needed.
  template <typename T>
  JsonRecord& field(std::string_view key, T& out) {
    return bind(key, &out, nullptr, &read_plain<T>,
                detail::is_json_optional<T> ? kOptional : kRequired);
  }

  // The same with a custom reader: `reader(JsonView, T&) -> Result<void>`. When T is
  // std::optional<U> and the reader takes U&, null reads as none before the reader is asked.
  template <typename T, typename Reader>
  JsonRecord& field(std::string_view key, T& out, const Reader& reader) {
    return bind(key, &out, &reader, &read_custom<T, Reader>,
                detail::is_json_optional<T> ? kOptional : kRequired);
  }

  // A key that may be missing from the object and from the end of the array; out then keeps the
  // value the caller gave it. Null is still accepted only when T is std::optional.
  template <typename T>
  JsonRecord& defaulted(std::string_view key, T& out) {
    return bind(key, &out, nullptr, &read_plain<T>, kDefaulted);
  }

  template <typename T, typename Reader>
  JsonRecord& defaulted(std::string_view key, T& out, const Reader& reader) {
    return bind(key, &out, &reader, &read_custom<T, Reader>, kDefaulted);
  }

  // Hands every member whose key is not bound to `handler(std::string_view key, JsonView value)
  // -> Result<void>` instead of skipping it; a failure fails the record.
  template <typename Handler>
  JsonRecord& on_unknown(const Handler& handler) {
    unknown_ = &handler;
    unknown_thunk_ = [](const void* h, std::string_view key, JsonView value) -> Result<void> {
      return (*static_cast<const Handler*>(h))(key, value);
    };
    return *this;
  }

  Result<void> read(JsonView json) const;

 private:
  static constexpr size_t kMaxFields = 32;
  enum Mode : uint8_t { kRequired, kOptional, kDefaulted };
  using Thunk = Result<void> (*)(JsonView, void*, const void*);
  struct Binding {
    std::string_view key;
    void* out;
    const void* reader;
    Thunk read;
    Mode mode;
  };

  template <typename T>
  static Result<void> read_plain(JsonView json, void* out, const void*) {
    return read_json(json, *static_cast<T*>(out));
  }

  template <typename T, typename Reader>
  static Result<void> read_custom(JsonView json, void* out, const void* reader) {
    const Reader& r = *static_cast<const Reader*>(reader);
    T& target = *static_cast<T*>(out);
    if constexpr (std::is_invocable_v<const Reader&, JsonView, T&>) {
      return r(json, target);
    } else {
      static_assert(detail::is_json_optional<T>, "a reader takes (JsonView, T&)");
      if (json.is_null()) {
        target.reset();
        return {};
      }
      return r(json, target.emplace());
    }
  }

  JsonRecord& bind(std::string_view key, void* out, const void* reader, Thunk read, Mode mode);
  Result<void> read_object(JsonView json) const;
  Result<void> read_array(JsonView json) const;

  std::string_view expected_;
  JsonRecordForm form_;
  std::array<Binding, kMaxFields> fields_{};
  size_t count_ = 0;
  const void* unknown_ = nullptr;
  Result<void> (*unknown_thunk_)(const void*, std::string_view, JsonView) = nullptr;
};

// Parses `text` (JsonDocument::parse) and reads a T from it with read_json.
template <typename T>
Result<T> read_json_text(std::string_view text, int max_depth = kJsonMaxDepth) {
  JsonDocument document = SONDREL_TRY(JsonDocument::parse(text, max_depth));
  T out{};
  SONDREL_TRY(read_json(document.root(), out));
  return out;
}

// Reads a T from an already parsed generic value, by the same rules as from text.
template <typename T>
Result<T> read_json_value(const nlohmann::json& value) {
  JsonDocument document = SONDREL_TRY(JsonDocument::from_value(value));
  T out{};
  SONDREL_TRY(read_json(document.root(), out));
  return out;
}

// Parses `text` under the strict rules into a generic value; of repeated keys the last one wins.
Result<nlohmann::json> parse_json_value(std::string_view text, int max_depth = kJsonMaxDepth);

}  // namespace sondrel
