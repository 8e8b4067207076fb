// Sequential requests to a loopback server through the HTTP client: synchronously on a reused
// connection, synchronously with a new connection each time, and through the runtime's blocking
// pool. Peak RSS is printed around each round: if handles or connections
// leaked, it would climb from round to round.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/http_client.hpp"
#include "base/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using sondrel::HttpRequest;
using sondrel::HttpResponse;
using sondrel::Result;

constexpr int kRequests = 1000;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

HttpRequest ping_request(const sondrel::testing::LoopbackHttpServer& server, int i,
                         bool fresh_connection = false) {
  HttpRequest request("POST", server.url("/ping?i=" + std::to_string(i)));
  request.headers = {{"Authorization", "Bearer bench"}, {"X-Request", std::to_string(i)}};
  if (fresh_connection) request.headers.push_back({"Connection", "close"});
  request.body = sondrel::JsonBody{R"({"text":"hello","n":)" + std::to_string(i) + "}"};
  request.timeout = std::chrono::seconds(10);
  request.max_response_bytes = 1 << 20;
  return request;
}

template <typename RunRound>
void measure(const char* name, RunRound run_round) {
  for (int round = 1; round <= 3; ++round) {
    long before = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    int failures = run_round();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%-6s round %d: %d requests in %.3f s = %.0f req/s, %d failed, peak RSS %ld -> %ld KiB\n",
        name, round, kRequests, seconds, kRequests / seconds, failures, before, peak_rss_kib());
  }
}

}  // namespace

int main() {
  sondrel::testing::LoopbackHttpServer server({.record_requests = false});
  sondrel::testing::ScriptedReply pong;
  pong.body = std::string(512, 'p');
  pong.headers = {{"Content-Type", "application/json"}};
  server.on("/ping", pong);

  measure("sync", [&] {
    int failures = 0;
    for (int i = 0; i < kRequests; ++i) {
      Result<HttpResponse> r = sondrel::http_send(ping_request(server, i));
      if (!r || r->status != 200 || r->body.size() != 512) ++failures;
    }
    return failures;
  });

  // Every request on a new connection: the connect path must not leak either.
  measure("close", [&] {
    int failures = 0;
    for (int i = 0; i < kRequests; ++i) {
      Result<HttpResponse> r = sondrel::http_send(ping_request(server, i, true));
      if (!r || r->status != 200 || r->body.size() != 512) ++failures;
    }
    return failures;
  });

  sondrel::Runtime runtime;
  measure("async", [&] {
    auto task = [&]() -> sondrel::Task<int> {
      int failures = 0;
      for (int i = 0; i < kRequests; ++i) {
        Result<HttpResponse> r = co_await sondrel::http_send(runtime, ping_request(server, i));
        if (!r || r->status != 200 || r->body.size() != 512) ++failures;
      }
      co_return failures;
    };
    return runtime.spawn_future(task()).get();
  });

  std::printf("connections accepted by the server: %zu for %d requests\n",
              server.connections_accepted(), 9 * kRequests);
  return 0;
}
