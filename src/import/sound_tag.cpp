#include "import/sound_tag.hpp"

#include "base/text.hpp"

namespace sondrel::import {

std::string strip_sound_tag(std::string text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.size() > 1) {
    const char first = trimmed.front();
    const char last = trimmed.back();
    if ((first == '[' && last == ']') || (first == '(' && last == ')')) {
      const std::string_view inside = trimmed.substr(1, trimmed.size() - 2);
      if (inside.find_first_of("()[]") == std::string_view::npos) return "";
    }
  }
  return std::string(trimmed);
}

}  // namespace sondrel::import
