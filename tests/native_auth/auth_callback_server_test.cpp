#include "native_auth/auth_callback_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_stand_in.hpp"
#include "loopback_client.hpp"
#include "native_auth/sign_in_callback.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::wait_until;
using testing::browser_get;
using testing::loopback_exchange;

TEST(FixedPortCallbackTarget, OnlyTheRealCallbackCounts) {
  struct Case {
    std::string head;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {browser_get("/auth/callback?code=x&state=y", "127.0.0.1:17632"),
       "/auth/callback?code=x&state=y"},
      {browser_get("/auth/callback", "127.0.0.1:17632"), "/auth/callback"},
      {browser_get("/favicon.ico", "127.0.0.1:17632"), std::nullopt},
      {browser_get("/auth/callback?code=x", "localhost:17632"), std::nullopt},
      {browser_get("/auth/callback?code=x", "evil.example"), std::nullopt},
      {"POST /auth/callback?code=x HTTP/1.1\r\nHost: 127.0.0.1:17632\r\n\r\n", std::nullopt},
      {"GET /auth/callback?code=x HTTP/1.1\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_port_callback_target(c.head), c.target) << c.head;
}

TEST(AuthCallbackServer, WaitsForTheRealCallbackAndServesItOnce) {
  RealClock clock;
  testing::StandInShell shell;
  AuthCallbackServer server(clock);
  Result<std::string> started = server.start_auth_callback_server(&shell);
  if (!started) {
    ASSERT_EQ(started.error().message.rfind("auth callback port unavailable: ", 0), 0u);
    GTEST_SKIP() << "port 17632 is taken on this machine: " << started.error().message;
  }
  EXPECT_EQ(*started, "http://127.0.0.1:17632/auth/callback");
  // While it waits, a second start cannot bind and the first keeps waiting.
  Result<std::string> again = server.start_auth_callback_server(&shell);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message.rfind("auth callback port unavailable: ", 0), 0u);

  for (std::string foreign :
       {browser_get("/favicon.ico", "127.0.0.1:17632"),
        browser_get("/auth/callback?code=x", "localhost:17632"), std::string()}) {
    testing::LoopbackExchange seen = loopback_exchange(kAuthCallbackPort, foreign, true);
    ASSERT_TRUE(seen.connected);
    EXPECT_EQ(seen.received,
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        << foreign;
  }
  EXPECT_FALSE(server.take_auth_callback_url());
  EXPECT_TRUE(shell.emitted("auth-oauth-callback").empty());

  testing::LoopbackExchange real = loopback_exchange(
      kAuthCallbackPort, browser_get("/auth/callback?code=abc&state=s", "127.0.0.1:17632"));
  EXPECT_EQ(real.received, sign_in_result_page(true));
  const std::string url = "http://127.0.0.1:17632/auth/callback?code=abc&state=s";
  EXPECT_EQ(server.take_auth_callback_url(), url);
  EXPECT_FALSE(server.take_auth_callback_url());
  std::vector<shell::fake::EmittedEvent> events = shell.emitted("auth-oauth-callback");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "{\"url\":\"" + url + "\"}");
  // Served: nothing listens any more.
  EXPECT_TRUE(
      wait_until([] { return !loopback_exchange(kAuthCallbackPort, "", true, 1).connected; }, 30s));
}

// Nobody comes back: the listener gives up after 600 s, and the port is free for the next start.
TEST(AuthCallbackServer, StopsWaitingAfter600Seconds) {
  ManualClock clock;
  testing::StandInShell shell;
  AuthCallbackServer server(clock);
  Result<std::string> started = server.start_auth_callback_server(&shell);
  if (!started) GTEST_SKIP() << "port 17632 is taken on this machine: " << started.error().message;
  clock.advance(599s);
  testing::LoopbackExchange early =
      loopback_exchange(kAuthCallbackPort, browser_get("/favicon.ico", "127.0.0.1:17632"), true);
  ASSERT_TRUE(early.connected) << "the listener gave up before its time";
  EXPECT_EQ(early.received,
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  clock.advance(1s);
  EXPECT_TRUE(
      wait_until([] { return !loopback_exchange(kAuthCallbackPort, "", true, 1).connected; }, 30s));
  EXPECT_FALSE(server.take_auth_callback_url());
  EXPECT_TRUE(shell.emitted("auth-oauth-callback").empty());
  Result<std::string> again = server.start_auth_callback_server(&shell);
  EXPECT_TRUE(again) << again.error().message;
}

}  // namespace
}  // namespace sondrel::native_auth
