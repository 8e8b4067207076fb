#include "rich_text/cf_html.hpp"

#include <cstdio>

namespace sondrel::rich_text {
namespace {

constexpr std::string_view kStartMarker = "<html><body><!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment--></body></html>";
constexpr std::string_view kVersionLine = "Version:1.0\r\n";
constexpr std::string_view kOffsetNames[] = {
    "StartHTML:", "EndHTML:", "StartFragment:", "EndFragment:"};
constexpr std::size_t kDigits = 10;

std::string header(const CfHtmlOffsets& o) {
  std::string out(kVersionLine);
  const std::size_t values[] = {o.start_html, o.end_html, o.start_fragment, o.end_fragment};
  for (std::size_t i = 0; i < 4; ++i) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%010zu", values[i]);
    out += kOffsetNames[i];
    out += digits;
    out += "\r\n";
  }
  return out;
}

Error malformed(std::string_view why) {
  return Error{"HTML Format header is malformed: " + std::string(why)};
}

}  // namespace

std::string build_cf_html(std::string_view fragment) {
  // The header's length does not depend on the values, all being ten digits.
  const std::size_t h = header({}).size();
  CfHtmlOffsets o;
  o.start_html = h;
  o.start_fragment = h + kStartMarker.size();
  o.end_fragment = o.start_fragment + fragment.size();
  o.end_html = o.end_fragment + kEndMarker.size();
  std::string out = header(o);
  out.reserve(o.end_html);
  out += kStartMarker;
  out += fragment;
  out += kEndMarker;
  return out;
}

Result<CfHtmlOffsets> read_cf_html_offsets(std::string_view document) {
  std::string_view rest = document;
  if (!rest.starts_with(kVersionLine)) return tl::unexpected(malformed("no version line"));
  rest.remove_prefix(kVersionLine.size());
  std::size_t values[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string_view name = kOffsetNames[i];
    if (!rest.starts_with(name) || rest.size() < name.size() + kDigits + 2) {
      return tl::unexpected(malformed("missing " + std::string(name)));
    }
    std::string_view digits = rest.substr(name.size(), kDigits);
    for (char c : digits) {
      if (c < '0' || c > '9')
        return tl::unexpected(malformed("bad digits in " + std::string(name)));
      values[i] = values[i] * 10 + static_cast<std::size_t>(c - '0');
    }
    if (rest.substr(name.size() + kDigits, 2) != "\r\n") {
      return tl::unexpected(malformed("unterminated " + std::string(name)));
    }
    rest.remove_prefix(name.size() + kDigits + 2);
  }
  CfHtmlOffsets o{values[0], values[1], values[2], values[3]};
  if (o.start_html != document.size() - rest.size() || o.start_fragment < o.start_html ||
      o.end_fragment < o.start_fragment || o.end_html < o.end_fragment ||
      o.end_html > document.size()) {
    return tl::unexpected(malformed("offsets out of order or outside the document"));
  }
  return o;
}

Result<std::string> read_cf_html_fragment(std::string_view document) {
  auto offsets = SONDREL_TRY(read_cf_html_offsets(document));
  return std::string(
      document.substr(offsets.start_fragment, offsets.end_fragment - offsets.start_fragment));
}

}  // namespace sondrel::rich_text
