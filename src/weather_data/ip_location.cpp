#include "weather_data/ip_location.hpp"

#include <charconv>
#include <utility>

#include "base/http_client.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "base/text_encoding.hpp"
#include "base/url.hpp"

namespace sondrel::weather_data {
namespace {

constexpr std::string_view kUnsuccessful = "unsuccessful response";
constexpr std::string_view kMissingLatitude = "missing latitude";
constexpr std::string_view kMissingLongitude = "missing longitude";

// At most kLocationQuoteLimit characters of `text`, each control character a space.
std::string context_quote(std::string_view text) {
  std::u32string chars = to_scalars(first_chars(text, kLocationQuoteLimit));
  for (char32_t& c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  }
  return from_scalars(chars);
}

std::string text_member(const nlohmann::json& reply, std::string_view key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return {};
  return std::string(trim(it->get_ref<const std::string&>()));
}

std::optional<double> number_member(const nlohmann::json& reply, std::string_view key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Shortest decimal that reads back the same, never an exponent, no fraction for whole values.
std::string plain_decimal(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// The address must keep the user's location between the computer and the service.
Result<void> check_service_url(const std::string& address) {
  Result<Url> url = parse_url(address);
  if (url &&
      (url->scheme == "https" || (url->scheme == "http" && is_loopback_ip_literal(url->host)))) {
    return {};
  }
  return make_error("ip lookup: the service address must be https (or http on loopback)");
}

}  // namespace

std::optional<IpLocation> LocationCache::fresh() const {
  std::lock_guard lock(mutex_);
  if (!entry_) return std::nullopt;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_.steady_now() - entry_->stored);
  if (age >= kLocationCacheLifetime) return std::nullopt;
  return entry_->location;
}

void LocationCache::store(const IpLocation& location, const std::stop_token& abandoned) {
  Clock::SteadyTime now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  if (abandoned.stop_requested()) return;
  entry_ = Entry{now, location};
}

void LocationCache::abandon(std::stop_source& lookup) {
  std::lock_guard lock(mutex_);
  lookup.request_stop();
}

Result<IpLocation> parse_ip_location(const nlohmann::json& reply) {
  if (!reply.is_object()) return make_error(kUnsuccessful);
  auto success = reply.find("success");
  if (success == reply.end() || !success->is_boolean() || !success->get<bool>()) {
    auto message = reply.find("message");
    if (message != reply.end() && message->is_string()) {
      return make_error(context_quote(message->get_ref<const std::string&>()));
    }
    return make_error(kUnsuccessful);
  }
  std::optional<double> latitude = number_member(reply, "latitude");
  if (!latitude) return make_error(kMissingLatitude);
  std::optional<double> longitude = number_member(reply, "longitude");
  if (!longitude) return make_error(kMissingLongitude);

  IpLocation location{{}, *latitude, *longitude};
  for (std::string_view key : {"city", "region", "country"}) {
    std::string part = text_member(reply, key);
    if (part.empty()) continue;
    if (!location.label.empty()) location.label += ", ";
    location.label += part;
  }
  if (location.label.empty()) {
    location.label = plain_decimal(*latitude) + ", " + plain_decimal(*longitude);
  }
  return location;
}

Task<Result<IpLocation>> lookup_ip_location(LocationLookup& lookup, std::stop_token stop) {
  if (std::optional<IpLocation> cached = lookup.cache.fresh()) co_return std::move(*cached);
  Result<void> allowed = check_service_url(lookup.service_url);
  if (!allowed) co_return make_error(allowed.error());

  HttpRequest request("GET", lookup.service_url + "/");
  request.follow_redirects = false;
  request.max_response_bytes = kLocationBodyLimit;
  request.is_cancelled = [stop] { return stop.stop_requested(); };
  Result<HttpResponse> response = co_await http_send(lookup.runtime, std::move(request));
  if (!response) {
    const Error& error = response.error();
    if (error.code == ErrorCode::cancelled) co_return make_error(error.message, error.code);
    std::string_view where = error.kind == kHttpFailedInBody ? "ip lookup body: " : "ip lookup: ";
    co_return make_error(std::string(where) + error.message, error.code);
  }
  // The whole body is read and decoded before the status is looked at.
  std::string text = decode_http_body(response->body, response->header("Content-Type"));
  if (response->status < 200 || response->status > 299) {
    co_return make_error("ip lookup HTTP " + std::to_string(response->status) + " " +
                         std::string(http_reason_phrase(response->status)) + ": " +
                         context_quote(text));
  }
  Result<nlohmann::json> value = parse_json_value(text);
  if (!value) co_return make_error("ip lookup JSON: " + context_quote(value.error().message));
  Result<IpLocation> location = parse_ip_location(*value);
  if (!location) co_return location;
  lookup.cache.store(*location, stop);
  co_return location;
}

std::string_view http_reason_phrase(int status) {
  struct Phrase {
    int status;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.status == status) return p.text;
  }
  return "<unknown status code>";
}

}  // namespace sondrel::weather_data
