#include "base/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <charconv>
#include <memory>

#include "base/text.hpp"

namespace sondrel {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0x0f];
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(spaced));
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// The part's text, none when curl reports it missing with `missing`, or curl's error.
Result<std::optional<std::string>> get_part(CURLU* url, CURLUPart part,
                                            CURLUcode missing = CURLUE_LAST) {
  char* raw = nullptr;
  CURLUcode code = curl_url_get(url, part, &raw, 0);
  std::unique_ptr<char, CurlFree> text(raw);
  if (code == missing) return std::optional<std::string>();
  if (code != CURLUE_OK) return make_error(curl_url_strerror(code));
  return std::optional<std::string>(text ? text.get() : "");
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int high = -1;
    int low = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      high = hex_value(text[i + 1]);
      low = hex_value(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string build_form_query(const QueryPairs& pairs) {
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query += '&';
    query += form_encode(key);
    query += '=';
    query += form_encode(value);
  }
  return query;
}

QueryPairs parse_form_query(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

Result<Url> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return make_error(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  std::string input(text);
  if (input.find('\0') != std::string::npos) {
    return make_error(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return make_error(curl_url_strerror(code));

  Url url;
  url.scheme = SONDREL_TRY(get_part(handle.get(), CURLUPART_SCHEME, CURLUE_NO_SCHEME)).value_or("");
  url.host = SONDREL_TRY(get_part(handle.get(), CURLUPART_HOST, CURLUE_NO_HOST)).value_or("");
  std::optional<std::string> port =
      SONDREL_TRY(get_part(handle.get(), CURLUPART_PORT, CURLUE_NO_PORT));
  if (port) {
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (error != std::errc() || end != port->data() + port->size()) {
      return make_error(curl_url_strerror(CURLUE_BAD_PORT_NUMBER));
    }
    url.port = number;
  }
  url.path = SONDREL_TRY(get_part(handle.get(), CURLUPART_PATH)).value_or("/");
  if (url.path.empty()) url.path = "/";
  url.query = SONDREL_TRY(get_part(handle.get(), CURLUPART_QUERY, CURLUE_NO_QUERY));
  url.fragment = SONDREL_TRY(get_part(handle.get(), CURLUPART_FRAGMENT, CURLUE_NO_FRAGMENT));

  // curl reports a "#" (and, in some versions, a "?") with nothing after it as missing; the URL
  // still has that part, empty. In a URL that parsed, the first "#" starts the fragment and a "?"
  // before it starts the query.
  size_t hash = input.find('#');
  if (!url.fragment && hash != std::string::npos) url.fragment = "";
  if (!url.query && input.substr(0, hash).find('?') != std::string::npos) url.query = "";
  return url;
}

std::string format_url(const Url& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port) text += ":" + std::to_string(*url.port);
  text += url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

bool is_loopback_ip_literal(std::string_view host) {
  if (host == "::1" || host == "[::1]") return true;
  in_addr ipv4{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &ipv4) != 1) return false;
  return (ntohl(ipv4.s_addr) >> 24) == 127;
}

}  // namespace sondrel
