#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"

namespace sondrel {

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// The first header named `name`, compared without regard to ASCII case.
std::optional<std::string_view> find_http_header(const std::vector<HttpHeader>& headers,
                                                 std::string_view name);

// Request bodies. A JSON body is sent as "application/json" unless the request names its own
// Content-Type; raw bytes and files go out as "application/octet-stream" in that case.
struct JsonBody {
  std::string text;
};
struct BytesBody {
  std::string bytes;
};
// Streamed from disk while sending, so a large upload never sits in memory.
struct FileBody {
  std::filesystem::path path;
};
// Produced by the caller while sending: `read` fills the start of the buffer it is given and
// returns how many bytes it put there, 0 at the end, or an error. It runs on the thread of the
// transfer, straight into the client's upload buffer (kStreamBodyBufferBytes). `length` goes out
// as Content-Length; a read error, or an end before `length` bytes, fails the request at once
// (ErrorCode::transport) rather than leave the server waiting for the rest.
struct StreamBody {
  uint64_t length = 0;
  std::function<Result<size_t>(std::span<char> buffer)> read;
};
inline constexpr size_t kStreamBodyBufferBytes = 262'144;
using HttpRequestBody = std::variant<std::monostate, JsonBody, BytesBody, FileBody, StreamBody>;

// Where a successful (2xx) response body goes. Bodies of other statuses always come back in
// memory, so a caller can read the error a server sent.
struct KeepInMemory {};
// Each chunk as it arrives, in order, on the thread running the request.
struct StreamChunks {
  std::function<void(std::string_view chunk)> on_chunk;
};
struct DownloadProgress {
  uint64_t bytes_in_file = 0;
  std::optional<uint64_t> expected_file_size;  // when the server announced a length
};
// Writes the body to `path`. With `resume`, a non-empty file there is continued with a Range
// request: a 206 whose Content-Range starts at the file's size appends to it, a 200 replaces it.
// The file is left alone when the status is not 2xx.
struct DownloadToFile {
  std::filesystem::path path;
  bool resume = false;
  std::function<void(const DownloadProgress&)> on_progress;  // after each chunk written
};
using HttpResponseSink = std::variant<KeepInMemory, StreamChunks, DownloadToFile>;

struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url)
      : method(std::move(method)), url(std::move(url)) {}

  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  HttpRequestBody body;
  HttpResponseSink sink;

  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, body included
  // Gives up when, once connected, no byte moves either way for this long (checked about once a
  // second, so it may run up to a second over).
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Body bytes this response may carry, announced (Content-Length) or received.
  std::optional<uint64_t> max_response_bytes;
  bool follow_redirects = false;
  // Goes straight to the host, whatever the proxy variables of the environment say (loopback
  // servers that a proxy could not reach, or should not see).
  bool no_proxy = false;
  // Polled while the request runs (several times a second and on every chunk); true abandons it.
  std::function<bool()> is_cancelled;
  // Sees the status and headers of the response that counts (after followed redirects) before
  // the first byte of its body; false refuses the body and the request fails with
  // kHttpRefusedMessage.
  std::function<bool(int status, const std::vector<HttpHeader>& headers)> on_response_head;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final response, names as received
  std::string body;                 // empty when a 2xx body went to a stream or a file

  std::optional<std::string_view> header(std::string_view name) const {
    return find_http_header(headers, name);
  }
};

// A failure before a complete response arrived comes back as an Error; a 4xx or 5xx status is a
// response, not one. Its code: timed_out, network (refused, unreachable, or the host name did
// not resolve), tls, too_large, cancelled (also for a body refused by on_response_head), or
// failed for anything else.
inline constexpr std::string_view kHttpTooLargeMessage = "response too large";
inline constexpr std::string_view kHttpCancelledMessage = "request cancelled";
inline constexpr std::string_view kHttpRefusedMessage = "response refused";
// The Error's `kind` when the failure came after the head of the final response had arrived
// (while the body was read); empty when it came before.
inline constexpr std::string_view kHttpFailedInBody = "failed_in_body";

// Runs the request on the calling thread and blocks until it ends. For plain threads; never call
// it on the runtime's event loop. TLS peers are always verified; the connection is HTTP/2 when the
// server offers it over TLS. Nothing of the request is logged.
Result<HttpResponse> http_send(const HttpRequest& request);

// The same on the runtime's blocking pool; resumes on the calling coroutine's executor. Callbacks
// of the request run on the pool thread.
Task<Result<HttpResponse>> http_send(Runtime& runtime, HttpRequest request);

}  // namespace sondrel
