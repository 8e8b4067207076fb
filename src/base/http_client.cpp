#include "base/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace sondrel {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Idle easy handles; each keeps its own connection cache, so a handle handed back warm lets the
// next request to the same host skip the connect and TLS handshake. A handle is used by one
// thread at a time: taken out under the lock, used without it, handed back under it.
class EasyHandlePool {
 public:
  ~EasyHandlePool() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    curl_easy_reset(h);  // drops every option, keeps the connections
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<CURL*> idle_;  // guarded by mutex_
};

EasyHandlePool& handle_pool() {
  static EasyHandlePool pool;
  return pool;
}

class PooledHandle {
 public:
  PooledHandle() : handle_(handle_pool().take()) {}
  ~PooledHandle() {
    if (handle_) handle_pool().give_back(handle_);
  }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// One request in flight: what the callbacks read and fill. Owned by the thread running it.
struct Transfer {
  explicit Transfer(const HttpRequest& r) : request(r) {}

  const HttpRequest& request;

  // The header block being received; reset by every status line (1xx, followed redirects).
  int status = 0;
  std::vector<HttpHeader> headers;
  bool final_head = false;  // later header lines are trailers

  bool body_to_sink = false;  // a 2xx body for a stream or a file
  std::string body;
  uint64_t body_bytes = 0;

  Fd download;
  uint64_t resume_offset = 0;
  uint64_t file_bytes = 0;
  std::optional<uint64_t> expected_file_size;

  Fd upload;
  uint64_t streamed = 0;  // bytes a StreamBody has given

  // Why a callback stopped the transfer; wins over the code curl reports for it.
  std::optional<Error> stopped;

  // Idle time-out bookkeeping: the byte counts last seen and when they last moved. curl's own
  // low-speed limit averages over several seconds, so a short burst would hide a stall.
  curl_off_t seen_down = 0, seen_up = 0;
  std::optional<std::chrono::steady_clock::time_point> last_activity;  // none until connected
  void connected() { last_activity = std::chrono::steady_clock::now(); }

  bool cancelled() const { return request.is_cancelled && request.is_cancelled(); }

  bool idle_too_long(curl_off_t down, curl_off_t up) {
    if (!request.idle_timeout) return false;
    auto now = std::chrono::steady_clock::now();
    if (!last_activity) return false;  // still connecting, which has a time-out of its own
    if (down != seen_down || up != seen_up) {
      seen_down = down;
      seen_up = up;
      last_activity = now;
      return false;
    }
    if (now - *last_activity < *request.idle_timeout) return false;
    stop(ErrorCode::timed_out,
         "no data for " + std::to_string(request.idle_timeout->count()) + " ms");
    return true;
  }

  bool stop(ErrorCode code, std::string message) {
    stopped = Error{std::move(message), code};
    return false;
  }

  bool will_follow() const {
    return request.follow_redirects && status >= 300 && status < 400 &&
           find_http_header(headers, "Location").has_value();
  }

  // The head of the response that counts is complete.
  bool begin_body() {
    final_head = true;
    if (request.on_response_head && !request.on_response_head(status, headers)) {
      return stop(ErrorCode::cancelled, std::string(kHttpRefusedMessage));
    }
    bool bodiless = status == 204 || status == 304 || request.method == "HEAD";
    std::optional<uint64_t> announced;
    if (auto length = find_http_header(headers, "Content-Length")) announced = parse_u64(*length);
    if (request.max_response_bytes && announced && !bodiless &&
        *announced > *request.max_response_bytes) {
      return stop(ErrorCode::too_large, std::string(kHttpTooLargeMessage));
    }
    bool success = status >= 200 && status < 300;
    body_to_sink = success && !std::holds_alternative<KeepInMemory>(request.sink);
    if (body_to_sink) {
      if (const auto* file = std::get_if<DownloadToFile>(&request.sink)) {
        return open_download(*file, announced);
      }
    }
    return true;
  }

  bool open_download(const DownloadToFile& file, std::optional<uint64_t> announced) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (status == 206) {
      std::string expected = "bytes " + std::to_string(resume_offset) + "-";
      auto range = find_http_header(headers, "Content-Range");
      if (resume_offset == 0 || !range || trim(*range).substr(0, expected.size()) != expected) {
        return stop(ErrorCode::failed, "206 reply does not continue the file at byte " +
                                           std::to_string(resume_offset));
      }
      flags |= O_APPEND;
      file_bytes = resume_offset;
    } else {
      flags |= O_TRUNC;
      file_bytes = 0;
    }
    if (announced) expected_file_size = file_bytes + *announced;
    download = Fd(::open(file.path.c_str(), flags, 0644));
    if (download.get() < 0) {
      return stop(ErrorCode::failed,
                  Error::from_errno("open " + file.path.string(), errno).message);
    }
    return true;
  }

  bool take_header_line(std::string_view line) {
    if (final_head) return true;  // trailers of a chunked body
    if (line.substr(0, 5) == "HTTP/") {
      headers.clear();
      status = 0;
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        if (auto v = parse_u64(code)) status = static_cast<int>(*v);
      }
      return true;
    }
    std::string_view text = trim(line);
    if (text.empty()) {
      if (status >= 100 && status < 200) return true;  // another head follows
      if (will_follow()) return true;
      return begin_body();
    }
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().value += ' ';
      headers.back().value += text;
      return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    headers.push_back(HttpHeader{std::string(trim(text.substr(0, colon))),
                                 std::string(trim(text.substr(colon + 1)))});
    return true;
  }

  bool take_body(std::string_view chunk) {
    if (cancelled()) return stop(ErrorCode::cancelled, std::string(kHttpCancelledMessage));
    if (request.max_response_bytes && body_bytes + chunk.size() > *request.max_response_bytes) {
      return stop(ErrorCode::too_large, std::string(kHttpTooLargeMessage));
    }
    body_bytes += chunk.size();
    if (!body_to_sink) {
      body.append(chunk);
      return true;
    }
    if (const auto* stream = std::get_if<StreamChunks>(&request.sink)) {
      if (stream->on_chunk) stream->on_chunk(chunk);
      return true;
    }
    const auto& file = std::get<DownloadToFile>(request.sink);
    while (!chunk.empty()) {
      ssize_t n = ::write(download.get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return stop(ErrorCode::failed,
                    Error::from_errno("write " + file.path.string(), errno).message);
      }
      chunk.remove_prefix(static_cast<size_t>(n));
      file_bytes += static_cast<uint64_t>(n);
    }
    if (file.on_progress) file.on_progress(DownloadProgress{file_bytes, expected_file_size});
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  return t->take_header_line(std::string_view(data, n)) ? n : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  return t->take_body(std::string_view(data, n)) ? n : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) {
    t->stop(ErrorCode::cancelled, std::string(kHttpCancelledMessage));
    return 1;
  }
  return t->idle_too_long(down, up) ? 1 : 0;
}

// Called once the connection is up, new or reused, just before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected();
  return CURL_PREREQFUNC_OK;
}

size_t on_upload_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  for (;;) {
    ssize_t n = ::read(t->upload.get(), buffer, size * count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    t->stop(ErrorCode::failed, Error::from_errno("read upload file", errno).message);
    return CURL_READFUNC_ABORT;
  }
}

size_t on_stream_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto& body = std::get<StreamBody>(t->request.body);
  if (t->cancelled()) {
    t->stop(ErrorCode::cancelled, std::string(kHttpCancelledMessage));
    return CURL_READFUNC_ABORT;
  }
  const uint64_t left = body.length - t->streamed;
  if (left == 0) return 0;
  const size_t room = static_cast<size_t>(std::min<uint64_t>(size * count, left));
  Result<size_t> got = body.read(std::span<char>(buffer, room));
  if (!got) {
    t->stop(ErrorCode::transport, got.error().message);
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0) {
    t->stop(ErrorCode::transport, "the request body ended after " + std::to_string(t->streamed) +
                                      " of " + std::to_string(body.length) + " bytes");
    return CURL_READFUNC_ABORT;
  }
  const size_t n = std::min(*got, room);
  t->streamed += n;
  return n;
}

// Rewinds the upload when curl must send it again (a 307 or 308 being followed).
int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  return ::lseek(t->upload.get(), static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                          : CURL_SEEKFUNC_OK;
}

ErrorCode code_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::network;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorCode::tls;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorCode::cancelled;
    default:
      return ErrorCode::failed;
  }
}

bool valid_header(const HttpHeader& h) {
  if (h.name.empty()) return false;
  for (char c : h.name) {
    if (c <= ' ' || c == ':' || c == 0x7f) return false;
  }
  for (char c : h.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

long as_long_ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// The caller's headers in order, then the defaults its body calls for.
Result<void> add_request_headers(const HttpRequest& request, HeaderList& list) {
  bool has_body = !std::holds_alternative<std::monostate>(request.body);
  bool caller_content_type = false, caller_expect = false;
  for (const HttpHeader& header : request.headers) {
    if (!valid_header(header)) return make_error("invalid header " + header.name);
    caller_content_type |= iequals(header.name, "Content-Type");
    caller_expect |= iequals(header.name, "Expect");
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!list.add(line)) return make_error("out of memory");
  }
  if (!caller_content_type) {
    if (std::holds_alternative<JsonBody>(request.body)) {
      list.add("Content-Type: application/json");
    } else if (has_body) {
      list.add("Content-Type: application/octet-stream");
    } else if (request.method == "POST") {
      list.add("Content-Type:");  // curl would claim a form for an empty POST
    }
  }
  // Without this curl waits up to a second for "100 Continue" before a large body.
  if (has_body && !caller_expect) list.add("Expect:");
  return {};
}

void set_connection_options(CURL* h, const HttpRequest& request, char* error_text,
                            const HeaderList& headers) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, as_long_ms(*request.connect_timeout));
  }
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, as_long_ms(*request.timeout));
}

// The method and the body. A file body is opened here and read by on_upload_read.
Result<void> set_method_and_body(CURL* h, const HttpRequest& request, Transfer& t) {
  bool has_body = !std::holds_alternative<std::monostate>(request.body);
  if (const auto* json = std::get_if<JsonBody>(&request.body)) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->text.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json->text.data());
  } else if (const auto* bytes = std::get_if<BytesBody>(&request.body)) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->bytes.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes->bytes.data());
  } else if (const auto* file = std::get_if<FileBody>(&request.body)) {
    t.upload = Fd(::open(file->path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (t.upload.get() < 0 || ::fstat(t.upload.get(), &st) != 0) {
      return make_error(Error::from_errno("open " + file->path.string(), errno).message);
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_upload_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
  } else if (const auto* stream = std::get_if<StreamBody>(&request.body)) {
    if (!stream->read) return make_error("a streamed body needs a reader");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream->length));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kStreamBodyBufferBytes));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_stream_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && has_body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }
  return {};
}

// A resumed download asks for the rest of a non-empty file. `range` holds the text for curl,
// which does not copy it.
void set_resume_range(CURL* h, const HttpRequest& request, Transfer& t, std::string& range) {
  const auto* download = std::get_if<DownloadToFile>(&request.sink);
  if (!download || !download->resume) return;
  struct stat st {};
  if (::stat(download->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    t.resume_offset = static_cast<uint64_t>(st.st_size);
    range = std::to_string(t.resume_offset) + "-";
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }
}

void set_transfer_callbacks(CURL* h, Transfer& t) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

// What curl_easy_perform gave: the failure a callback stopped it for wins over curl's code.
Result<HttpResponse> finish_transfer(CURL* h, CURLcode code, Transfer& t, const char* error_text) {
  if (t.stopped || code != CURLE_OK) {
    Error error = t.stopped
                      ? std::move(*t.stopped)
                      : Error{error_text[0] ? error_text : curl_easy_strerror(code), code_of(code)};
    if (t.final_head) error.kind = kHttpFailedInBody;
    return make_error(std::move(error));
  }
  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.headers = std::move(t.headers);
  response.body = std::move(t.body);
  return response;
}

}  // namespace

std::optional<std::string_view> find_http_header(const std::vector<HttpHeader>& headers,
                                                 std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  if (global_init() != CURLE_OK) return make_error("curl_global_init failed");
  PooledHandle handle;
  CURL* h = handle.get();
  if (!h) return make_error("curl_easy_init failed");

  Transfer t(request);
  HeaderList header_list;
  SONDREL_TRY(add_request_headers(request, header_list));
  char error_text[CURL_ERROR_SIZE] = {0};
  set_connection_options(h, request, error_text, header_list);
  SONDREL_TRY(set_method_and_body(h, request, t));
  std::string range;
  set_resume_range(h, request, t, range);
  set_transfer_callbacks(h, t);

  CURLcode code = curl_easy_perform(h);
  return finish_transfer(h, code, t, error_text);
}

Task<Result<HttpResponse>> http_send(Runtime& runtime, HttpRequest request) {
  // The request stays in this frame, which outlives the blocking call. The callable only refers
  // to it: g++ 12 miscompiles a closure that owns non-trivial state (a moved-in string) when it
  // is built inside a co_await expression, as run_blocking does.
  co_return co_await run_blocking(runtime, [&request] { return http_send(request); });
}

}  // namespace sondrel
