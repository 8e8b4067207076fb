#include "base/http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/loopback_http_server.hpp"
#include "support/subprocess.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::LoopbackHttpServer;
using sondrel::testing::RecordedRequest;
using sondrel::testing::ScriptedReply;
using sondrel::testing::wait_until;

constexpr auto kHang = 10s;  // deadline against hangs, never a measurement

ScriptedReply reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Bytes that differ from position to position, so a lost, doubled or reordered block shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return s;
}

std::vector<std::string> split(const std::string& s, size_t piece) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); i += piece) out.push_back(s.substr(i, piece));
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> targets(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : requests) out.push_back(r.target);
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sondrel-http-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  LoopbackHttpServer server_;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    std::string method;
    HttpRequestBody body;
    std::vector<HttpHeader> extra_headers;
    std::string sent_body;
    std::optional<std::string> content_type;
  };
  const std::string binary("\0\x01\xff\r\n", 5);
  std::vector<Case> cases = {
      {"GET", std::monostate{}, {}, "", std::nullopt},
      {"POST",
       JsonBody{R"({"text":"hé","n":[1,2]})"},
       {},
       R"({"text":"hé","n":[1,2]})",
       "application/json"},
      {"PUT", BytesBody{binary}, {{"Content-Type", "text/plain"}}, binary, "text/plain"},
      {"PATCH", BytesBody{"raw"}, {}, "raw", "application/octet-stream"},
      {"POST", std::monostate{}, {}, "", std::nullopt},
      {"DELETE", std::monostate{}, {}, "", std::nullopt},
  };
  server_.on("/echo", reply(200, "ok"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.sent_body);
    HttpRequest request(c.method, server_.url("/echo?q=1&r=%20x"));
    request.headers = {
        {"X-First", "1"}, {"Authorization", "Bearer abc"}, {"X-Empty", ""}, {"x-last", "z"}};
    request.headers.insert(request.headers.end(), c.extra_headers.begin(), c.extra_headers.end());
    request.body = c.body;
    size_t before = server_.requests().size();

    Result<HttpResponse> result = http_send(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);

    std::vector<RecordedRequest> seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const RecordedRequest& got = seen.back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/echo?q=1&r=%20x");
    EXPECT_EQ(got.body, c.sent_body);
    EXPECT_EQ(got.header("Content-Type"), c.content_type);
    EXPECT_EQ(got.header("Expect"), std::nullopt);
    if (c.method == "POST" || !c.sent_body.empty()) {
      EXPECT_EQ(got.header("Content-Length"), std::to_string(c.sent_body.size()));
    }
    std::vector<std::string> order;
    for (const auto& [name, value] : got.headers) {
      if (name.starts_with("X-") || name.starts_with("x-") || name == "Authorization") {
        order.push_back(name + "=" + value);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"X-First=1", "Authorization=Bearer abc",
                                               "X-Empty=", "x-last=z"}));
  }
}

TEST_F(HttpClientTest, ErrorStatusesAreResponsesWithHeadersAndBody) {
  for (int status : {200, 201, 404, 500}) {
    SCOPED_TRACE(status);
    ScriptedReply r = reply(status, "payload " + std::to_string(status));
    r.headers = {{"X-Reply-Token", "abc"}, {"set-cookie", "a=1"}};
    server_.on("/status", r);

    Result<HttpResponse> result = http_send(HttpRequest("GET", server_.url("/status")));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, "payload " + std::to_string(status));
    EXPECT_EQ(result->header("x-reply-token"), "abc");
    EXPECT_EQ(result->header("SET-COOKIE"), "a=1");
    EXPECT_EQ(result->header("X-Missing"), std::nullopt);
    auto& headers = result->headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(), HttpHeader{"X-Reply-Token", "abc"}),
              headers.end());
    EXPECT_NE(std::find(headers.begin(), headers.end(), HttpHeader{"set-cookie", "a=1"}),
              headers.end());
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldInjectLines) {
  server_.on("/x", reply(200, ""));
  for (HttpHeader bad : std::vector<HttpHeader>{{"Authorization", "Bearer a\r\nX-Evil: 1"},
                                                {"X-Evil\r\nHost", "v"},
                                                {"", "v"},
                                                {"Bad Name", "v"}}) {
    HttpRequest request("GET", server_.url("/x"));
    request.headers = {bad};
    Result<HttpResponse> result = http_send(request);
    ASSERT_FALSE(result) << bad.name;
    EXPECT_EQ(result.error().code, ErrorCode::failed);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientTest, UploadsAFileByteExact) {
  const std::string content = pattern(3 * 1024 * 1024 + 17);
  write_file(dir_ / "upload.bin", content);
  server_.on("/upload", reply(201, "stored"));

  HttpRequest request("PUT", server_.url("/upload"));
  request.body = FileBody{dir_ / "upload.bin"};
  Result<HttpResponse> result = http_send(request);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 201);
  ASSERT_EQ(server_.requests().size(), 1u);
  const RecordedRequest got = server_.requests()[0];
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.header("Content-Length"), std::to_string(content.size()));
  EXPECT_TRUE(got.body == content) << "upload differs; received " << got.body.size() << " bytes";

  request.body = FileBody{dir_ / "missing.bin"};
  Result<HttpResponse> missing = http_send(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::failed);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpClientTest, StreamsARequestBodyAndFailsOneThatEndsShortOrErrs) {
  const std::string content = pattern(1'000'000);
  server_.on("/stream", reply(200, "stored"));
  struct Case {
    std::string name;
    size_t ends_at;                    // the reader gives nothing more from here
    std::optional<size_t> error_at;    // the reader fails from here
    std::optional<size_t> cancel_at;   // is_cancelled turns true from here
    std::optional<ErrorCode> failure;  // none: the whole body arrives
  };
  const std::vector<Case> cases = {
      {"whole", content.size(), std::nullopt, std::nullopt, std::nullopt},
      {"ends short", 300'000, std::nullopt, std::nullopt, ErrorCode::transport},
      {"read error", content.size(), 500'000, std::nullopt, ErrorCode::transport},
      {"cancelled", content.size(), std::nullopt, 400'000, ErrorCode::cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t given = 0, largest = 0;
    HttpRequest request("PUT", server_.url("/stream"));
    // A failure must end the request at once, not at this time-out.
    request.timeout = std::chrono::seconds(120);
    request.is_cancelled = [&] { return c.cancel_at && given >= *c.cancel_at; };
    request.body =
        StreamBody{.length = content.size(), .read = [&](std::span<char> buffer) -> Result<size_t> {
                     largest = std::max(largest, buffer.size());
                     if (c.error_at && given >= *c.error_at) return make_error("disk gone");
                     const size_t n = std::min({buffer.size(), size_t{70'000}, c.ends_at - given});
                     std::memcpy(buffer.data(), content.data() + given, n);
                     given += n;
                     return n;
                   }};
    const size_t before = server_.requests().size();
    Result<HttpResponse> result = http_send(request);
    EXPECT_LE(largest, kStreamBodyBufferBytes);
    if (!c.failure) {
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_EQ(server_.requests().size(), before + 1);
      const RecordedRequest got = server_.requests().back();
      EXPECT_EQ(got.header("Content-Length"), std::to_string(content.size()));
      EXPECT_TRUE(got.body == content) << "received " << got.body.size() << " bytes";
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, *c.failure) << result.error().message;
    if (c.error_at) {
      EXPECT_EQ(result.error().message, "disk gone");
    }
    EXPECT_EQ(server_.requests().size(), before) << "a broken body reached the handler";
  }
}

TEST_F(HttpClientTest, StreamsChunksAsTheyArrive) {
  const std::vector<std::string> events = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
  std::mutex mutex;
  std::string received;  // guarded by mutex
  std::vector<std::string> chunks;
  std::atomic<bool> held_back = false;
  ScriptedReply r;
  r.chunks = events;
  r.headers = {{"Content-Type", "text/event-stream"}};
  // The server sends the next event only once the client has handed on the ones before, which
  // a client that buffers the whole body would never do.
  r.before_chunk = [&](size_t index) {
    size_t due = 0;
    for (size_t i = 0; i < index; ++i) due += events[i].size();
    bool arrived = wait_until(
        [&] {
          std::lock_guard lock(mutex);
          return received.size() >= due;
        },
        kHang);
    if (!arrived) held_back = true;
  };
  server_.on("/events", r);

  HttpRequest request("GET", server_.url("/events"));
  request.sink = StreamChunks{[&](std::string_view chunk) {
    std::lock_guard lock(mutex);
    received.append(chunk);
    chunks.emplace_back(chunk);
  }};
  Result<HttpResponse> result = http_send(request);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "");
  EXPECT_FALSE(held_back.load());
  EXPECT_EQ(received, events[0] + events[1] + events[2]);
  EXPECT_GE(chunks.size(), events.size());
}

TEST_F(HttpClientTest, BodiesOfFailedStatusesStayInMemory) {
  ScriptedReply r = reply(500, "{\"error\":\"oops\"}");
  server_.on("/fail", r);
  bool streamed = false;
  std::vector<HttpResponseSink> sinks = {
      StreamChunks{[&](std::string_view) { streamed = true; }},
      DownloadToFile{dir_ / "never.bin", false, nullptr},
  };
  for (const HttpResponseSink& sink : sinks) {
    HttpRequest request("GET", server_.url("/fail"));
    request.sink = sink;
    Result<HttpResponse> result = http_send(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->body, "{\"error\":\"oops\"}");
  }
  EXPECT_FALSE(streamed);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.bin"));
}

// The head callback sees the reply that counts (after a followed redirect) before any body byte,
// and a refusal means no byte of the body reaches the sink.
TEST_F(HttpClientTest, TheHeadCallbackSeesTheFinalHeadAndMayRefuseTheBody) {
  ScriptedReply moved = reply(302, "");
  moved.headers = {{"Location", "/file"}};
  server_.on("/moved", moved);
  ScriptedReply file = reply(206, pattern(70'000));
  file.headers = {{"Content-Range", "bytes 5-70004/70005"}};
  server_.on("/file", file);
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    std::vector<std::string> events;
    HttpRequest request("GET", server_.url("/moved"));
    request.follow_redirects = true;
    request.on_response_head = [&](int status, const std::vector<HttpHeader>& headers) {
      events.push_back("head " + std::to_string(status) + " " +
                       std::string(find_http_header(headers, "Content-Range").value_or("")));
      return accept;
    };
    size_t bytes = 0;
    request.sink = StreamChunks{[&](std::string_view chunk) {
      if (bytes == 0) events.push_back("body");
      bytes += chunk.size();
    }};
    Result<HttpResponse> result = http_send(request);
    if (accept) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(bytes, 70'000u);
      EXPECT_EQ(events, (std::vector<std::string>{"head 206 bytes 5-70004/70005", "body"}));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, kHttpRefusedMessage);
      EXPECT_EQ(result.error().code, ErrorCode::cancelled);
      EXPECT_EQ(events, (std::vector<std::string>{"head 206 bytes 5-70004/70005"}));
    }
  }
}

TEST_F(HttpClientTest, DownloadsToAFileWithProgress) {
  const std::string content = pattern(1024 * 1024 + 3);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    ScriptedReply r;
    if (chunked) {
      r.chunks = split(content, 64 * 1024);
    } else {
      r.body = content;
    }
    server_.on("/model.bin", r);
    std::vector<DownloadProgress> progress;
    HttpRequest request("GET", server_.url("/model.bin"));
    request.sink = DownloadToFile{dir_ / "model.bin", false,
                                  [&](const DownloadProgress& p) { progress.push_back(p); }};

    Result<HttpResponse> result = http_send(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "");
    EXPECT_TRUE(read_file(dir_ / "model.bin") == content);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) {
      EXPECT_GT(progress[i].bytes_in_file, progress[i - 1].bytes_in_file);
    }
    EXPECT_EQ(progress.back().bytes_in_file, content.size());
    EXPECT_EQ(progress.back().expected_file_size,
              chunked ? std::nullopt : std::optional<uint64_t>(content.size()));
  }
}

TEST_F(HttpClientTest, ResumesADownloadByRange) {
  const std::string full = pattern(200000);
  struct Case {
    const char* name;
    bool resume;
    std::string partial;
    ScriptedReply reply;
    std::optional<std::string> range_sent;
    int status;        // 0: a transport error
    std::string file;  // the file afterwards
  };
  ScriptedReply ranges = reply(200, full);
  ranges.serve_ranges = true;
  ScriptedReply whole = reply(200, full);
  ScriptedReply wrong_offset = reply(206, "0123456789");
  wrong_offset.headers = {{"Content-Range", "bytes 0-9/10"}};
  std::vector<Case> cases = {
      {"206 appends", true, full.substr(0, 70001), ranges, "bytes=70001-", 206, full},
      {"200 starts over", true, "stale bytes", whole, "bytes=11-", 200, full},
      {"416 leaves the file", true, full + "extra", ranges, "bytes=200005-", 416, full + "extra"},
      {"206 elsewhere is refused", true, "abc", wrong_offset, "bytes=3-", 0, "abc"},
      {"no resume asked", false, "old", ranges, std::nullopt, 200, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "part.bin", c.partial);
    server_.on("/file", c.reply);
    std::vector<DownloadProgress> progress;
    HttpRequest request("GET", server_.url("/file"));
    request.sink = DownloadToFile{dir_ / "part.bin", c.resume,
                                  [&](const DownloadProgress& p) { progress.push_back(p); }};

    Result<HttpResponse> result = http_send(request);
    EXPECT_EQ(server_.requests().back().header("Range"), c.range_sent);
    if (c.status == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, ErrorCode::failed);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->status, c.status);
    }
    EXPECT_TRUE(read_file(dir_ / "part.bin") == c.file);
    if (c.status == 200 || c.status == 206) {
      ASSERT_FALSE(progress.empty());
      if (c.status == 206) {
        EXPECT_GT(progress.front().bytes_in_file, c.partial.size());
      }
      EXPECT_EQ(progress.back().bytes_in_file, full.size());
      EXPECT_EQ(progress.back().expected_file_size, full.size());
    } else {
      EXPECT_TRUE(progress.empty());
    }
  }
}

TEST_F(HttpClientTest, TransportFailuresAreTyped) {
  // Bound but not listening: connecting is refused, and nobody else can take the port meanwhile.
  int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string refused_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  ScriptedReply slow = reply(200, "late");
  slow.delay = 30s;
  server_.on("/slow", slow);
  ScriptedReply stalls;
  stalls.chunks = {"first", "never in time"};
  stalls.pause = 30s;
  server_.on("/stalls", stalls);
  ScriptedReply silent = reply(200, "late");
  silent.delay = 30s;
  server_.on("/silent", silent);
  ScriptedReply dropped;
  dropped.drop_before_reply = true;
  server_.on("/dropped", dropped);
  ScriptedReply cut = reply(200, "ten bytes.");
  cut.announced_length = 1000;
  server_.on("/cut", cut);
  server_.on("/tls", reply(200, "plain"));
  server_.on("/ok", reply(200, "ok"));

  struct Case {
    const char* name;
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> idle_timeout;
    ErrorCode code;
    bool reused_connection = false;  // a request on the same connection goes first
  };
  std::string https_url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/tls";
  std::vector<Case> cases = {
      {"refused", refused_url, std::nullopt, std::nullopt, ErrorCode::network},
      {"whole request", server_.url("/slow"), 200ms, std::nullopt, ErrorCode::timed_out},
      {"idle mid-body", server_.url("/stalls"), std::nullopt, 300ms, ErrorCode::timed_out},
      {"idle before the head", server_.url("/silent"), std::nullopt, 300ms, ErrorCode::timed_out,
       true},
      {"dropped before reply", server_.url("/dropped"), std::nullopt, std::nullopt,
       ErrorCode::failed},
      {"dropped mid-body", server_.url("/cut"), std::nullopt, std::nullopt, ErrorCode::failed},
      {"https to plain http", https_url, std::nullopt, std::nullopt, ErrorCode::tls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reused_connection) {
      size_t connections = server_.connections_accepted();
      ASSERT_TRUE(http_send(HttpRequest("GET", server_.url("/ok"))));
      ASSERT_EQ(server_.connections_accepted(), connections + 1);
    }
    HttpRequest request("GET", c.url);
    request.timeout = c.timeout;
    request.idle_timeout = c.idle_timeout;
    request.connect_timeout = kHang;
    Result<HttpResponse> result = http_send(request);
    ASSERT_FALSE(result) << "status " << result->status;
    EXPECT_EQ(result.error().code, c.code) << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
  }
  for (const RecordedRequest& r : server_.requests()) EXPECT_NE(r.target, "/tls");
  ::close(closed);
}

TEST_F(HttpClientTest, CapsTheResponseSize) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool stream;
    bool too_large;
    size_t delivered;  // the most the stream may have seen
  };
  // Announces far more than it sends: only the announcement can make this one too large.
  ScriptedReply announced = reply(200, std::string(100, 'a'));
  announced.announced_length = 64 * 1024;
  ScriptedReply unannounced;
  unannounced.chunks = {std::string(600, 'a'), std::string(600, 'b'), std::string(600, 'c')};
  ScriptedReply exact = reply(200, std::string(1000, 'x'));
  ScriptedReply failed_unannounced = unannounced;
  failed_unannounced.status = 500;
  std::vector<Case> cases = {
      {"Content-Length beyond the cap", announced, true, true, 0},
      {"chunked beyond the cap", unannounced, true, true, 1000},
      {"exactly the cap", exact, true, false, 1000},
      {"error body beyond the cap", failed_unannounced, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("/big", c.reply);
    size_t delivered = 0;
    HttpRequest request("GET", server_.url("/big"));
    request.max_response_bytes = 1000;
    if (c.stream) {
      request.sink = StreamChunks{[&](std::string_view chunk) { delivered += chunk.size(); }};
    }
    Result<HttpResponse> result = http_send(request);
    if (c.too_large) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, ErrorCode::too_large);
      EXPECT_EQ(result.error().message, kHttpTooLargeMessage);
      EXPECT_LE(delivered, c.delivered);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(delivered, c.delivered);
    }
  }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
  ScriptedReply moved = reply(302, "");
  moved.headers = {{"Location", "/new"}};
  server_.on("/old", moved);
  server_.on("/new", reply(200, "arrived"));
  struct Case {
    bool follow;
    int status;
    std::string body;
    std::vector<std::string> targets;
  };
  for (const Case& c :
       std::vector<Case>{{false, 302, "", {"/old"}}, {true, 200, "arrived", {"/old", "/new"}}}) {
    SCOPED_TRACE(c.follow);
    size_t before = server_.requests().size();
    HttpRequest request("GET", server_.url("/old"));
    request.follow_redirects = c.follow;
    Result<HttpResponse> result = http_send(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->header("Location").has_value(), !c.follow);
    std::vector<RecordedRequest> seen = server_.requests();
    EXPECT_EQ(targets({seen.begin() + static_cast<ptrdiff_t>(before), seen.end()}), c.targets);
  }
}

TEST_F(HttpClientTest, CancelsWhileWaitingAndMidDownload) {
  std::atomic<bool> cancel_waiting = false;
  server_.on("/waits", [&](const RecordedRequest&) {
    cancel_waiting = true;  // the request is out; the client now waits for the head
    ScriptedReply r = reply(200, "late");
    r.delay = 5s;
    return r;
  });
  ScriptedReply slow_download;
  slow_download.chunks = split(pattern(50 * 4096), 4096);
  slow_download.pause = 20ms;
  server_.on("/download", slow_download);

  {
    HttpRequest request("GET", server_.url("/waits"));
    request.is_cancelled = [&] { return cancel_waiting.load(); };
    Result<HttpResponse> result = http_send(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::cancelled);
    EXPECT_EQ(result.error().message, kHttpCancelledMessage);
  }
  {
    std::atomic<bool> cancel = false;
    HttpRequest request("GET", server_.url("/download"));
    request.sink = DownloadToFile{dir_ / "cancelled.bin", false,
                                  [&](const DownloadProgress&) { cancel = true; }};
    request.is_cancelled = [&] { return cancel.load(); };
    Result<HttpResponse> result = http_send(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::cancelled);
    auto size = std::filesystem::file_size(dir_ / "cancelled.bin");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 50u * 4096);
  }
}

TEST_F(HttpClientTest, RunsOnTheRuntimesBlockingPool) {
  ScriptedReply stream;
  stream.chunks = {"one", "two"};
  server_.on("/stream", stream);
  ScriptedReply whole = reply(200, pattern(5000));
  whole.headers = {{"X-Long", std::string(300, 'h')}};
  server_.on("/whole", whole);
  Runtime runtime({.worker_threads = 1, .blocking_threads = 2});
  std::string received;
  std::thread::id callback_thread;
  struct Outcome {
    Result<HttpResponse> streamed;
    Result<HttpResponse> whole;
    std::thread::id loop;
  };
  auto task = [&]() -> Task<Outcome> {
    std::thread::id loop = std::this_thread::get_id();
    HttpRequest request("GET", server_.url("/stream"));
    request.sink = StreamChunks{[&](std::string_view chunk) {
      received.append(chunk);
      callback_thread = std::this_thread::get_id();
    }};
    Result<HttpResponse> streamed = co_await http_send(runtime, std::move(request));
    Result<HttpResponse> whole =
        co_await http_send(runtime, HttpRequest("GET", server_.url("/whole")));
    co_return Outcome{std::move(streamed), std::move(whole), loop};
  };
  Outcome outcome = runtime.spawn_future(task()).get();
  ASSERT_TRUE(outcome.streamed) << outcome.streamed.error().message;
  EXPECT_EQ(outcome.streamed->status, 200);
  EXPECT_EQ(received, "onetwo");
  EXPECT_NE(callback_thread, outcome.loop);
  ASSERT_TRUE(outcome.whole) << outcome.whole.error().message;
  EXPECT_TRUE(outcome.whole->body == pattern(5000));
  EXPECT_EQ(outcome.whole->header("x-long"), std::string(300, 'h'));
}

TEST_F(HttpClientTest, ReusesConnectionsWithoutSharingHandlesAcrossThreads) {
  server_.on("/id", [](const RecordedRequest& r) { return reply(200, r.target); });
  for (int i = 0; i < 3; ++i) {
    Result<HttpResponse> result = http_send(HttpRequest("GET", server_.url("/id?seq")));
    ASSERT_TRUE(result) << result.error().message;
  }
  EXPECT_EQ(server_.connections_accepted(), 1u);

  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string target = "/id?t=" + std::to_string(t) + "&i=" + std::to_string(i);
        Result<HttpResponse> result = http_send(HttpRequest("GET", server_.url(target)));
        if (!result || result->body != target) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HttpClientTest, KeepsSecretsOffTheConsole) {
  server_.on("/fail", reply(500, "no"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (std::string url : {server_.url("/fail"), std::string("http://127.0.0.1:1/")}) {
    HttpRequest request("POST", url);
    request.headers = {{"Authorization", "Bearer s3cret-token"}};
    request.body = JsonBody{R"({"password":"s3cret-body"})"};
    (void)http_send(request);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
}

}  // namespace
}  // namespace sondrel
