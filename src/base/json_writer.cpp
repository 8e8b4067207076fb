#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace sondrel {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is none.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return k < s.size() && byte(k) >= low && byte(k) <= high;
  };
  unsigned char lead = byte(i);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

// True when one of the eight bytes of `word` needs more than a copy: a control character, '"',
// '\\' or a non-ASCII byte (whose sequence is then checked one byte at a time).
bool needs_attention(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  return ((word | has_zero(word & ~(kOnes * 0x1f) & ~kHigh) | has_zero(word ^ (kOnes * '"')) |
           has_zero(word ^ (kOnes * '\\'))) &
          kHigh) != 0;
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    // Plain text goes eight bytes at a time: strings here can be megabytes of Base64.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (needs_attention(word)) break;
      i += 8;
    }
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (size_t length = utf8_sequence_length(s, i)) {
        i += length;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(escape, sizeof escape);
        } else {
          out += kReplacementCharacter;
        }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer v) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

// Lays the shortest round-trip digits out as plain notation for 1e-5 <= |v| < 1e16, and as
// exponent notation outside that range.
void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  std::string_view scientific(buffer, result.ptr - buffer);  // [-]d[.ddd]e(+|-)dd
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  size_t e_at = scientific.find('e');
  char digits[20];
  size_t count = 0;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e_at + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::string_view all(digits, count);
  if (exponent >= 0 && exponent < 16) {
    auto whole = static_cast<size_t>(exponent) + 1;
    if (count <= whole) {
      out += all;
      out.append(whole - count, '0');
      out += ".0";
    } else {
      out += all.substr(0, whole);
      out += '.';
      out += all.substr(whole);
    }
  } else if (exponent >= -5 && exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += all;
  } else {
    out += all.front();
    if (count > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += 'e';
    append_integer(out, exponent);
  }
}

}  // namespace

JsonWriter::JsonWriter(JsonLayout layout)
    : JsonWriter(layout == JsonLayout::pretty ? Target::pretty : Target::compact) {}

JsonWriter::JsonWriter(Target target) : target_(target) {}

JsonWriter JsonWriter::for_value() { return JsonWriter(Target::value); }

void JsonWriter::before_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back()) {
    open_.back() = false;
  } else {
    text_ += ',';
  }
  if (target_ == Target::pretty) {
    text_ += '\n';
    text_.append(2 * open_.size(), ' ');
  }
}

nlohmann::json& JsonWriter::value_slot() {
  if (value_stack_.empty()) return root_;
  nlohmann::json& top = *value_stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  // std::map nodes keep their address, so the slot stays valid while a child is being built.
  return top[pending_key_];
}

void JsonWriter::open_container(char bracket) {
  if (target_ == Target::value) {
    nlohmann::json& slot = value_slot();
    slot = bracket == '{' ? nlohmann::json::object() : nlohmann::json::array();
    value_stack_.push_back(&slot);
    return;
  }
  before_item();
  text_ += bracket;
  open_.push_back(true);
}

void JsonWriter::close_container(char bracket) {
  if (target_ == Target::value) {
    value_stack_.pop_back();
    return;
  }
  bool empty = open_.back();
  open_.pop_back();
  if (target_ == Target::pretty && !empty) {
    text_ += '\n';
    text_.append(2 * open_.size(), ' ');
  }
  text_ += bracket;
}

void JsonWriter::begin_object() { open_container('{'); }
void JsonWriter::end_object() { close_container('}'); }
void JsonWriter::begin_array() { open_container('['); }
void JsonWriter::end_array() { close_container(']'); }

void JsonWriter::key(std::string_view key) {
  if (target_ == Target::value) {
    pending_key_.assign(key);
    return;
  }
  before_item();
  append_string(text_, key);
  text_ += target_ == Target::pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::null() {
  if (target_ == Target::value) {
    value_slot() = nullptr;
    return;
  }
  before_item();
  text_ += "null";
}

void JsonWriter::write_bool(bool v) {
  if (target_ == Target::value) {
    value_slot() = v;
    return;
  }
  before_item();
  text_ += v ? "true" : "false";
}

void JsonWriter::write_unsigned(uint64_t v) {
  if (target_ == Target::value) {
    value_slot() = v;
    return;
  }
  before_item();
  append_integer(text_, v);
}

void JsonWriter::write_signed(int64_t v) {
  if (target_ == Target::value) {
    value_slot() = v;
    return;
  }
  before_item();
  append_integer(text_, v);
}

void JsonWriter::write_float(double v) {
  if (target_ == Target::value) {
    if (std::isfinite(v)) {
      value_slot() = v;
    } else {
      value_slot() = nullptr;
    }
    return;
  }
  before_item();
  append_float(text_, v);
}

void JsonWriter::write_string(std::string_view v) {
  if (target_ == Target::value) {
    value_slot() = std::string(v);
    return;
  }
  before_item();
  append_string(text_, v);
}

void JsonWriter::write_generic(const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::object:
      begin_object();
      for (auto member = v.begin(); member != v.end(); ++member) {
        key(member.key());
        write_generic(member.value());
      }
      end_object();
      return;
    case Type::array:
      begin_array();
      for (const auto& element : v) write_generic(element);
      end_array();
      return;
    case Type::string:
      write_string(v.get_ref<const std::string&>());
      return;
    case Type::boolean:
      write_bool(v.get<bool>());
      return;
    case Type::number_unsigned:
      write_unsigned(v.get<uint64_t>());
      return;
    case Type::number_integer:
      write_signed(v.get<int64_t>());
      return;
    case Type::number_float:
      write_float(v.get<double>());
      return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      null();
      return;
  }
}

std::string JsonWriter::take_text() {
  open_.clear();
  after_key_ = false;
  return std::exchange(text_, std::string());
}

nlohmann::json JsonWriter::take_value() {
  value_stack_.clear();
  return std::exchange(root_, nlohmann::json());
}

}  // namespace sondrel
