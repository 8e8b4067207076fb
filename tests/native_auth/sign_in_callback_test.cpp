#include "native_auth/sign_in_callback.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using testing::browser_get;
using testing::loopback_exchange;

const std::string kHost = "127.0.0.1:5000";
const std::string kState = "c3RhdGUtb2YtdGhlLWF0dGVtcHQtZm9yLXRoZS10ZXN0";

std::string head(std::string request_line, std::string headers = "Host: 127.0.0.1:5000\r\n") {
  return request_line + "\r\n" + headers + "\r\n";
}

std::string get(std::string query) { return head("GET /auth/callback?" + query + " HTTP/1.1"); }

TEST(ParseSignInCallback, AcceptsOnlyAStrictRedirect) {
  struct Case {
    const char* rule;
    std::string head;
    std::optional<std::string> code;
  };
  const std::string ok_query = "code=abc&state=" + kState;
  const std::vector<Case> cases = {
      {"a valid redirect", get(ok_query), "abc"},
      {"state before code", get("state=" + kState + "&code=abc"), "abc"},
      {"not UTF-8", head("GET /auth/callback?" + ok_query + "&x=\xff HTTP/1.1"), std::nullopt},
      {"over 8192 bytes",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nX-Pad: " + std::string(8200, 'p') + "\r\n"),
       std::nullopt},
      {"no empty line at the end", get(ok_query).substr(0, get(ok_query).size() - 2), std::nullopt},
      {"method in lower case", head("get /auth/callback?" + ok_query + " HTTP/1.1"), std::nullopt},
      {"POST", head("POST /auth/callback?" + ok_query + " HTTP/1.1"), std::nullopt},
      {"HTTP/1.0", head("GET /auth/callback?" + ok_query + " HTTP/1.0"), std::nullopt},
      {"two spaces", head("GET  /auth/callback?" + ok_query + " HTTP/1.1"), std::nullopt},
      {"a fourth piece", head("GET /auth/callback?" + ok_query + " HTTP/1.1 x"), std::nullopt},
      {"no query", head("GET /auth/callback HTTP/1.1"), std::nullopt},
      {"another path", head("GET /favicon.ico HTTP/1.1"), std::nullopt},
      {"path continues", head("GET /auth/callbacks?" + ok_query + " HTTP/1.1"), std::nullopt},
      {"header without colon",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nBroken header\r\n"),
       std::nullopt},
      {"second host",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nHOST: 127.0.0.1:5000\r\n"),
       std::nullopt},
      {"host as localhost",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1", "Host: localhost:5000\r\n"),
       std::nullopt},
      {"no host", head("GET /auth/callback?" + ok_query + " HTTP/1.1", "Accept: */*\r\n"),
       std::nullopt},
      {"space before the colon",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1", "Host : 127.0.0.1:5000\r\n"),
       std::nullopt},
      {"host value trimmed",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1", "host: \t127.0.0.1:5000  \r\n"), "abc"},
      {"content-length 0",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nContent-Length: 0\r\n"),
       "abc"},
      {"content-length 00",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nContent-Length: 00\r\n"),
       std::nullopt},
      {"content-length 5",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nContent-Length: 5\r\n"),
       std::nullopt},
      {"transfer-encoding",
       head("GET /auth/callback?" + ok_query + " HTTP/1.1",
            "Host: 127.0.0.1:5000\r\nTransfer-Encoding: chunked\r\n"),
       std::nullopt},
      {"fragment", head("GET /auth/callback?" + ok_query + "#top HTTP/1.1"), std::nullopt},
      {"a third pair", get(ok_query + "&scope=email"), std::nullopt},
      {"a code alone", get("code=abc"), std::nullopt},
      {"wrong state", get("code=abc&state=other"), std::nullopt},
      {"repeated code", get("code=abc&code=abd"), std::nullopt},
      {"broker's error instead of a code", get("error=access_denied&state=" + kState),
       std::nullopt},
      {"escaped dot decoded", get("code=a%2Eb&state=" + kState), "a.b"},
      {"plus decodes to a space", get("code=a+b&state=" + kState), std::nullopt},
      {"empty code", get("code=&state=" + kState), std::nullopt},
      {"code with a tilde", get("code=a~b&state=" + kState), std::nullopt},
      {"code with an escaped slash", get("code=a%2Fb&state=" + kState), std::nullopt},
      {"2048 characters", get("code=" + std::string(2048, 'c') + "&state=" + kState),
       std::string(2048, 'c')},
      {"2049 characters", get("code=" + std::string(2049, 'c') + "&state=" + kState), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_sign_in_callback(c.head, kHost, kState), c.code) << c.rule;
  }
}

TEST(SignInResultPage, IsSelfContainedWithItsHeadersAndTexts) {
  for (bool succeeded : {true, false}) {
    std::string reply = sign_in_result_page(succeeded);
    size_t split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    std::string headers = reply.substr(0, split + 2);
    std::string page = reply.substr(split + 4);
    EXPECT_EQ(headers,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: " +
                  std::to_string(page.size()) +
                  "\r\n"
                  "Cache-Control: no-store\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                  "script-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'\r\n"
                  "Connection: close\r\n");
    for (const char* external : {"src=", "href=", "url(", "@import", "{{"}) {
      EXPECT_EQ(page.find(external), std::string::npos) << external;
    }
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_EQ(page.find("<?xml"), std::string::npos);
    EXPECT_NE(page.find("Sondrel account"), std::string::npos);
    EXPECT_NE(page.find("This window is no longer needed."), std::string::npos);
    EXPECT_NE(page.find("Close window"), std::string::npos);
    EXPECT_NE(page.find(succeeded ? "Signed in successfully" : "Sign-in didn't finish"),
              std::string::npos);
    EXPECT_NE(page.find(succeeded ? "#34c759" : "#ff9f0a"), std::string::npos);
    EXPECT_EQ(page.find(succeeded ? "#ff9f0a" : "#34c759"), std::string::npos);
  }
}

class SignInListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<SignInListener>> opened = SignInListener::open(runtime_, clock_, kState);
    ASSERT_TRUE(opened) << opened.error().message;
    listener_ = std::move(*opened);
    ASSERT_GE(listener_->port(), 1024);
  }
  void TearDown() override { listener_.reset(); }

  std::string valid_callback(std::string_view code) {
    return browser_get("/auth/callback?code=" + std::string(code) + "&state=" + kState,
                       listener_->expected_host());
  }

  Runtime runtime_;
  RealClock clock_;
  std::unique_ptr<SignInListener> listener_;
};

TEST_F(SignInListenerTest, ForeignRequestsGetTheBadRequestReplyAndTheWaitGoesOn) {
  const std::string bad_request =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(listener_->redirect_uri(),
            "http://127.0.0.1:" + std::to_string(listener_->port()) + "/auth/callback");
  for (std::string request : {browser_get("/favicon.ico", listener_->expected_host()),
                              browser_get("/auth/callback?code=abc&state=" + kState, "localhost"),
                              std::string("GET /auth/callback?code=abc")}) {
    // The last one never finishes its head: the connection gets its answer when it ends.
    testing::LoopbackExchange seen = loopback_exchange(listener_->port(), request, true);
    ASSERT_TRUE(seen.connected);
    EXPECT_EQ(seen.received, bad_request) << request;
  }
  // A client that connects and says nothing is answered once its 2 s are up.
  testing::LoopbackExchange silent = loopback_exchange(listener_->port(), "");
  EXPECT_EQ(silent.received, bad_request);

  std::future<testing::LoopbackExchange> browser = std::async(std::launch::async, [&] {
    return loopback_exchange(listener_->port(), valid_callback("the-code"));
  });
  // The attempt's side: take the first callback, meet a second one, then answer the first.
  std::string page = sign_in_result_page(true);
  testing::LoopbackExchange second;
  auto attempt = [&]() -> Task<Result<std::string>> {
    Result<SignInCallback> callback = co_await listener_->await_sign_in_callback({});
    if (!callback) co_return tl::unexpected(callback.error());
    auto late = [&] { second = loopback_exchange(listener_->port(), valid_callback("late")); };
    co_await run_blocking(runtime_, late);
    co_await send_loopback_reply(callback->connection, page, 2s);
    callback->connection.close();
    co_return callback->code;
  };
  Result<std::string> code = run_task(runtime_, attempt());
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, "the-code");
  // A second valid callback finds the first one served and is closed without a word.
  EXPECT_TRUE(second.connected);
  EXPECT_EQ(second.received, "");
  EXPECT_EQ(browser.get().received, page);
}

TEST_F(SignInListenerTest, ThePortClosesWithTheListener) {
  uint16_t port = listener_->port();
  listener_.reset();
  EXPECT_TRUE(sondrel::testing::wait_until(
      [&] { return !loopback_exchange(port, "", true, 1).connected; }, 30s));
}

// read_request_head on a real connection, fed by a raw client.
TEST(ReadRequestHead, StopsAtTheEmptyLineOrTheLimit) {
  Runtime runtime;
  RealClock clock;
  struct Case {
    std::string sent;
    std::optional<std::string> head;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody after", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {std::string(10000, 'a'), std::string(8192, 'a')},
      {"GET / HTTP/1.1\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    std::promise<std::optional<std::string>> read;
    auto handler = [&](RawConnection connection) -> Task<void> {
      std::optional<std::string> head = co_await read_request_head(connection, clock, {});
      read.set_value(std::move(head));
    };
    auto acceptor = LoopbackAcceptor::open(runtime.executor(), 0, handler);
    ASSERT_TRUE(acceptor);
    std::thread client([&] { loopback_exchange((*acceptor)->port(), c.sent, true, 2); });
    auto future = read.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), c.head) << c.sent.substr(0, 40);
    client.join();
  }
}

}  // namespace
}  // namespace sondrel::native_auth
