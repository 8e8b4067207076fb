// Both sides of the Beast-backed WebSocket live here so that Beast's WebSocket templates are
// instantiated in one translation unit; the loopback server reaches its side through
// detail/websocket_accept.hpp.
#include "base/websocket_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/beast.hpp"
#include "base/detail/websocket_accept.hpp"

namespace sondrel {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// How long close() waits for the peer's close frame, and the server's accept for its handshake.
constexpr std::chrono::seconds kHandshakeTimeout{5};

using PlainLayer = beast::tcp_stream;
using TlsLayer = beast::ssl_stream<beast::tcp_stream>;

// Everything a connection owns. Shared by the handle and by the operations in flight, so that
// dropping the handle never frees a stream an operation still uses. Apart from construction,
// touched only on the strand of `ws`.
template <class NextLayer>
struct WebSocketState {
  template <class... Args>
  explicit WebSocketState(std::shared_ptr<ssl::context> tls_context, Args&&... args)
      : tls(std::move(tls_context)), ws(std::forward<Args>(args)...) {}

  std::shared_ptr<ssl::context> tls;  // declared first: `ws` refers to it
  websocket::stream<NextLayer> ws;
  std::optional<WebSocketEnd> end;
  bool reading = false;
  bool writing = false;
  bool close_started = false;
};

std::string describe(const beast::error_code& ec) { return ec.message(); }

// No idle limit (the caller decides how long silence may last); a bound on closing handshakes.
websocket::stream_base::timeout open_connection_timeouts() {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  return timeouts;
}

Error plain_ws_refused(const std::string& host) {
  return Error{"plain ws is allowed to loopback hosts only; " + host + " is not one"};
}

bool is_sendable_close_code(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

template <class NextLayer>
class BeastWebSocket final : public WebSocket {
 public:
  using State = WebSocketState<NextLayer>;

  explicit BeastWebSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

  ~BeastWebSocket() override {
    asio::dispatch(state_->ws.get_executor(),
                   [s = state_] { beast::get_lowest_layer(s->ws).close(); });
  }

  Task<WebSocketRead> read() override {
    return asio::co_spawn(state_->ws.get_executor(), read_on_strand(state_), asio::use_awaitable);
  }

  Task<Result<void>> write(WebSocketMessage message) override {
    return asio::co_spawn(state_->ws.get_executor(), write_on_strand(state_, std::move(message)),
                          asio::use_awaitable);
  }

  Task<Result<void>> close(uint16_t code, std::string reason) override {
    return asio::co_spawn(state_->ws.get_executor(),
                          close_on_strand(state_, code, std::move(reason)), asio::use_awaitable);
  }

 private:
  static WebSocketEnd end_of(State& s, const beast::error_code& ec) {
    // A read in flight when close() takes over the stream ends as aborted; the peer's answer,
    // if any, is in reason() by then.
    bool closed = ec == websocket::error::closed;
    if (closed || (s.close_started && ec == asio::error::operation_aborted)) {
      const websocket::close_reason& cr = s.ws.reason();
      uint16_t code = cr.code == websocket::close_code::none ? WebSocketEnd::kNoStatusCode
                                                             : static_cast<uint16_t>(cr.code);
      auto kind = s.close_started ? WebSocketEnd::Kind::kClosedLocally
                                  : WebSocketEnd::Kind::kClosedByPeer;
      return WebSocketEnd{kind, code, std::string(cr.reason.data(), cr.reason.size())};
    }
    return WebSocketEnd{WebSocketEnd::Kind::kTransportError, 0, describe(ec)};
  }

  static Task<WebSocketRead> read_on_strand(std::shared_ptr<State> s) {
    if (s->end) co_return tl::unexpected(*s->end);
    if (s->reading) {
      co_return tl::unexpected(WebSocketEnd{WebSocketEnd::Kind::kTransportError, 0,
                                            "another read is already in flight"});
    }
    s->reading = true;
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await s->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    s->reading = false;
    if (ec) {
      s->end = end_of(*s, ec);
      co_return tl::unexpected(*s->end);
    }
    co_return WebSocketMessage{!s->ws.got_text(), beast::buffers_to_string(buffer.data())};
  }

  static Task<Result<void>> write_on_strand(std::shared_ptr<State> s, WebSocketMessage message) {
    if (s->close_started || s->end || !s->ws.is_open()) {
      co_return make_error("the WebSocket is closed");
    }
    if (s->writing) co_return make_error("another write is already in flight");
    s->writing = true;
    s->ws.binary(message.binary);
    beast::error_code ec;
    co_await s->ws.async_write(asio::buffer(message.data),
                               asio::redirect_error(asio::use_awaitable, ec));
    s->writing = false;
    if (ec) co_return make_error("WebSocket write failed: " + describe(ec));
    co_return Result<void>{};
  }

  static Task<Result<void>> close_on_strand(std::shared_ptr<State> s, uint16_t code,
                                            std::string reason) {
    if (!is_sendable_close_code(code)) {
      co_return make_error("invalid WebSocket close code " + std::to_string(code));
    }
    if (reason.size() > 123) co_return make_error("WebSocket close reason longer than 123 bytes");
    // Beast asserts on a second close frame; refuse it here instead.
    if (s->close_started) co_return make_error("the WebSocket is already closing");
    if (s->end || !s->ws.is_open()) co_return make_error("the WebSocket is closed");
    s->close_started = true;
    beast::error_code ec;
    websocket::close_reason frame;
    frame.code = code;
    frame.reason = reason;
    co_await s->ws.async_close(frame,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec == beast::error::timeout) co_return make_error("the peer did not answer the close");
    if (ec) co_return make_error("WebSocket close failed: " + describe(ec));
    co_return Result<void>{};
  }

  std::shared_ptr<State> state_;
};

struct WebSocketUrl {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 0;
  std::string target;

  // "host:port" for error texts, never the target (its query may hold a token).
  std::string authority() const {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
  // The Host header: the port only when it is not the scheme's default.
  std::string host_header() const {
    bool v6 = host.find(':') != std::string::npos;
    std::string h = v6 ? "[" + host + "]" : host;
    if (port != (tls ? 443 : 80)) h += ":" + std::to_string(port);
    return h;
  }
};

Result<WebSocketUrl> parse_websocket_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return make_error("out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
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

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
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

// The connect time-out. When it fires first it runs `cancel`, which aborts whatever step is in
// flight; that step then reports the time-out. Lives on the connecting strand.
struct ConnectDeadline {
  explicit ConnectDeadline(const asio::any_io_executor& strand) : timer(strand) {}

  asio::steady_timer timer;
  bool expired = false;
  bool finished = false;
  std::function<void()> cancel;
};

Result<std::shared_ptr<ssl::context>> make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return make_error("could not load the system CA store: " + describe(ec));
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return make_error("could not enable certificate verification: " + describe(ec));
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

// Host-name verification happens inside OpenSSL's chain check; SNI only for names, as IP
// literals must not be sent there.
Result<void> configure_tls(SSL* ssl, const std::string& host) {
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return make_error("could not set up TLS verification for " + host);
    }
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return make_error("could not set up TLS verification for " + host);
  }
  return {};
}

template <class NextLayer>
Task<Result<std::unique_ptr<WebSocket>>> open_on_strand(
    std::shared_ptr<WebSocketState<NextLayer>> s, WebSocketUrl url,
    WebSocketConnectOptions options) {
  constexpr bool kTls = std::is_same_v<NextLayer, TlsLayer>;
  asio::any_io_executor strand = s->ws.get_executor();
  const std::string where = url.authority();

  auto deadline = std::make_shared<ConnectDeadline>(strand);
  deadline->timer.expires_after(options.timeout);
  deadline->timer.async_wait([deadline](const beast::error_code& ec) {
    if (ec || deadline->finished) return;
    deadline->expired = true;
    if (deadline->cancel) deadline->cancel();
  });
  struct Finish {
    std::shared_ptr<ConnectDeadline> d;
    ~Finish() {
      d->finished = true;
      d->cancel = nullptr;
      d->timer.cancel();
    }
  } finish{deadline};
  auto timed_out = [&]() -> Result<std::unique_ptr<WebSocket>> {
    return make_error("WebSocket connect to " + where + " timed out");
  };

  tcp::resolver resolver(strand);
  deadline->cancel = [&resolver] { resolver.cancel(); };
  beast::error_code ec;
  tcp::resolver::results_type resolved = co_await resolver.async_resolve(
      url.host, std::to_string(url.port), asio::redirect_error(asio::use_awaitable, ec));
  if (deadline->expired) co_return timed_out();
  if (ec) co_return make_error("could not resolve " + url.host + ": " + describe(ec));

  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolved) {
    // "localhost" must not lead a plain connection off this machine.
    if (kTls || entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) {
    co_return make_error(plain_ws_refused(url.host));
  }

  auto& tcp_layer = beast::get_lowest_layer(s->ws);
  deadline->cancel = [&tcp_layer] { tcp_layer.close(); };
  co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (deadline->expired) co_return timed_out();
  if (ec) co_return make_error("could not connect to " + where + ": " + describe(ec));

  if constexpr (kTls) {
    Result<void> configured = configure_tls(s->ws.next_layer().native_handle(), url.host);
    if (!configured) co_return tl::unexpected(configured.error());
    co_await s->ws.next_layer().async_handshake(ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
    if (deadline->expired) co_return timed_out();
    if (ec) co_return make_error("TLS handshake with " + where + " failed: " + describe(ec));
  }

  s->ws.set_option(websocket::stream_base::decorator(
      [headers = std::move(options.headers)](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.insert(name, value);
      }));
  websocket::response_type response;
  co_await s->ws.async_handshake(response, url.host_header(), url.target,
                                 asio::redirect_error(asio::use_awaitable, ec));
  if (deadline->expired) co_return timed_out();
  if (ec == websocket::error::upgrade_declined) {
    co_return make_error("WebSocket handshake with " + where + " declined with HTTP " +
                         std::to_string(response.result_int()));
  }
  if (ec) co_return make_error("WebSocket handshake with " + where + " failed: " + describe(ec));

  s->ws.set_option(open_connection_timeouts());
  co_return std::make_unique<BeastWebSocket<NextLayer>>(std::move(s));
}

Task<Result<std::unique_ptr<WebSocket>>> connect_on_strand(asio::any_io_executor strand,
                                                           WebSocketUrl url,
                                                           WebSocketConnectOptions options) {
  if (!url.tls) {
    auto state = std::make_shared<WebSocketState<PlainLayer>>(nullptr, strand);
    co_return co_await open_on_strand(std::move(state), std::move(url), std::move(options));
  }
  Result<std::shared_ptr<ssl::context>> context = make_tls_context();
  if (!context) co_return tl::unexpected(context.error());
  auto state = std::make_shared<WebSocketState<TlsLayer>>(*context, strand, **context);
  co_return co_await open_on_strand(std::move(state), std::move(url), std::move(options));
}

}  // namespace

Task<Result<std::unique_ptr<WebSocket>>> connect_websocket(std::string url,
                                                           WebSocketConnectOptions options) {
  Result<WebSocketUrl> parsed = parse_websocket_url(url);
  if (!parsed) co_return tl::unexpected(parsed.error());
  if (!parsed->tls && !is_loopback_host(parsed->host)) {
    co_return make_error(plain_ws_refused(parsed->host));
  }
  asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  try {
    co_return co_await asio::co_spawn(
        strand, connect_on_strand(strand, std::move(*parsed), std::move(options)),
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
  if (ec) co_return make_error("WebSocket accept failed: " + describe(ec));
  co_return std::make_unique<BeastWebSocket<PlainLayer>>(std::move(s));
}

}  // namespace detail
}  // namespace sondrel
