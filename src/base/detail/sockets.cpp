#include "base/detail/sockets.hpp"

#include <fcntl.h>

#include <chrono>
#include <string>

#include "base/log.hpp"

namespace sondrel::detail {

using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

Result<LoopbackListener> listen_on_loopback(const asio::any_io_executor& executor, uint16_t port) {
  tcp::acceptor acceptor(asio::make_strand(executor));
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  uint16_t bound = ec ? 0 : acceptor.local_endpoint(ec).port();
  if (ec) return make_error(ec.message());
  return LoopbackListener{std::move(acceptor), bound};
}

void close_listener(tcp::acceptor& acceptor, std::shared_ptr<void> owner) {
  asio::dispatch(acceptor.get_executor(), [&acceptor, owner = std::move(owner)] {
    error_code ignored;
    acceptor.close(ignored);
  });
}

void LogEscapedException::operator()(std::exception_ptr e) const {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log_failure(tag, std::string(what) + ": " + ex.what());
  } catch (...) {
    log_failure(tag, what);
  }
}

Task<void> accept_connections(tcp::acceptor& acceptor, asio::any_io_executor executor,
                              std::string_view log_tag,
                              std::function<void(tcp::socket)> on_accepted) {
  const std::string tag(log_tag);  // the caller's view need not outlive the first suspension
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(
        asio::make_strand(executor), asio::redirect_error(asio::use_awaitable, ec));
    if (!acceptor.is_open()) co_return;
    if (ec) {
      log_failure(tag, "accept failed: " + ec.message());
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    keep_from_children(socket);
    on_accepted(std::move(socket));
  }
}

void keep_from_children(tcp::socket& socket) {
  if (socket.is_open()) ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
}

}  // namespace sondrel::detail
