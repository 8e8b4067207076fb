#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// What the server answers to one request.
struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with a Content-Length, unless `chunks` is set.
  std::string body;
  // Sent chunked, one chunk per entry. Before each chunk after the first, the server waits
  // `pause`, then calls `before_chunk` with the chunk's index (a test can hold it there).
  std::vector<std::string> chunks;
  std::chrono::milliseconds pause{0};
  std::function<void(size_t index)> before_chunk;
  // Waits this long after reading the request before answering.
  std::chrono::milliseconds delay{0};
  // Treats `body` as a resource: "Range: bytes=N-" gets a 206 with the rest and Content-Range,
  // or a 416 when N is past the end.
  bool serve_ranges = false;
  // Announces this Content-Length whatever the body's size, and closes the connection after the
  // body, so an announcement larger than the body is a connection dropped mid-body.
  std::optional<uint64_t> announced_length;
  // Closes the connection after reading the request, without a byte of reply.
  bool drop_before_reply = false;
};

// An HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing, served by background
// threads (one per connection, keep-alive), answering each request path with a scripted reply.
// Anything that does not start like an HTTP request (a TLS handshake, say) gets a plain 400.
class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  struct Options {
    bool record_requests = true;  // off for long runs (benchmarks) that would only pile them up
  };

  LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}
  explicit LoopbackHttpServer(Options options);
  ~LoopbackHttpServer();  // closes every connection and joins every thread

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}" followed by `target`.
  std::string url(std::string_view target) const;

  // Routes a path (the target without its query); unrouted paths get a 404. May be called while
  // serving. A handler runs on the connection's thread.
  void on(std::string path, ScriptedReply reply);
  void on(std::string path, Handler handler);

  // Every complete request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  size_t connections_accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sondrel::testing
