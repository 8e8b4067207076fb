#pragma once

// For the Beast translation units only: the WebSocket over Beast for both roles, and the client's
// opening sequence for either transport. websocket_client.cpp instantiates it for plain TCP (the
// loopback server's side included), websocket_tls.cpp for TLS, so that the two compile apart.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/beast.hpp"
#include "base/detail/sockets.hpp"
#include "base/result.hpp"
#include "base/websocket.hpp"
#include "base/websocket_client.hpp"

namespace sondrel::detail {

namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// How long close() waits for the peer's close frame, and the server's accept for its handshake.
inline constexpr std::chrono::seconds kHandshakeTimeout{5};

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
  std::optional<Error> end;  // how reads ended
  bool reading = false;
  bool writing = false;
  bool close_started = false;
};

// No idle limit (the caller decides how long silence may last); a bound on closing handshakes.
inline websocket::stream_base::timeout open_connection_timeouts() {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  return timeouts;
}

inline Error plain_ws_refused(const std::string& host) {
  return Error{"plain ws is allowed to loopback hosts only; " + host + " is not one"};
}

inline bool is_sendable_close_code(uint16_t code) {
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

  Task<Result<WebSocketMessage>> read() override {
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
  static Error end_of(State& s, const beast::error_code& ec) {
    // A read in flight when close() takes over the stream ends as aborted; the peer's answer,
    // if any, is in reason() by then.
    bool closed = ec == websocket::error::closed;
    if (closed || (s.close_started && ec == asio::error::operation_aborted)) {
      const websocket::close_reason& cr = s.ws.reason();
      uint16_t code = cr.code == websocket::close_code::none ? kWebSocketNoStatusCode
                                                             : static_cast<uint16_t>(cr.code);
      return Error{.message = std::string(cr.reason.data(), cr.reason.size()),
                   .code = s.close_started ? ErrorCode::closed_locally : ErrorCode::closed_by_peer,
                   .close_code = code};
    }
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
        ec == ssl::error::stream_truncated) {
      return Error{ec.message(), ErrorCode::end_of_stream};
    }
    return Error{ec.message(), ErrorCode::transport};
  }

  static Task<Result<WebSocketMessage>> read_on_strand(std::shared_ptr<State> s) {
    if (s->end) co_return make_error(*s->end);
    if (s->reading) {
      co_return make_error("another read is already in flight", ErrorCode::transport);
    }
    s->reading = true;
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await s->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    s->reading = false;
    if (ec) {
      s->end = end_of(*s, ec);
      co_return make_error(*s->end);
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
    if (ec) co_return make_error("WebSocket write failed: " + ec.message());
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
    co_await s->ws.async_close(frame, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == beast::error::timeout) co_return make_error("the peer did not answer the close");
    if (ec) co_return make_error("WebSocket close failed: " + ec.message());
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

// The connect time-out. When it fires first it runs `cancel`, which aborts whatever step is in
// flight; that step then reports the time-out. Lives on the connecting strand.
struct ConnectDeadline {
  explicit ConnectDeadline(const asio::any_io_executor& strand) : timer(strand) {}

  asio::steady_timer timer;
  bool expired = false;
  bool finished = false;
  std::function<void()> cancel;
};

// Sets up host-name verification and SNI on a client connection (websocket_tls.cpp).
Result<void> configure_tls_client(SSL* ssl, const std::string& host);

template <class NextLayer>
Task<Result<std::unique_ptr<WebSocket>>> open_websocket(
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
  if (ec) co_return make_error("could not resolve " + url.host + ": " + ec.message());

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
  if (ec) co_return make_error("could not connect to " + where + ": " + ec.message());
  keep_from_children(tcp_layer.socket());

  if constexpr (kTls) {
    SONDREL_CO_TRY(configure_tls_client(s->ws.next_layer().native_handle(), url.host));
    co_await s->ws.next_layer().async_handshake(ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
    if (deadline->expired) co_return timed_out();
    if (ec) co_return make_error("TLS handshake with " + where + " failed: " + ec.message());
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
  if (ec) co_return make_error("WebSocket handshake with " + where + " failed: " + ec.message());

  s->ws.set_option(open_connection_timeouts());
  co_return std::make_unique<BeastWebSocket<NextLayer>>(std::move(s));
}

// The TLS half of connect_websocket, on `strand` (websocket_tls.cpp).
Task<Result<std::unique_ptr<WebSocket>>> connect_tls_websocket(asio::any_io_executor strand,
                                                               WebSocketUrl url,
                                                               WebSocketConnectOptions options);

}  // namespace sondrel::detail
