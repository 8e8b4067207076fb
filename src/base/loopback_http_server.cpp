#include "base/loopback_http_server.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>

#include "base/beast.hpp"
#include "base/detail/sockets.hpp"
#include "base/detail/websocket_accept.hpp"
#include "base/log.hpp"

namespace sondrel {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;
using BeastRequest = http::request<http::string_body>;

// A keep-alive connection that sends nothing for this long is closed; so is one that takes this
// long to take a response.
constexpr std::chrono::seconds kIdleTimeout{60};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <typename Body>
LoopbackHttpServer::Request to_request(const http::request<Body>& in) {
  LoopbackHttpServer::Request out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  for (const auto& field : in) {
    out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  if constexpr (std::is_same_v<Body, http::string_body>) out.body = in.body();
  return out;
}

http::response<http::string_body> to_beast(LoopbackHttpServer::Response in, unsigned version,
                                           bool keep_alive) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(in.status >= 100 && in.status <= 999 ? static_cast<unsigned>(in.status) : 500u);
  out.keep_alive(keep_alive);
  out.body() = std::move(in.body);
  out.prepare_payload();
  std::set<std::string> replaced;
  for (const LoopbackHttpServer::Header& header : in.headers) {
    std::string lower = header.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (replaced.insert(lower).second) out.erase(header.name);
    out.insert(header.name, header.value);
  }
  return out;
}

constexpr detail::LogEscapedException log_handler_failure{"LoopbackHttpServer", "handler failed"};

Task<void> write_and_close(beast::tcp_stream& stream, LoopbackHttpServer::Response response,
                           unsigned version) {
  http::response<http::string_body> out = to_beast(std::move(response), version, false);
  stream.expires_after(kIdleTimeout);
  error_code ec;
  co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.close();
}

bool is_streamed(const LoopbackHttpServer::Response& response) {
  return !response.pieces.empty() ||
         response.ending != LoopbackHttpServer::Response::Ending::complete;
}

// Writes the head (announcing the whole length), the body and the pieces, then ends the exchange
// as the response says. The connection is done with afterwards.
Task<void> write_streamed(beast::tcp_stream& stream, LoopbackHttpServer::Response response,
                          unsigned version) {
  using Ending = LoopbackHttpServer::Response::Ending;
  uint64_t total = response.body.size();
  for (const auto& piece : response.pieces) total += piece.bytes.size();
  if (response.ending != Ending::complete) ++total;  // the byte that never comes
  std::string body = std::move(response.body);
  std::vector<LoopbackHttpServer::Response::BodyPiece> pieces = std::move(response.pieces);
  Ending ending = response.ending;
  http::response<http::string_body> head = to_beast(std::move(response), version, false);
  head.content_length(total);
  error_code ec;
  stream.expires_never();
  http::response_serializer<http::string_body> serializer(head);
  co_await http::async_write_header(stream, serializer,
                                    asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && !body.empty()) {
    co_await asio::async_write(stream, asio::buffer(body),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  for (const auto& piece : pieces) {
    if (ec) break;
    if (piece.pause.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), piece.pause);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    co_await asio::async_write(stream, asio::buffer(piece.bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!ec && ending == Ending::stall) {
    // Until the client gives up: whatever it sends is read and ignored.
    char ignored[256];
    while (!ec) {
      co_await stream.async_read_some(asio::buffer(ignored),
                                      asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  if (ending != Ending::drop) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.close();
}

// How much one read for `consumer` may take: about a tenth of a second's worth when it reads at
// a rate.
size_t read_room(const LoopbackHttpServer::BodyConsumer& consumer, size_t most) {
  const uint64_t rate = consumer.read_rate();
  return rate == 0 ? most : static_cast<size_t>(std::clamp<uint64_t>(rate / 10, 1, most));
}

// Waits as long as `got` bytes take at the consumer's rate; false when the connection is gone.
Task<bool> pace(beast::tcp_stream& stream, const LoopbackHttpServer::BodyConsumer& consumer,
                size_t got) {
  const uint64_t rate = consumer.read_rate();
  if (rate == 0) co_return true;
  error_code ec;
  asio::steady_timer timer(stream.get_executor(),
                           std::chrono::microseconds(got * 1'000'000 / rate));
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

bool hand_over(beast::tcp_stream& stream, LoopbackHttpServer::BodyConsumer& consumer,
               std::string_view bytes) {
  if (consumer.consume(bytes)) return true;
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
  return false;
}

// A body of a known length straight from the socket, after what the head's read buffered: the
// parser would copy every byte once more.
Task<bool> read_sized_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                           std::uint64_t length, LoopbackHttpServer::BodyConsumer& consumer) {
  std::vector<char> piece(262'144);
  const size_t room = read_room(consumer, piece.size());
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, length));
    size_t got = 0;
    if (buffer.size() > 0) {
      got = asio::buffer_copy(asio::buffer(piece.data(), want), buffer.data());
      buffer.consume(got);
    } else {
      error_code ec;
      stream.expires_after(kIdleTimeout);
      got = co_await stream.async_read_some(asio::buffer(piece.data(), want),
                                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
    length -= got;
    if (!hand_over(stream, consumer, std::string_view(piece.data(), got))) co_return false;
    if (!co_await pace(stream, consumer, got)) co_return false;
  }
  co_return true;
}

// A chunked body through the parser, handed to `consumer` as it arrives.
Task<bool> read_streamed_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                              http::request_parser<http::buffer_body>& parser,
                              LoopbackHttpServer::BodyConsumer& consumer) {
  std::vector<char> piece(65'536);
  const size_t room = read_room(consumer, piece.size());
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = room;
    error_code ec;
    stream.expires_after(kIdleTimeout);
    co_await http::async_read_some(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return false;
    const size_t got = room - parser.get().body().size;
    if (got == 0) continue;
    if (!hand_over(stream, consumer, std::string_view(piece.data(), got))) co_return false;
    if (!co_await pace(stream, consumer, got)) co_return false;
  }
  co_return true;
}

Task<Result<std::unique_ptr<WebSocket>>> already_answered() {
  co_return make_error("the upgrade request was already answered");
}

Task<void> nothing() { co_return; }

}  // namespace

std::optional<std::string> LoopbackHttpServer::Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (equals_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

struct LoopbackHttpServer::WebSocketUpgrade::Impl {
  Impl(beast::tcp_stream s, BeastRequest beast_r, Request r)
      : stream(std::move(s)), beast_request(std::move(beast_r)), request(std::move(r)) {}

  beast::tcp_stream stream;  // on its strand; moved out once answered
  BeastRequest beast_request;
  Request request;
  bool answered = false;
};

LoopbackHttpServer::WebSocketUpgrade::WebSocketUpgrade(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
LoopbackHttpServer::WebSocketUpgrade::WebSocketUpgrade(WebSocketUpgrade&&) noexcept = default;
LoopbackHttpServer::WebSocketUpgrade& LoopbackHttpServer::WebSocketUpgrade::operator=(
    WebSocketUpgrade&&) noexcept = default;
LoopbackHttpServer::WebSocketUpgrade::~WebSocketUpgrade() = default;

const LoopbackHttpServer::Request& LoopbackHttpServer::WebSocketUpgrade::request() const {
  return impl_->request;
}

Task<Result<std::unique_ptr<WebSocket>>> LoopbackHttpServer::WebSocketUpgrade::accept() {
  if (impl_->answered) return already_answered();
  impl_->answered = true;
  asio::any_io_executor strand = impl_->stream.get_executor();
  return asio::co_spawn(
      strand, detail::accept_websocket(std::move(impl_->stream), std::move(impl_->beast_request)),
      asio::use_awaitable);
}

Task<void> LoopbackHttpServer::WebSocketUpgrade::refuse(Response response) {
  if (impl_->answered) return nothing();
  impl_->answered = true;
  return asio::co_spawn(
      impl_->stream.get_executor(),
      write_and_close(impl_->stream, std::move(response), impl_->beast_request.version()),
      asio::use_awaitable);
}

struct LoopbackHttpServer::State {
  State(asio::any_io_executor ex, tcp::acceptor a, Options o)
      : executor(std::move(ex)), acceptor(std::move(a)), options(std::move(o)) {}

  asio::any_io_executor executor;
  tcp::acceptor acceptor;  // on its own strand
  const Options options;

  static Task<void> accept_loop(std::shared_ptr<State> self) {
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<void(tcp::socket)> on_accepted = [self](tcp::socket socket) {
      asio::any_io_executor strand = socket.get_executor();
      asio::co_spawn(strand, serve(self, beast::tcp_stream(std::move(socket))),
                     log_handler_failure);
    };
    co_await detail::accept_connections(self->acceptor, self->executor, "LoopbackHttpServer",
                                        std::move(on_accepted));
  }

  // Runs on the connection's strand.
  static Task<void> serve(std::shared_ptr<State> self, beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      http::request_parser<http::string_body> parser;
      // A streamed body has no limit; the others get theirs once the head is read.
      if (self->options.stream_body) {
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      } else {
        parser.body_limit(self->options.body_limit);
      }
      stream.expires_after(kIdleTimeout);
      co_await http::async_read_header(stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;  // closed, idle or malformed: nothing to answer
      // libcurl waits a second for this before sending a large body.
      beast::string_view expect = parser.get()[http::field::expect];
      if (equals_ignoring_case({expect.data(), expect.size()}, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
        co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      std::shared_ptr<BodyConsumer> consumer;
      if (self->options.stream_body) {
        consumer = self->options.stream_body(to_request(parser.get()));
      }
      if (consumer) {
        Request request = to_request(parser.get());
        request.body_consumer = consumer;
        const unsigned version = parser.get().version();
        const bool keep_alive = parser.get().keep_alive();
        if (!parser.is_done()) {
          bool taken = false;
          if (boost::optional<std::uint64_t> length = parser.content_length()) {
            taken = co_await read_sized_body(stream, buffer, *length, *consumer);
          } else {
            http::request_parser<http::buffer_body> body_parser(std::move(parser));
            body_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            taken = co_await read_streamed_body(stream, buffer, body_parser, *consumer);
          }
          if (!taken) co_return;
        }
        stream.expires_never();
        std::optional<Response> response = co_await self->options.http(std::move(request));
        if (!response) co_return;
        if (is_streamed(*response)) {
          co_await write_streamed(stream, std::move(*response), version);
          co_return;
        }
        http::response<http::string_body> out = to_beast(std::move(*response), version, keep_alive);
        stream.expires_after(kIdleTimeout);
        co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (!out.keep_alive()) {
          stream.socket().shutdown(tcp::socket::shutdown_send, ec);
          co_return;
        }
        continue;
      }
      if (!parser.is_done()) {
        if (self->options.stream_body) {
          if (parser.content_length().value_or(0) > self->options.body_limit) co_return;
          parser.body_limit(self->options.body_limit);
        }
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      stream.expires_never();
      BeastRequest beast_request = parser.release();
      Request request = to_request(beast_request);

      if (self->options.websocket && websocket::is_upgrade(beast_request)) {
        co_await self->options.websocket(WebSocketUpgrade(std::make_unique<WebSocketUpgrade::Impl>(
            std::move(stream), std::move(beast_request), std::move(request))));
        co_return;
      }

      bool keep_alive = beast_request.keep_alive();
      std::optional<Response> response = co_await self->options.http(std::move(request));
      if (!response) co_return;
      if (is_streamed(*response)) {
        co_await write_streamed(stream, std::move(*response), beast_request.version());
        co_return;
      }
      http::response<http::string_body> out =
          to_beast(std::move(*response), beast_request.version(), keep_alive);
      stream.expires_after(kIdleTimeout);
      co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (!out.keep_alive()) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }
};

Result<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::start(
    asio::any_io_executor executor, Options options) {
  if (!options.http) return make_error("the loopback server needs an HTTP handler");
  Result<detail::LoopbackListener> listener = detail::listen_on_loopback(executor, options.port);
  if (!listener) return make_error(listener.error());
  auto state = std::make_shared<State>(executor, std::move(listener->acceptor), std::move(options));
  asio::co_spawn(state->acceptor.get_executor(), State::accept_loop(state), log_handler_failure);
  return std::unique_ptr<LoopbackHttpServer>(
      new LoopbackHttpServer(std::move(state), listener->port));
}

LoopbackHttpServer::LoopbackHttpServer(std::shared_ptr<State> state, uint16_t port)
    : state_(std::move(state)), port_(port) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop() { detail::close_listener(state_->acceptor, state_); }

}  // namespace sondrel
