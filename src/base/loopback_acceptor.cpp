#include "base/loopback_acceptor.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/detail/sockets.hpp"
#include "base/log.hpp"

namespace sondrel {

using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Cancels the socket's operations in flight if `limit` passes before the guard is destroyed. The
// guard and its timer live on the socket's strand.
class TimeLimit {
 public:
  TimeLimit(tcp::socket& socket, RawConnection::Timeout limit)
      : shared_(std::make_shared<Shared>(socket)) {
    if (!limit) return;
    shared_->timer.expires_after(*limit);
    shared_->timer.async_wait([s = shared_](const error_code& ec) {
      if (ec || s->finished) return;
      s->expired = true;
      error_code ignored;
      s->socket->cancel(ignored);
    });
  }
  ~TimeLimit() {
    shared_->finished = true;
    shared_->timer.cancel();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  bool expired() const { return shared_->expired; }

 private:
  struct Shared {
    explicit Shared(tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
    tcp::socket* socket;  // not used once `finished`
    asio::steady_timer timer;
    bool finished = false;
    bool expired = false;
  };
  std::shared_ptr<Shared> shared_;
};

constexpr detail::LogEscapedException log_connection_failure{"LoopbackAcceptor",
                                                             "connection handler failed"};

}  // namespace

struct RawConnection::Impl {
  explicit Impl(tcp::socket s) : socket(std::move(s)) {
    error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (!ec) peer_address = peer.address().to_string();
  }

  std::string peer_address;  // fixed at construction

  // On the socket's strand.
  tcp::socket socket;
  bool reading = false;
  bool writing = false;

  static Task<Result<std::string>> read(std::shared_ptr<Impl> self, size_t max_bytes,
                                        Timeout timeout) {
    if (self->reading) co_return make_error("another read is already in flight");
    self->reading = true;
    std::string buffer(std::max<size_t>(max_bytes, 1), '\0');
    error_code ec;
    size_t n = 0;
    bool expired = false;
    {
      TimeLimit limit(self->socket, timeout);
      n = co_await self->socket.async_read_some(asio::buffer(buffer),
                                                asio::redirect_error(asio::use_awaitable, ec));
      expired = limit.expired();
    }
    self->reading = false;
    if (ec == asio::error::eof) co_return std::string();
    if (ec == asio::error::operation_aborted && expired) co_return make_error("read timed out");
    if (ec) co_return make_error(ec.message());
    buffer.resize(n);
    co_return buffer;
  }

  static Task<Result<void>> write(std::shared_ptr<Impl> self, std::string bytes, Timeout timeout) {
    if (self->writing) co_return make_error("another write is already in flight");
    self->writing = true;
    error_code ec;
    bool expired = false;
    {
      TimeLimit limit(self->socket, timeout);
      co_await asio::async_write(self->socket, asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
      expired = limit.expired();
    }
    self->writing = false;
    if (ec == asio::error::operation_aborted && expired) co_return make_error("write timed out");
    if (ec) co_return make_error(ec.message());
    co_return Result<void>{};
  }
};

RawConnection::RawConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawConnection::RawConnection(RawConnection&&) noexcept = default;

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

RawConnection::~RawConnection() { close(); }

Task<Result<std::string>> RawConnection::read_some(size_t max_bytes, Timeout timeout) {
  return asio::co_spawn(impl_->socket.get_executor(), Impl::read(impl_, max_bytes, timeout),
                        asio::use_awaitable);
}

Task<Result<void>> RawConnection::write_all(std::string bytes, Timeout timeout) {
  return asio::co_spawn(impl_->socket.get_executor(), Impl::write(impl_, std::move(bytes), timeout),
                        asio::use_awaitable);
}

void RawConnection::shutdown_send() {
  if (!impl_) return;
  asio::dispatch(impl_->socket.get_executor(), [impl = impl_] {
    error_code ignored;
    impl->socket.shutdown(tcp::socket::shutdown_send, ignored);
  });
}

const std::string& RawConnection::peer_address() const {
  static const std::string kUnknown;
  return impl_ ? impl_->peer_address : kUnknown;
}

void RawConnection::close() {
  if (!impl_) return;
  asio::dispatch(impl_->socket.get_executor(), [impl = impl_] {
    error_code ignored;
    impl->socket.close(ignored);
  });
}

struct LoopbackAcceptor::State {
  State(asio::any_io_executor ex, tcp::acceptor a, Handler h)
      : executor(std::move(ex)), acceptor(std::move(a)), handler(std::move(h)) {}

  asio::any_io_executor executor;  // where handlers run
  tcp::acceptor acceptor;          // on its own strand
  Handler handler;

  static Task<void> accept_loop(std::shared_ptr<State> self) {
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<void(tcp::socket)> on_accepted = [self](tcp::socket socket) {
      RawConnection connection(std::make_shared<RawConnection::Impl>(std::move(socket)));
      asio::co_spawn(self->executor, run_handler(self, std::move(connection)),
                     log_connection_failure);
    };
    co_await detail::accept_connections(self->acceptor, self->executor, "LoopbackAcceptor",
                                        std::move(on_accepted));
  }

  // Keeps the state, and with it the handler a coroutine lambda's captures live in, for as long
  // as the handler runs.
  static Task<void> run_handler(std::shared_ptr<State> self, RawConnection connection) {
    co_await self->handler(std::move(connection));
  }
};

Result<std::unique_ptr<LoopbackAcceptor>> LoopbackAcceptor::open(asio::any_io_executor executor,
                                                                 uint16_t port, Handler handler) {
  Result<detail::LoopbackListener> listener = detail::listen_on_loopback(executor, port);
  if (!listener) return make_error(listener.error());
  auto state = std::make_shared<State>(executor, std::move(listener->acceptor), std::move(handler));
  asio::co_spawn(state->acceptor.get_executor(), State::accept_loop(state), log_connection_failure);
  return std::unique_ptr<LoopbackAcceptor>(new LoopbackAcceptor(std::move(state), listener->port));
}

LoopbackAcceptor::LoopbackAcceptor(std::shared_ptr<State> state, uint16_t port)
    : state_(std::move(state)), port_(port) {}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

void LoopbackAcceptor::stop() { detail::close_listener(state_->acceptor, state_); }

}  // namespace sondrel
