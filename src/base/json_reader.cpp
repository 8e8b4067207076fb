#include "base/json_reader.hpp"

#include <cstdlib>
#include <iterator>
#include <limits>

#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace sondrel {
namespace {

using Node = detail::JsonNode;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Feeds nlohmann's lexer while publishing how far it has read, so that the SAX callbacks know
// where in the text each value ends.
class CursorIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  static CursorIterator reading(const char** cursor) { return CursorIterator(cursor, nullptr); }
  static CursorIterator ending_at(const char* end) { return CursorIterator(nullptr, end); }

  reference operator*() const { return **cursor_; }
  CursorIterator& operator++() {
    ++*cursor_;
    return *this;
  }
  CursorIterator operator++(int) {
    CursorIterator before = *this;
    ++*cursor_;
    return before;
  }
  bool operator==(const CursorIterator& other) const { return at() == other.at(); }

 private:
  CursorIterator(const char** cursor, const char* end) : cursor_(cursor), end_(end) {}
  const char* at() const { return cursor_ ? *cursor_ : end_; }

  const char** cursor_;
  const char* end_;
};

// " at line L column C" for the byte before `offset`; column 0 means nothing of the line is read.
std::string position_suffix(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// nlohmann's description without its "[json.exception...] parse error at line, column: " head.
std::string_view fault_description(std::string_view what) {
  if (size_t bracket = what.find("] "); bracket != std::string_view::npos) {
    what.remove_prefix(bracket + 2);
  }
  if (what.starts_with("parse error")) {
    if (size_t colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
  }
  return what;
}

Error depth_error(std::string_view position) {
  return Error{"recursion limit exceeded" + std::string(position)};
}

}  // namespace

// Builds the node list from nlohmann's SAX events.
class JsonDocumentBuilder {
 public:
  JsonDocumentBuilder(JsonDocument& document, const char* begin, const char* const* cursor,
                      int max_depth)
      : nodes_(document.nodes_),
        strings_(document.strings_),
        begin_(begin),
        cursor_(cursor),
        max_depth_(static_cast<size_t>(std::max(max_depth, 0))) {}

  bool null() {
    add(JsonKind::null, offset());
    return true;
  }
  bool boolean(bool v) {
    add(JsonKind::boolean, offset()).boolean = v;
    return true;
  }
  bool number_integer(int64_t v) {
    if (v >= 0) return number_unsigned(static_cast<uint64_t>(v));  // "-0"
    add(JsonKind::signed_integer, number_end()).signed_integer = v;
    return true;
  }
  bool number_unsigned(uint64_t v) {
    add(JsonKind::unsigned_integer, number_end()).unsigned_integer = v;
    return true;
  }
  bool number_float(double v, const std::string&) {
    add(JsonKind::floating, number_end()).floating = v;
    return true;
  }
  bool string(std::string& v) {
    add_string(v);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // never produced by JSON text
  bool key(std::string& v) {
    ++nodes_[open_.back()].size;
    nodes_.emplace_back();
    Node& node = nodes_.back();
    node.kind = JsonKind::string;
    node.string_offset = strings_.size();
    node.size = static_cast<uint32_t>(v.size());
    node.end = offset();
    strings_ += v;
    return true;
  }
  bool start_object(std::size_t) { return open(JsonKind::object); }
  bool start_array(std::size_t) { return open(JsonKind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // `position` counts the bytes the lexer has read, plus one once it has met the end of input.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    fault_ = std::string(fault_description(e.what()));
    fault_at_ = position;
    return false;
  }

  bool root_done() const { return root_done_; }
  bool too_deep() const { return too_deep_; }
  const std::string& fault() const { return fault_; }
  size_t fault_at() const { return fault_at_; }

 private:
  uint32_t offset() const { return static_cast<uint32_t>(*cursor_ - begin_); }

  // The lexer reads one byte past a number to see where it ends; numbers end with a digit.
  uint32_t number_end() const {
    uint32_t end = offset();
    if (end > 0 && (begin_[end - 1] < '0' || begin_[end - 1] > '9')) --end;
    return end;
  }

  Node& add(JsonKind kind, uint32_t end) {
    if (open_.empty()) {
      root_done_ = kind != JsonKind::object && kind != JsonKind::array;
    } else if (Node& parent = nodes_[open_.back()]; parent.kind == JsonKind::array) {
      ++parent.size;
    }
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    node.end = end;
    return node;
  }

  void add_string(const std::string& v) {
    Node& node = add(JsonKind::string, offset());
    node.string_offset = strings_.size();
    node.size = static_cast<uint32_t>(v.size());
    strings_ += v;
  }

  bool open(JsonKind kind) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    add(kind, 0);
    open_.push_back(static_cast<uint32_t>(nodes_.size() - 1));
    return true;
  }

  bool close() {
    Node& node = nodes_[open_.back()];
    node.extent = static_cast<uint32_t>(nodes_.size() - open_.back());
    node.end = offset();
    open_.pop_back();
    root_done_ = open_.empty();
    return true;
  }

  std::vector<Node>& nodes_;
  std::string& strings_;
  const char* begin_;
  const char* const* cursor_;
  size_t max_depth_;
  std::vector<uint32_t> open_;
  bool root_done_ = false;
  bool too_deep_ = false;
  std::string fault_;
  size_t fault_at_ = 0;
};

namespace {

bool copy_value(const nlohmann::json& value, std::vector<Node>& nodes, std::string& strings,
                int depth_left) {
  using Type = nlohmann::json::value_t;
  size_t index = nodes.size();
  nodes.emplace_back();
  auto set_kind = [&](JsonKind kind) { nodes[index].kind = kind; };
  switch (value.type()) {
    case Type::object:
    case Type::array: {
      if (depth_left == 0) return false;
      bool object = value.is_object();
      set_kind(object ? JsonKind::object : JsonKind::array);
      nodes[index].size = static_cast<uint32_t>(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (object) {
          Node& key = nodes.emplace_back();
          key.kind = JsonKind::string;
          key.string_offset = strings.size();
          key.size = static_cast<uint32_t>(it.key().size());
          strings += it.key();
        }
        if (!copy_value(it.value(), nodes, strings, depth_left - 1)) return false;
      }
      nodes[index].extent = static_cast<uint32_t>(nodes.size() - index);
      return true;
    }
    case Type::string: {
      const auto& s = value.get_ref<const std::string&>();
      set_kind(JsonKind::string);
      nodes[index].string_offset = strings.size();
      nodes[index].size = static_cast<uint32_t>(s.size());
      strings += s;
      return true;
    }
    case Type::boolean:
      set_kind(JsonKind::boolean);
      nodes[index].boolean = value.get<bool>();
      return true;
    case Type::number_unsigned:
      set_kind(JsonKind::unsigned_integer);
      nodes[index].unsigned_integer = value.get<uint64_t>();
      return true;
    case Type::number_integer: {
      auto v = value.get<int64_t>();
      if (v >= 0) {
        set_kind(JsonKind::unsigned_integer);
        nodes[index].unsigned_integer = static_cast<uint64_t>(v);
      } else {
        set_kind(JsonKind::signed_integer);
        nodes[index].signed_integer = v;
      }
      return true;
    }
    case Type::number_float:
      set_kind(JsonKind::floating);
      nodes[index].floating = value.get<double>();
      return true;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      return true;
  }
  return true;
}

}  // namespace

Result<JsonDocument> JsonDocument::parse(std::string_view text, int max_depth) {
  if (text.starts_with(kByteOrderMark)) {
    return make_error("unexpected byte-order mark" + position_suffix(text, 1));
  }
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    return make_error("JSON text too large");
  }
  JsonDocument document;
  document.from_text_ = true;
  document.text_.assign(text);
  const char* begin = document.text_.data();
  const char* cursor = begin;
  JsonDocumentBuilder builder(document, begin, &cursor, max_depth);
  bool ok = nlohmann::json::sax_parse(CursorIterator::reading(&cursor),
                                      CursorIterator::ending_at(begin + text.size()), &builder,
                                      nlohmann::json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  // The lexer takes a NUL byte for the end of input, so what follows the value is checked here.
  if (ok || builder.root_done()) {
    size_t at = document.nodes_.front().end;
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
    if (at < text.size()) return make_error("trailing characters" + position_suffix(text, at + 1));
    if (ok) return document;
  }
  if (builder.too_deep()) {
    return make_error(depth_error(position_suffix(text, static_cast<size_t>(cursor - begin))));
  }
  return make_error(builder.fault() + position_suffix(text, builder.fault_at()));
}

Result<JsonDocument> JsonDocument::from_value(const nlohmann::json& value, int max_depth) {
  JsonDocument document;
  if (!copy_value(value, document.nodes_, document.strings_, std::max(max_depth, 0))) {
    return make_error(depth_error(""));
  }
  return document;
}

Result<nlohmann::json> parse_json_value(std::string_view text, int max_depth) {
  JsonDocument document = SONDREL_TRY(JsonDocument::parse(text, max_depth));
  return document.root().to_value();
}

nlohmann::json JsonView::to_value() const {
  switch (kind()) {
    case JsonKind::null:
      return nullptr;
    case JsonKind::boolean:
      return as_bool();
    case JsonKind::unsigned_integer:
      return as_unsigned();
    case JsonKind::signed_integer:
      return as_signed();
    case JsonKind::floating:
      return as_float();
    case JsonKind::string:
      return std::string(as_string());
    case JsonKind::array: {
      nlohmann::json array = nlohmann::json::array();
      for (JsonView element : elements()) array.push_back(element.to_value());
      return array;
    }
    case JsonKind::object: {
      nlohmann::json object = nlohmann::json::object();
      for (auto [key, value] : members()) object[std::string(key.as_string())] = value.to_value();
      return object;
    }
  }
  return nullptr;
}

Error JsonView::error(std::string_view message) const {
  std::string text(message);
  if (document_->from_text_) text += position_suffix(document_->text_, node().end);
  return Error{std::move(text)};
}

Error JsonView::invalid_type(std::string_view expected) const {
  return error("invalid type: " + describe() + ", expected " + std::string(expected));
}

Error JsonView::invalid_value(std::string_view expected) const {
  return error("invalid value: " + describe() + ", expected " + std::string(expected));
}

std::string JsonView::describe() const {
  switch (kind()) {
    case JsonKind::null:
      return "null";
    case JsonKind::boolean:
      return as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::unsigned_integer:
      return "integer `" + std::to_string(as_unsigned()) + "`";
    case JsonKind::signed_integer:
      return "integer `" + std::to_string(as_signed()) + "`";
    case JsonKind::floating:
      return "floating point `" + write_json_text(as_float()) + "`";
    case JsonKind::string:
      return "string " + debug_quoted(as_string());
    case JsonKind::array:
      return "sequence";
    case JsonKind::object:
      return "map";
  }
  return "";
}

namespace {

template <typename T>
Result<void> read_unsigned(JsonView json, T& out, std::string_view expected) {
  switch (json.kind()) {
    case JsonKind::unsigned_integer:
      if (json.as_unsigned() > std::numeric_limits<T>::max()) {
        return make_error(json.invalid_value(expected));
      }
      out = static_cast<T>(json.as_unsigned());
      return {};
    case JsonKind::signed_integer:
      return make_error(json.invalid_value(expected));
    default:
      return make_error(json.invalid_type(expected));
  }
}

template <typename T>
Result<void> read_signed(JsonView json, T& out, std::string_view expected) {
  switch (json.kind()) {
    case JsonKind::unsigned_integer:
      if (json.as_unsigned() > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return make_error(json.invalid_value(expected));
      }
      out = static_cast<T>(json.as_unsigned());
      return {};
    case JsonKind::signed_integer:
      if (json.as_signed() < std::numeric_limits<T>::min()) {
        return make_error(json.invalid_value(expected));
      }
      out = static_cast<T>(json.as_signed());
      return {};
    default:
      return make_error(json.invalid_type(expected));
  }
}

}  // namespace

Result<void> read_json(JsonView json, std::string& out) {
  if (json.kind() != JsonKind::string) return make_error(json.invalid_type("a string"));
  out.assign(json.as_string());
  return {};
}

Result<void> read_json(JsonView json, bool& out) {
  if (json.kind() != JsonKind::boolean) return make_error(json.invalid_type("a boolean"));
  out = json.as_bool();
  return {};
}

Result<void> read_json(JsonView json, uint8_t& out) { return read_unsigned(json, out, "u8"); }
Result<void> read_json(JsonView json, uint16_t& out) { return read_unsigned(json, out, "u16"); }
Result<void> read_json(JsonView json, uint32_t& out) { return read_unsigned(json, out, "u32"); }
Result<void> read_json(JsonView json, uint64_t& out) { return read_unsigned(json, out, "u64"); }
Result<void> read_json(JsonView json, int32_t& out) { return read_signed(json, out, "i32"); }
Result<void> read_json(JsonView json, int64_t& out) { return read_signed(json, out, "i64"); }

Result<void> read_json(JsonView json, double& out) {
  switch (json.kind()) {
    case JsonKind::floating:
      out = json.as_float();
      return {};
    case JsonKind::unsigned_integer:
      out = static_cast<double>(json.as_unsigned());
      return {};
    case JsonKind::signed_integer:
      out = static_cast<double>(json.as_signed());
      return {};
    default:
      return make_error(json.invalid_type("f64"));
  }
}

Result<void> read_json(JsonView json, nlohmann::json& out) {
  out = json.to_value();
  return {};
}

JsonRecord& JsonRecord::bind(std::string_view key, void* out, const void* reader, Thunk read,
                             Mode mode) {
  if (count_ == kMaxFields) std::abort();  // a record with more fields needs a larger table
  fields_[count_++] = Binding{key, out, reader, read, mode};
  return *this;
}

Result<void> JsonRecord::read(JsonView json) const {
  if (json.kind() == JsonKind::object) return read_object(json);
  if (json.kind() == JsonKind::array && form_ == JsonRecordForm::object_or_array) {
    return read_array(json);
  }
  return make_error(json.invalid_type(expected_));
}

Result<void> JsonRecord::read_object(JsonView json) const {
  uint32_t seen = 0;
  for (auto [key, value] : json.members()) {
    std::string_view name = key.as_string();
    size_t i = 0;
    while (i < count_ && fields_[i].key != name) ++i;
    if (i == count_) {
      if (unknown_) SONDREL_TRY(unknown_thunk_(unknown_, name, value));
      continue;
    }
    uint32_t bit = uint32_t{1} << i;
    if (seen & bit) {
      return make_error(key.error("duplicate field `" + std::string(name) + "`"));
    }
    seen |= bit;
    const Binding& field = fields_[i];
    SONDREL_TRY(field.read(value, field.out, field.reader));
  }
  for (size_t i = 0; i < count_; ++i) {
    if (fields_[i].mode == kRequired && !(seen & (uint32_t{1} << i))) {
      return make_error(json.error("missing field `" + std::string(fields_[i].key) + "`"));
    }
  }
  return {};
}

Result<void> JsonRecord::read_array(JsonView json) const {
  size_t i = 0;
  for (JsonView element : json.elements()) {
    if (i == count_) break;
    const Binding& field = fields_[i++];
    SONDREL_TRY(field.read(element, field.out, field.reader));
  }
  if (json.size() > count_) {
    return make_error(json.error("invalid length " + std::to_string(json.size()) +
                                 ", expected fewer elements in array"));
  }
  for (; i < count_; ++i) {
    if (fields_[i].mode != kDefaulted) {
      return make_error(json.error("invalid length " + std::to_string(i) + ", expected " +
                                   std::string(expected_) + " with " + std::to_string(count_) +
                                   (count_ == 1 ? " element" : " elements")));
    }
  }
  return {};
}

}  // namespace sondrel
