#include "base/websocket_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/beast.hpp"
#include "base/detail/beast_websocket.hpp"
#include "base/detail/websocket_accept.hpp"

namespace sondrel {
namespace {

using detail::WebSocketUrl;

Result<WebSocketUrl> parse_websocket_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return make_error("out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return make_error("malformed WebSocket URL");
  }
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  WebSocketUrl out;
  std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return make_error("a WebSocket URL must start with ws:// or wss://");
  }
  std::optional<std::string> host = part(CURLUPART_HOST);
  if (!host || host->empty()) return make_error("malformed WebSocket URL");
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  out.host = *host;
  out.port = out.tls ? 443 : 80;
  if (std::optional<std::string> port = part(CURLUPART_PORT)) {
    unsigned long n = std::strtoul(port->c_str(), nullptr, 10);
    if (n == 0 || n > 65535) return make_error("malformed WebSocket URL");
    out.port = static_cast<uint16_t>(n);
  }
  out.target = part(CURLUPART_PATH).value_or("/");
  if (out.target.empty()) out.target = "/";
  if (std::optional<std::string> query = part(CURLUPART_QUERY)) out.target += "?" + *query;
  return out;
}

bool is_loopback_host(const std::string& host) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost") return true;
  beast::error_code ec;
  asio::ip::address address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

Task<Result<std::unique_ptr<WebSocket>>> connect_on_strand(asio::any_io_executor strand,
                                                           WebSocketUrl url,
                                                           WebSocketConnectOptions options) {
  if (url.tls) {
    co_return co_await detail::connect_tls_websocket(strand, std::move(url), std::move(options));
  }
  auto state = std::make_shared<detail::WebSocketState<detail::PlainLayer>>(nullptr, strand);
  co_return co_await detail::open_websocket(std::move(state), std::move(url), std::move(options));
}

}  // namespace

Task<Result<std::unique_ptr<WebSocket>>> connect_websocket(std::string url,
                                                           WebSocketConnectOptions options) {
  WebSocketUrl parsed = SONDREL_CO_TRY(parse_websocket_url(url));
  if (!parsed.tls && !is_loopback_host(parsed.host)) {
    co_return make_error(detail::plain_ws_refused(parsed.host));
  }
  asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  try {
    co_return co_await asio::co_spawn(
        strand, connect_on_strand(strand, std::move(parsed), std::move(options)),
        asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return make_error(std::string("WebSocket connect failed: ") + e.what());
  }
}

namespace detail {

Task<Result<std::unique_ptr<WebSocket>>> accept_websocket(
    beast::tcp_stream stream, beast::http::request<beast::http::string_body> request) {
  using State = WebSocketState<PlainLayer>;
  stream.expires_never();
  auto s = std::make_shared<State>(nullptr, std::move(stream));
  s->ws.set_option(open_connection_timeouts());
  beast::error_code ec;
  co_await s->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return make_error("WebSocket accept failed: " + ec.message());
  co_return std::make_unique<BeastWebSocket<PlainLayer>>(std::move(s));
}

}  // namespace detail
}  // namespace sondrel
