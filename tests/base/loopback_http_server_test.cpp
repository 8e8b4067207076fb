#include "base/loopback_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/asio_net.hpp"
#include "base/runtime.hpp"
#include "base/websocket_client.hpp"
#include "support/http_probe.hpp"
#include "support/run_task.hpp"

namespace sondrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::HttpProbe;
using testing::ProbeRequest;
using testing::ProbeResponse;
using testing::run_task;
using Header = LoopbackHttpServer::Header;
using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;
using tcp = asio::ip::tcp;

// Every request the handler saw, for the test to inspect.
struct Seen {
  std::mutex mutex;
  std::vector<Request> requests;  // guarded by mutex
};

Task<std::optional<Response>> route(std::shared_ptr<Seen> seen, Request request) {
  {
    std::lock_guard lock(seen->mutex);
    seen->requests.push_back(request);
  }
  if (request.method == "GET" && request.target == "/a") {
    co_return Response{
        200, {{"X-Route", "a"}, {"Set-Cookie", "x=1"}, {"Set-Cookie", "y=2"}}, "alpha"};
  }
  if (request.method == "POST" && request.target == "/b") {
    co_return Response{201, {{"Content-Type", "text/plain"}}, "got " + request.body};
  }
  if (request.target == "/last") co_return Response{200, {{"Connection", "close"}}, "bye"};
  if (request.target == "/drop") co_return std::nullopt;
  co_return Response{404, {}, "no " + request.target};
}

class LoopbackHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackHttpServer::Options options;
    options.http = [seen = seen_](Request request) { return route(seen, std::move(request)); };
    auto started = LoopbackHttpServer::start(rt_.executor(), std::move(options));
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }

  std::vector<Request> seen_requests() {
    std::lock_guard lock(seen_->mutex);
    return seen_->requests;
  }

  Runtime rt_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(LoopbackHttpServerTest, RoutesRequestsOnOneConnectionWithHeadersAndBodies) {
  auto probe = HttpProbe::connect(server_->port());
  ASSERT_TRUE(probe) << probe.error().message;
  struct Case {
    ProbeRequest request;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Case> cases = {
      {{"GET", "/a", {}, ""},
       200,
       "alpha",
       {{"X-Route", "a"}, {"Set-Cookie", "x=1"}, {"Set-Cookie", "y=2"}}},
      {{"POST", "/b", {{"X-Custom", "1"}, {"Content-Type", "text/plain"}}, "payload"},
       201,
       "got payload",
       {{"Content-Type", "text/plain"}, {"Content-Length", "11"}}},
      {{"GET", "/missing?q=1", {}, ""}, 404, "no /missing?q=1", {}},
  };
  for (const Case& c : cases) {
    Result<ProbeResponse> response = probe->send(c.request);
    ASSERT_TRUE(response) << c.request.target << ": " << response.error().message;
    EXPECT_EQ(response->status, c.status) << c.request.target;
    EXPECT_EQ(response->body, c.body) << c.request.target;
    for (const auto& header : c.headers) {
      EXPECT_THAT(response->headers, Contains(header)) << c.request.target;
    }
  }

  std::vector<Request> seen = seen_requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/b");
  EXPECT_EQ(seen[1].body, "payload");
  EXPECT_THAT(seen[1].headers, Contains(Header{"X-Custom", "1"}));
  EXPECT_EQ(seen[1].header("x-custom"), "1");
  EXPECT_EQ(seen[1].header("X-Absent"), std::nullopt);
  EXPECT_EQ(seen[2].target, "/missing?q=1");
}

TEST_F(LoopbackHttpServerTest, ClosesWhenTheResponseSaysSoOrThereIsNone) {
  for (std::string target : {"/last", "/drop"}) {
    auto probe = HttpProbe::connect(server_->port());
    ASSERT_TRUE(probe);
    Result<ProbeResponse> first = probe->send({"GET", target, {}, ""});
    if (target == "/last") {
      ASSERT_TRUE(first) << first.error().message;
      EXPECT_EQ(first->body, "bye");
    } else {
      EXPECT_FALSE(first) << "no answer at all";
    }
    EXPECT_FALSE(probe->send({"GET", "/a", {}, ""})) << target << ": the connection is closed";
  }
}

TEST_F(LoopbackHttpServerTest, AnswersExpectContinueBeforeTheBodyIsSent) {
  auto exchange = [port = server_->port()]() -> Task<std::string> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                  asio::use_awaitable);
    std::string head =
        "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
    std::string interim;
    size_t n = co_await asio::async_read_until(socket, asio::dynamic_buffer(interim), "\r\n\r\n",
                                               asio::use_awaitable);
    std::string answer = interim.substr(0, n);
    co_await asio::async_write(socket, asio::buffer(std::string("data")), asio::use_awaitable);
    std::string rest = interim.substr(n);
    boost::system::error_code ec;
    while (rest.find("got data") == std::string::npos && !ec) {
      char buffer[512];
      size_t got = co_await socket.async_read_some(asio::buffer(buffer),
                                                   asio::redirect_error(asio::use_awaitable, ec));
      rest.append(buffer, got);
    }
    co_return answer + "|" + rest;
  };
  std::string exchanged = run_task(rt_, exchange());
  EXPECT_EQ(exchanged.substr(0, exchanged.find('|')), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_THAT(exchanged, HasSubstr("got data"));
}

Task<void> check_then_echo(uint16_t port, LoopbackHttpServer::WebSocketUpgrade upgrade) {
  const Request& request = upgrade.request();
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  if (request.target != "/socket?token=good" || request.header("Origin") != origin) {
    co_await upgrade.refuse({403, {}, "refused"});
    co_return;
  }
  Result<std::unique_ptr<WebSocket>> socket = co_await upgrade.accept();
  if (!socket) co_return;
  for (;;) {
    Result<WebSocketMessage> message = co_await (*socket)->read();
    if (!message || !co_await (*socket)->write(*message)) co_return;
  }
}

TEST(LoopbackHttpServerUpgrade, LetsTheHandlerCheckTheRequestBeforeAccepting) {
  Runtime rt;
  auto port = std::make_shared<uint16_t>(0);
  LoopbackHttpServer::Options options;
  options.http = [](Request) -> Task<std::optional<Response>> { co_return Response{}; };
  options.websocket = [port](LoopbackHttpServer::WebSocketUpgrade upgrade) {
    return check_then_echo(*port, std::move(upgrade));
  };
  auto server = LoopbackHttpServer::start(rt.executor(), std::move(options));
  ASSERT_TRUE(server);
  *port = (*server)->port();
  std::string base = "ws://127.0.0.1:" + std::to_string(*port);
  std::string good_origin = "http://127.0.0.1:" + std::to_string(*port);

  struct Case {
    std::string path;
    std::string origin;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"/socket?token=good", good_origin, true},
      {"/socket?token=bad", good_origin, false},
      {"/socket?token=good", "http://evil.example", false},
  };
  for (const Case& c : cases) {
    auto attempt = [&]() -> Task<Result<std::string>> {
      WebSocketConnectOptions connect;
      connect.headers = {{"Origin", c.origin}};
      auto socket = co_await connect_websocket(base + c.path, connect);
      if (!socket) co_return tl::unexpected(socket.error());
      co_await (*socket)->write({false, "ping"});
      Result<WebSocketMessage> echoed = co_await (*socket)->read();
      if (!echoed) co_return make_error(echoed.error().message);
      co_return echoed->data;
    };
    Result<std::string> result = run_task(rt, attempt());
    if (c.accepted) {
      ASSERT_TRUE(result) << c.path << " " << result.error().message;
      EXPECT_EQ(*result, "ping");
    } else {
      ASSERT_FALSE(result) << c.path << " " << c.origin;
      EXPECT_THAT(result.error().message, HasSubstr("declined with HTTP 403"));
    }
  }
}

}  // namespace
}  // namespace sondrel
