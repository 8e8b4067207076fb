#include "base/loopback_acceptor.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "base/asio_net.hpp"
#include "base/runtime.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel {
namespace {

using testing::run_task;
using tcp = asio::ip::tcp;

// Connects, sends `chunks` one by one, and reads until the server ends its sending side.
Task<std::string> talk(uint16_t port, std::vector<std::string> chunks) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                asio::use_awaitable);
  for (const std::string& chunk : chunks) {
    co_await asio::async_write(socket, asio::buffer(chunk), asio::use_awaitable);
  }
  std::string received;
  boost::system::error_code ec;
  co_await asio::async_read(socket, asio::dynamic_buffer(received),
                            asio::redirect_error(asio::use_awaitable, ec));
  co_return received;  // ends at end of stream
}

TEST(LoopbackAcceptor, CarriesRawBytesBothWaysAndSeesThePeerClose) {
  Runtime rt;
  auto seen = std::make_shared<std::promise<std::pair<std::string, bool>>>();
  auto handler = [seen](RawConnection connection) -> Task<void> {
    std::string request;
    while (request.find('\n') == std::string::npos) {
      Result<std::string> got = co_await connection.read_some(3);
      if (!got || got->empty()) break;
      request += *got;
    }
    co_await connection.write_all("pong\n");
    connection.shutdown_send();
    Result<std::string> after = co_await connection.read_some(16);
    seen->set_value({request, after && after->empty()});
  };
  auto acceptor = LoopbackAcceptor::open(rt.executor(), 0, handler);
  ASSERT_TRUE(acceptor) << acceptor.error().message;
  ASSERT_NE((*acceptor)->port(), 0);

  EXPECT_EQ(run_task(rt, talk((*acceptor)->port(), {"pi", "ng", "\n"})), "pong\n");
  auto from_handler = seen->get_future();
  ASSERT_EQ(from_handler.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [request, saw_end] = from_handler.get();
  EXPECT_EQ(request, "ping\n");
  EXPECT_TRUE(saw_end) << "a read after the client closed returns no bytes";
}

TEST(LoopbackAcceptor, ATimedOutReadStillLetsTheHandlerAnswer) {
  Runtime rt;
  auto read_error = std::make_shared<std::promise<std::string>>();
  auto handler = [read_error](RawConnection connection) -> Task<void> {
    Result<std::string> got = co_await connection.read_some(100, std::chrono::milliseconds(100));
    read_error->set_value(got ? "no error" : got.error().message);
    co_await connection.write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
                                  std::chrono::seconds(5));
    connection.shutdown_send();
  };
  auto acceptor = LoopbackAcceptor::open(rt.executor(), 0, handler);
  ASSERT_TRUE(acceptor);

  // The client sends nothing and waits for the answer.
  EXPECT_EQ(run_task(rt, talk((*acceptor)->port(), {})),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(read_error->get_future().get(), "read timed out");
}

TEST(LoopbackAcceptor, ATakenPortIsAnErrorWithTheSystemsText) {
  Runtime rt;
  auto ignore = [](RawConnection) -> Task<void> { co_return; };
  auto first = LoopbackAcceptor::open(rt.executor(), 0, ignore);
  ASSERT_TRUE(first);
  auto second = LoopbackAcceptor::open(rt.executor(), (*first)->port(), ignore);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, std::strerror(EADDRINUSE));
}

TEST(LoopbackAcceptor, StopsAccepting) {
  Runtime rt;
  auto ignore = [](RawConnection) -> Task<void> { co_return; };
  auto acceptor = LoopbackAcceptor::open(rt.executor(), 0, ignore);
  ASSERT_TRUE(acceptor);
  uint16_t port = (*acceptor)->port();
  (*acceptor)->stop();
  auto refused = [port] {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return ec == asio::error::connection_refused;
  };
  EXPECT_TRUE(testing::wait_until(refused, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace sondrel
