#include "shell/gtk/event_script.hpp"

#include "base/json_writer.hpp"

namespace sondrel::shell::gtk {

std::string js_string_literal(std::string_view text) {
  // A JSON string is a JavaScript string literal except that it may hold U+2028 and U+2029 raw.
  std::string json = write_json_text(text);
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string event_script(std::string_view message) {
  return "window.__sondrelEvent && window.__sondrelEvent(" + js_string_literal(message) + ")";
}

}  // namespace sondrel::shell::gtk
