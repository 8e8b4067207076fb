#include "base/text_encoding.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/detail/encoding_tables.hpp"
#include "base/text.hpp"

// The decoders live in a namespace of their own: the unity build puts this file beside others
// with helpers of the same names.
namespace sondrel::text_decoding {
namespace {

using detail::TextEncoding;

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kEnd = -1;  // end of the input, as the decoders see it

// The input as the standard's decoders read it: bytes, with a few pushed back in front, then
// kEnd once.
class ByteQueue {
 public:
  explicit ByteQueue(std::string_view bytes) : bytes_(bytes) {}

  int next() {
    if (!pushed_.empty()) {
      int b = pushed_.back();
      pushed_.pop_back();
      return b;
    }
    if (at_ < bytes_.size()) return static_cast<unsigned char>(bytes_[at_++]);
    return kEnd;
  }
  // Puts `b` back so that it is read next; push later bytes first.
  void push_back(int b) { pushed_.push_back(b); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  std::vector<int> pushed_;
};

bool is_ascii(int b) { return b >= 0 && b <= 0x7F; }
bool in_range(int b, int low, int high) { return b >= low && b <= high; }

void emit(std::string& out, char32_t c) { append_utf8(out, c); }

// Runs `step(byte, queue, out)` over the input until it says it is finished (at kEnd at the
// latest).
template <typename Step>
std::string run(std::string_view bytes, Step step) {
  std::string out;
  out.reserve(bytes.size());
  ByteQueue queue(bytes);
  for (;;) {
    int b = queue.next();
    if (step(b, queue, out)) break;
  }
  return out;
}

std::string decode_utf8(std::string_view bytes) {
  char32_t code_point = 0;
  int needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    if (b == kEnd) {
      if (needed != 0) emit(out, kReplacement);
      return true;
    }
    if (needed == 0) {
      if (is_ascii(b)) {
        emit(out, static_cast<char32_t>(b));
      } else if (in_range(b, 0xC2, 0xDF)) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (in_range(b, 0xE0, 0xEF)) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0xF;
      } else if (in_range(b, 0xF0, 0xF4)) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x7;
      } else {
        emit(out, kReplacement);
      }
      return false;
    }
    if (!in_range(b, lower, upper)) {
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      queue.push_back(b);
      emit(out, kReplacement);
      return false;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | static_cast<char32_t>(b & 0x3F);
    if (++seen == needed) {
      emit(out, code_point);
      code_point = 0;
      needed = seen = 0;
    }
    return false;
  });
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  int lead_byte = -1;
  int lead_surrogate = -1;
  return run(bytes, [&](int b, ByteQueue&, std::string& out) {
    if (b == kEnd) {
      if (lead_byte != -1 || lead_surrogate != -1) emit(out, kReplacement);
      return true;
    }
    if (lead_byte == -1) {
      lead_byte = b;
      return false;
    }
    int unit = big_endian ? (lead_byte << 8) + b : (b << 8) + lead_byte;
    lead_byte = -1;
    if (lead_surrogate != -1) {
      int lead = lead_surrogate;
      lead_surrogate = -1;
      if (in_range(unit, 0xDC00, 0xDFFF)) {
        emit(out, static_cast<char32_t>(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00)));
        return false;
      }
      // The unit is read again on its own after the error.
      emit(out, kReplacement);
    }
    if (in_range(unit, 0xD800, 0xDBFF)) {
      lead_surrogate = unit;
    } else if (in_range(unit, 0xDC00, 0xDFFF)) {
      emit(out, kReplacement);
    } else {
      emit(out, static_cast<char32_t>(unit));
    }
    return false;
  });
}

std::string decode_single_byte(std::string_view bytes, const char16_t (&index)[128]) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      char16_t code_point = index[b - 0x80];
      emit(out, code_point == 0 ? kReplacement : code_point);
    }
  }
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    emit(out, b < 0x80 ? b : static_cast<char32_t>(0xF780 + b - 0x80));
  }
  return out;
}

// A looked-up code point, or the error of a pointer outside the index or without an entry.
template <typename Index>
std::optional<char32_t> index_code_point(const Index& index, std::optional<int> pointer) {
  if (!pointer || *pointer < 0 || static_cast<size_t>(*pointer) >= index.size()) return {};
  auto code_point = static_cast<char32_t>(index[static_cast<size_t>(*pointer)]);
  if (code_point == 0) return {};
  return code_point;
}

// The second byte of a two-byte sequence did not give a code point: an ASCII byte is read again
// on its own.
void two_byte_error(int b, ByteQueue& queue, std::string& out) {
  if (is_ascii(b)) queue.push_back(b);
  emit(out, kReplacement);
}

std::optional<char32_t> gb18030_ranges_code_point(int64_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return {};
  if (pointer == 7457) return 0xE7C7;
  if (pointer >= 189000) return static_cast<char32_t>(0x10000 + pointer - 189000);
  const auto& ranges = detail::kGb18030Ranges;
  auto after = std::upper_bound(
      ranges.begin(), ranges.end(), pointer,
      [](int64_t p, const std::array<uint32_t, 2>& range) { return p < range[0]; });
  if (after == ranges.begin()) return {};
  const auto& range = *(after - 1);
  return static_cast<char32_t>(range[1] + (pointer - range[0]));
}

std::string decode_gb18030(std::string_view bytes) {
  int first = 0, second = 0, third = 0;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    if (b == kEnd) {
      if (first != 0 || second != 0 || third != 0) emit(out, kReplacement);
      return true;
    }
    if (third != 0) {
      if (!in_range(b, 0x30, 0x39)) {
        queue.push_back(b);
        queue.push_back(third);
        queue.push_back(second);
        first = second = third = 0;
        emit(out, kReplacement);
        return false;
      }
      int64_t pointer =
          ((int64_t{first - 0x81} * 10 + (second - 0x30)) * 126 + (third - 0x81)) * 10 + (b - 0x30);
      first = second = third = 0;
      emit(out, gb18030_ranges_code_point(pointer).value_or(kReplacement));
      return false;
    }
    if (second != 0) {
      if (in_range(b, 0x81, 0xFE)) {
        third = b;
        return false;
      }
      queue.push_back(b);
      queue.push_back(second);
      first = second = 0;
      emit(out, kReplacement);
      return false;
    }
    if (first != 0) {
      if (in_range(b, 0x30, 0x39)) {
        second = b;
        return false;
      }
      int lead = first;
      first = 0;
      std::optional<int> pointer;
      int offset = b < 0x7F ? 0x40 : 0x41;
      if (in_range(b, 0x40, 0x7E) || in_range(b, 0x80, 0xFE)) {
        pointer = (lead - 0x81) * 190 + (b - offset);
      }
      if (auto code_point = index_code_point(detail::kGb18030Index, pointer)) {
        emit(out, *code_point);
      } else {
        two_byte_error(b, queue, out);
      }
      return false;
    }
    if (is_ascii(b)) {
      emit(out, static_cast<char32_t>(b));
    } else if (b == 0x80) {
      emit(out, 0x20AC);
    } else if (in_range(b, 0x81, 0xFE)) {
      first = b;
    } else {
      emit(out, kReplacement);
    }
    return false;
  });
}

std::string decode_big5(std::string_view bytes) {
  int lead = 0;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    if (b == kEnd) {
      if (lead != 0) emit(out, kReplacement);
      return true;
    }
    if (lead != 0) {
      int l = lead;
      lead = 0;
      std::optional<int> pointer;
      int offset = b < 0x7F ? 0x40 : 0x62;
      if (in_range(b, 0x40, 0x7E) || in_range(b, 0xA1, 0xFE)) {
        pointer = (l - 0x81) * 157 + (b - offset);
      }
      // Four pointers stand for a letter and a combining mark.
      if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
        emit(out, *pointer < 1164 ? 0x00CA : 0x00EA);
        emit(out, (*pointer == 1133 || *pointer == 1164) ? 0x0304 : 0x030C);
        return false;
      }
      if (auto code_point = index_code_point(detail::kBig5Index, pointer)) {
        emit(out, *code_point);
      } else {
        two_byte_error(b, queue, out);
      }
      return false;
    }
    if (is_ascii(b)) {
      emit(out, static_cast<char32_t>(b));
    } else if (in_range(b, 0x81, 0xFE)) {
      lead = b;
    } else {
      emit(out, kReplacement);
    }
    return false;
  });
}

std::string decode_euc_jp(std::string_view bytes) {
  bool jis0212 = false;
  int lead = 0;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    if (b == kEnd) {
      if (lead != 0) emit(out, kReplacement);
      return true;
    }
    if (lead == 0x8E && in_range(b, 0xA1, 0xDF)) {
      lead = 0;
      emit(out, static_cast<char32_t>(0xFF61 - 0xA1 + b));
      return false;
    }
    if (lead == 0x8F && in_range(b, 0xA1, 0xFE)) {
      jis0212 = true;
      lead = b;
      return false;
    }
    if (lead != 0) {
      int l = lead;
      lead = 0;
      std::optional<char32_t> code_point;
      if (in_range(l, 0xA1, 0xFE) && in_range(b, 0xA1, 0xFE)) {
        int pointer = (l - 0xA1) * 94 + (b - 0xA1);
        code_point = jis0212 ? index_code_point(detail::kJis0212Index, pointer)
                             : index_code_point(detail::kJis0208Index, pointer);
      }
      jis0212 = false;
      if (code_point) {
        emit(out, *code_point);
      } else {
        two_byte_error(b, queue, out);
      }
      return false;
    }
    if (is_ascii(b)) {
      emit(out, static_cast<char32_t>(b));
    } else if (b == 0x8E || b == 0x8F || in_range(b, 0xA1, 0xFE)) {
      lead = b;
    } else {
      emit(out, kReplacement);
    }
    return false;
  });
}

std::string decode_iso_2022_jp(std::string_view bytes) {
  enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
  State state = State::ascii;
  State output_state = State::ascii;
  int lead = 0;
  bool output_flag = false;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    auto error = [&out] { emit(out, kReplacement); };
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead_byte:
        if (b == 0x1B) {
          state = State::escape_start;
          return false;
        }
        if (b == kEnd) return true;
        output_flag = false;
        if (state == State::ascii && is_ascii(b) && b != 0x0E && b != 0x0F) {
          emit(out, static_cast<char32_t>(b));
        } else if (state == State::roman && is_ascii(b) && b != 0x0E && b != 0x0F) {
          emit(out, b == 0x5C ? 0x00A5 : b == 0x7E ? 0x203E : static_cast<char32_t>(b));
        } else if (state == State::katakana && in_range(b, 0x21, 0x5F)) {
          emit(out, static_cast<char32_t>(0xFF61 - 0x21 + b));
        } else if (state == State::lead_byte && in_range(b, 0x21, 0x7E)) {
          lead = b;
          state = State::trail_byte;
        } else {
          error();
        }
        return false;
      case State::trail_byte:
        if (b == 0x1B) {
          state = State::escape_start;
          error();
          return false;
        }
        state = State::lead_byte;
        if (in_range(b, 0x21, 0x7E)) {
          int pointer = (lead - 0x21) * 94 + (b - 0x21);
          emit(out, index_code_point(detail::kJis0208Index, pointer).value_or(kReplacement));
          return false;
        }
        if (b == kEnd) queue.push_back(kEnd);
        error();
        return false;
      case State::escape_start:
        if (b == 0x24 || b == 0x28) {
          lead = b;
          state = State::escape;
          return false;
        }
        queue.push_back(b);
        output_flag = false;
        state = output_state;
        error();
        return false;
      case State::escape: {
        int l = lead;
        lead = 0;
        std::optional<State> next;
        if (l == 0x28 && b == 0x42) next = State::ascii;
        if (l == 0x28 && b == 0x4A) next = State::roman;
        if (l == 0x28 && b == 0x49) next = State::katakana;
        if (l == 0x24 && (b == 0x40 || b == 0x42)) next = State::lead_byte;
        if (next) {
          state = output_state = *next;
          bool output = output_flag;
          output_flag = true;
          if (output) error();
          return false;
        }
        queue.push_back(b);
        queue.push_back(l);
        output_flag = false;
        state = output_state;
        error();
        return false;
      }
    }
    return true;
  });
}

std::string decode_shift_jis(std::string_view bytes) {
  int lead = 0;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    if (b == kEnd) {
      if (lead != 0) emit(out, kReplacement);
      return true;
    }
    if (lead != 0) {
      int l = lead;
      lead = 0;
      std::optional<int> pointer;
      int offset = b < 0x7F ? 0x40 : 0x41;
      int lead_offset = l < 0xA0 ? 0x81 : 0xC1;
      if (in_range(b, 0x40, 0x7E) || in_range(b, 0x80, 0xFC)) {
        pointer = (l - lead_offset) * 188 + b - offset;
      }
      if (pointer && in_range(*pointer, 8836, 10715)) {
        emit(out, static_cast<char32_t>(0xE000 - 8836 + *pointer));
      } else if (auto code_point = index_code_point(detail::kJis0208Index, pointer)) {
        emit(out, *code_point);
      } else {
        two_byte_error(b, queue, out);
      }
      return false;
    }
    if (is_ascii(b) || b == 0x80) {
      emit(out, static_cast<char32_t>(b));
    } else if (in_range(b, 0xA1, 0xDF)) {
      emit(out, static_cast<char32_t>(0xFF61 - 0xA1 + b));
    } else if (in_range(b, 0x81, 0x9F) || in_range(b, 0xE0, 0xFC)) {
      lead = b;
    } else {
      emit(out, kReplacement);
    }
    return false;
  });
}

std::string decode_euc_kr(std::string_view bytes) {
  int lead = 0;
  return run(bytes, [&](int b, ByteQueue& queue, std::string& out) {
    if (b == kEnd) {
      if (lead != 0) emit(out, kReplacement);
      return true;
    }
    if (lead != 0) {
      int l = lead;
      lead = 0;
      std::optional<int> pointer;
      if (in_range(b, 0x41, 0xFE)) pointer = (l - 0x81) * 190 + (b - 0x41);
      if (auto code_point = index_code_point(detail::kEucKrIndex, pointer)) {
        emit(out, *code_point);
      } else {
        two_byte_error(b, queue, out);
      }
      return false;
    }
    if (is_ascii(b)) {
      emit(out, static_cast<char32_t>(b));
    } else if (in_range(b, 0x81, 0xFE)) {
      lead = b;
    } else {
      emit(out, kReplacement);
    }
    return false;
  });
}

std::optional<TextEncoding> encoding_id(std::string_view name) {
  for (size_t i = 0; i < detail::kTextEncodingNames.size(); ++i) {
    if (detail::kTextEncodingNames[i] == name) return static_cast<TextEncoding>(i);
  }
  return std::nullopt;
}

std::string decode_with(std::string_view bytes, TextEncoding encoding) {
  auto first_single = static_cast<size_t>(detail::kFirstSingleByte);
  auto id = static_cast<size_t>(encoding);
  if (id >= first_single && id < first_single + detail::kSingleByteCount) {
    return decode_single_byte(bytes, detail::kSingleByteIndexes[id - first_single]);
  }
  switch (encoding) {
    case TextEncoding::gbk:
    case TextEncoding::gb18030:
      return decode_gb18030(bytes);
    case TextEncoding::big5:
      return decode_big5(bytes);
    case TextEncoding::euc_jp:
      return decode_euc_jp(bytes);
    case TextEncoding::iso_2022_jp:
      return decode_iso_2022_jp(bytes);
    case TextEncoding::shift_jis:
      return decode_shift_jis(bytes);
    case TextEncoding::euc_kr:
      return decode_euc_kr(bytes);
    case TextEncoding::replacement:
      // The encodings it stands for are never decoded: any content is one error.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case TextEncoding::utf16be:
      return decode_utf16(bytes, true);
    case TextEncoding::utf16le:
      return decode_utf16(bytes, false);
    case TextEncoding::x_user_defined:
      return decode_x_user_defined(bytes);
    default:
      return decode_utf8(bytes);
  }
}

// HTTP whitespace and token code points (WHATWG MIME Sniffing, Fetch).
bool is_http_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

bool is_quoted_string_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u <= 0x7E) || u >= 0x80;
}

std::string_view trim_http_whitespace_end(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace
}  // namespace sondrel::text_decoding

namespace sondrel {

using text_decoding::TextEncoding;

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  auto ascii_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
  std::string lower = ascii_lowercase(label);
  const auto& labels = detail::kTextEncodingLabels;
  auto it = std::lower_bound(
      labels.begin(), labels.end(), lower,
      [](const detail::TextEncodingLabel& entry, const std::string& l) { return entry.label < l; });
  if (it == labels.end() || it->label != lower) return std::nullopt;
  return detail::kTextEncodingNames[static_cast<size_t>(it->encoding)];
}

std::optional<std::string> mime_charset(std::string_view input) {
  while (!input.empty() && text_decoding::is_http_whitespace(input.front())) input.remove_prefix(1);
  input = text_decoding::trim_http_whitespace_end(input);
  size_t slash = input.find('/');
  if (slash == std::string_view::npos || !text_decoding::is_token(input.substr(0, slash)))
    return std::nullopt;
  size_t pos = slash + 1;
  size_t semicolon = std::min(input.find(';', pos), input.size());
  if (!text_decoding::is_token(
          text_decoding::trim_http_whitespace_end(input.substr(pos, semicolon - pos))))
    return std::nullopt;
  pos = semicolon;

  std::optional<std::string> charset;
  std::vector<std::string> names;  // the first of each name counts
  while (pos < input.size()) {
    ++pos;  // the ";"
    while (pos < input.size() && text_decoding::is_http_whitespace(input[pos])) ++pos;
    size_t name_end = std::min(input.find_first_of(";=", pos), input.size());
    std::string name = ascii_lowercase(input.substr(pos, name_end - pos));
    pos = name_end;
    if (pos < input.size()) {
      if (input[pos] == ';') continue;
      ++pos;  // the "="
    }
    if (pos >= input.size()) break;
    std::string value;
    if (input[pos] == '"') {
      ++pos;
      while (pos < input.size()) {
        char c = input[pos++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos >= input.size()) {
            value.push_back('\\');
            break;
          }
          value.push_back(input[pos++]);
          continue;
        }
        value.push_back(c);
      }
      pos = std::min(input.find(';', pos), input.size());
    } else {
      size_t value_end = std::min(input.find(';', pos), input.size());
      value =
          std::string(text_decoding::trim_http_whitespace_end(input.substr(pos, value_end - pos)));
      pos = value_end;
      if (value.empty()) continue;
    }
    if (!text_decoding::is_token(name) ||
        !std::all_of(value.begin(), value.end(), text_decoding::is_quoted_string_token_char) ||
        std::find(names.begin(), names.end(), name) != names.end()) {
      continue;
    }
    names.push_back(name);
    if (name == "charset") charset = std::move(value);
  }
  return charset;
}

std::string decode_text(std::string_view bytes, std::string_view encoding) {
  return text_decoding::decode_with(
      bytes, text_decoding::encoding_id(encoding).value_or(TextEncoding::utf8));
}

std::string decode_http_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return text_decoding::decode_utf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFE\xFF") return text_decoding::decode_utf16(bytes.substr(2), true);
  if (bytes.substr(0, 2) == "\xFF\xFE") return text_decoding::decode_utf16(bytes.substr(2), false);
  TextEncoding encoding = TextEncoding::utf8;
  bool visible =
      content_type && std::all_of(content_type->begin(), content_type->end(),
                                  [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (visible) {
    if (std::optional<std::string> charset = mime_charset(*content_type)) {
      if (std::optional<std::string_view> name = encoding_for_label(*charset)) {
        encoding = text_decoding::encoding_id(*name).value_or(TextEncoding::utf8);
      }
    }
  }
  return text_decoding::decode_with(bytes, encoding);
}

}  // namespace sondrel
