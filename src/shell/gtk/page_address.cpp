#include "shell/gtk/page_address.hpp"

#include <algorithm>
#include <cctype>

#include "base/url.hpp"
#include "shell/web/page_bridge.hpp"

namespace sondrel::shell::gtk {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string page_address(std::string_view configured_url, std::string_view label) {
  while (!configured_url.empty() && configured_url.front() == '/') configured_url.remove_prefix(1);
  std::string address = std::string(kAppOrigin) + "/" + std::string(configured_url);
  address += address.find('?') == std::string::npos ? "?" : "&";
  return address + "window=" + percent_encode(label);
}

std::optional<std::string> origin_of(std::string_view address) {
  Result<Url> url = parse_url(address);
  if (!url || url->host.empty()) return std::nullopt;
  std::string origin = lower(url->scheme);
  origin += "://";
  origin += lower(url->host);
  if (url->port) {
    origin += ':';
    origin += std::to_string(*url->port);
  }
  return origin;
}

bool is_app_address(std::string_view address) {
  // A blob address names its creator's origin after the scheme.
  constexpr std::string_view kBlob = "blob:";
  if (address.size() > kBlob.size() &&
      lower(std::string(address.substr(0, kBlob.size()))) == kBlob) {
    address.remove_prefix(kBlob.size());
  }
  std::optional<std::string> origin = origin_of(address);
  return origin && web::same_origin(*origin, kAppOrigin);
}

bool is_web_address(std::string_view address) {
  Result<Url> url = parse_url(address);
  if (!url || url->host.empty()) return false;
  std::string scheme = lower(url->scheme);
  return scheme == "http" || scheme == "https";
}

bool grants_media_request(std::string_view page_address, MediaRequest request) {
  if (!request.audio || request.video || request.display) return false;
  // A blob page is not the app's page itself, even when the app created it.
  std::optional<std::string> origin = origin_of(page_address);
  return origin && web::same_origin(*origin, kAppOrigin);
}

}  // namespace sondrel::shell::gtk
