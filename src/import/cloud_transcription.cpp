#include "import/cloud_transcription.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "account_gate/gated_requests.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "import/import_audio.hpp"
#include "import/import_job.hpp"
#include "import/upload_copy.hpp"

namespace sondrel::import {

class UploadFile {
 public:
  explicit UploadFile(int fd) : fd_(fd) {}
  ~UploadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  static Result<std::shared_ptr<UploadFile>> open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(Error::from_errno("open " + path.string(), errno));
    return std::make_shared<UploadFile>(fd);
  }
  Result<uint64_t> size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return make_error(Error::from_errno("stat", errno));
    return static_cast<uint64_t>(st.st_size);
  }
  Result<void> seek(uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return make_error(Error::from_errno("seek", errno));
    }
    return {};
  }
  Result<size_t> read(std::span<char> buffer) {
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return make_error(Error::from_errno("read", errno));
    }
  }

 private:
  int fd_;
};

namespace {

using Json = nlohmann::json;
using meetings::CloudTranscript;

// The wait before attempt n + 1 of a part.
Clock::Duration retry_wait(int attempt) { return std::chrono::seconds(2 * attempt); }

Result<CloudTranscript> abandoned() { return make_error("abandoned", ErrorCode::cancelled); }

// What start gives: the open file and its size.
struct OpenedUpload {
  std::shared_ptr<UploadFile> file;
  uint64_t size = 0;
};

Result<OpenedUpload> open_upload(const std::filesystem::path& path) {
  std::shared_ptr<UploadFile> file = SONDREL_TRY(UploadFile::open(path));
  const uint64_t size = SONDREL_TRY(file->size());
  return OpenedUpload{std::move(file), size};
}

Result<std::shared_ptr<UploadFile>> open_part(const std::filesystem::path& path, uint64_t start) {
  std::shared_ptr<UploadFile> file = SONDREL_TRY(UploadFile::open(path));
  SONDREL_TRY(file->seek(start));
  return file;
}

std::string with_query(std::string url, const QueryPairs& query) {
  return query.empty() ? url : url + "?" + build_form_query(query);
}

// The text at error.message of a refusal's body, when there is one.
std::optional<std::string> error_message(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

Json json_or_null(std::string_view body) {
  Result<Json> value = parse_json_value(body);
  return value ? std::move(*value) : Json(nullptr);
}

bool positive_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>() > 0;
  return value.is_number_integer() && value.get<int64_t>() > 0;
}

Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? Json(nullptr) : *found;
}

struct Upload {
  CloudTranscriptionServices services;
  std::shared_ptr<UploadProgressSink> sink;
  std::filesystem::path path;
  std::vector<std::string> keyterms;
  uint64_t duration = 0;
  CloudTranscriptionOptions options;

  bool is_abandoned() const { return options.abandon.stop_requested(); }

  void prepare(HttpRequest& request, std::chrono::milliseconds timeout) const {
    request.timeout = timeout;
    request.is_cancelled = [stop = options.abandon] { return stop.stop_requested(); };
  }
};

Task<Result<CloudTranscript>> send_direct(const Upload& u, OpenedUpload opened) {
  Result<HttpRequest> request =
      account_gate::meetings_api_request(*u.services.gate, "POST", "transcribe");
  if (!request) co_return make_error(request.error().message);
  QueryPairs query = {{"filename", utf8_lossy(u.path.filename().string())},
                      {"duration", std::to_string(u.duration)}};
  for (const std::string& term : u.keyterms) query.emplace_back("keyterm", term);
  request->url = with_query(std::move(request->url), query);
  request->headers.push_back({"Content-Type", upload_content_type(u.path)});
  request->headers.push_back({"Content-Length", std::to_string(opened.size)});
  u.prepare(*request, u.options.transcribe_timeout);
  request->body = upload_body_stream(opened.file, opened.size, 0, opened.size, u.sink);
  Result<HttpResponse> response = co_await http_send(*u.services.runtime, std::move(*request));
  if (u.is_abandoned()) co_return abandoned();
  if (!response) co_return make_error(kCloudUnreachable);
  if (response->status >= 200 && response->status <= 299) {
    Result<CloudTranscript> transcript = meetings::cloud_transcript_from_json(response->body);
    if (!transcript) co_return make_error(kCloudUnexpected);
    co_return std::move(*transcript);
  }
  co_return make_error(
      error_message(json_or_null(response->body)).value_or(std::string(kCloudUnreachable)));
}

// The upload's handles from "uploads/start".
struct StartedUpload {
  std::string id;
  std::string upload_id;
  uint64_t part_bytes = 0;
};

Task<Result<StartedUpload>> start_upload(const Upload& u, uint64_t size) {
  Result<HttpRequest> request =
      account_gate::meetings_api_request(*u.services.gate, "POST", "uploads/start");
  if (!request) co_return make_error(request.error().message);
  request->headers.push_back({"Content-Type", "application/json"});
  // nlohmann::json keeps its keys in byte order.
  Json body = {
      {"bytes", size}, {"contentType", upload_content_type(u.path)}, {"duration", u.duration}};
  request->body = JsonBody{body.dump()};
  u.prepare(*request, u.options.start_timeout);
  Result<HttpResponse> response = co_await http_send(*u.services.runtime, std::move(*request));
  if (u.is_abandoned()) co_return make_error("abandoned", ErrorCode::cancelled);
  if (!response) co_return make_error(kCloudUnreachable);
  Json value = SONDREL_CO_TRY(read_api_reply(*response, kCloudUnreachable));
  const Json id = member_or_null(value, "id");
  const Json upload_id = member_or_null(value, "uploadId");
  const Json part_bytes = member_or_null(value, "partBytes");
  if (!id.is_string() || !upload_id.is_string() || !positive_integer(part_bytes)) {
    co_return make_error(kCloudUnreachable);
  }
  co_return StartedUpload{id.get<std::string>(), upload_id.get<std::string>(),
                          part_bytes.get<uint64_t>()};
}

// Waits before the next attempt; false when the call was abandoned meanwhile.
Task<bool> wait_to_retry(const Upload& u, int attempt) {
  try {
    co_await u.services.clock->sleep_for(retry_wait(attempt), u.options.abandon);
  } catch (const boost::system::system_error&) {
    co_return false;
  }
  co_return !u.is_abandoned();
}

// One part, up to three attempts: its {etag, partNumber} entry, or the routine's error.
Task<Result<Json>> send_part(const Upload& u, const StartedUpload& started, uint64_t number,
                             uint64_t start, uint64_t length, uint64_t total) {
  for (int attempt = 1;; ++attempt) {
    auto reopen = [&u, start] { return open_part(u.path, start); };
    Result<std::shared_ptr<UploadFile>> file = co_await run_blocking(*u.services.runtime, reopen);
    if (u.is_abandoned()) co_return make_error("abandoned", ErrorCode::cancelled);
    if (!file) co_return make_error(kUnreadableFile);
    Result<HttpRequest> request =
        account_gate::meetings_api_request(*u.services.gate, "PUT", "uploads/part");
    if (!request) co_return make_error(request.error().message);
    request->url = with_query(
        std::move(request->url),
        {{"id", started.id}, {"uploadId", started.upload_id}, {"part", std::to_string(number)}});
    request->headers.push_back({"Content-Type", "application/octet-stream"});
    request->headers.push_back({"Content-Length", std::to_string(length)});
    u.prepare(*request, u.options.part_timeout);
    request->body = upload_body_stream(std::move(*file), length, start, total, u.sink);
    Result<HttpResponse> response = co_await http_send(*u.services.runtime, std::move(*request));
    if (u.is_abandoned()) co_return make_error("abandoned", ErrorCode::cancelled);
    std::optional<std::string> failure;
    if (!response) {
      failure = std::string(kCloudUnreachable);
    } else {
      Result<Json> value = read_api_reply(*response, kCloudUnreachable);
      if (value) {
        co_return Json{{"etag", member_or_null(*value, "etag")},
                       {"partNumber", member_or_null(*value, "partNumber")}};
      }
      failure = value.error().message;
    }
    if (attempt == kPartAttempts) co_return make_error(*failure);
    const bool go_on = co_await wait_to_retry(u, attempt);
    if (!go_on) co_return make_error("abandoned", ErrorCode::cancelled);
  }
}

Task<Result<CloudTranscript>> send_chunked(const Upload& u, uint64_t size) {
  Result<StartedUpload> started = co_await start_upload(u, size);
  if (!started) co_return make_error(started.error());
  const uint64_t part_bytes = started->part_bytes;
  const uint64_t count = size / part_bytes + (size % part_bytes != 0 ? 1 : 0);
  Json parts = Json::array();
  for (uint64_t number = 1; number <= count; ++number) {
    const uint64_t start = (number - 1) * part_bytes;
    const uint64_t length = std::min(part_bytes, size - start);
    Result<Json> entry = co_await send_part(u, *started, number, start, length, size);
    if (!entry) co_return make_error(entry.error());
    parts.push_back(std::move(*entry));
  }

  Result<HttpRequest> request =
      account_gate::meetings_api_request(*u.services.gate, "POST", "uploads/transcribe");
  if (!request) co_return make_error(request.error().message);
  request->headers.push_back({"Content-Type", "application/json"});
  Json body = {{"duration", u.duration},
               {"id", started->id},
               {"keyterms", u.keyterms},
               {"parts", std::move(parts)},
               {"uploadId", started->upload_id}};
  request->body = JsonBody{body.dump()};
  u.prepare(*request, std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::seconds(u.duration)) +
                          u.options.complete_extra);
  Result<HttpResponse> response = co_await http_send(*u.services.runtime, std::move(*request));
  if (u.is_abandoned()) co_return abandoned();
  if (!response) co_return make_error(kCloudUnreachable);
  Json value = SONDREL_CO_TRY(read_api_reply(*response, kCloudUnreachable));
  Result<CloudTranscript> transcript = meetings::cloud_transcript_from_value(value);
  if (!transcript) co_return make_error(kCloudUnexpected);
  co_return std::move(*transcript);
}

}  // namespace

void ImportUploadSink::upload_progress(uint64_t sent, uint64_t total) {
  const uint64_t percent = sent * 100 / std::max<uint64_t>(total, 1);
  if (last_percent_.exchange(percent) == percent) return;
  emit_progress(app_, {.meeting_id = meeting_id_,
                       .phase = sent < total ? "uploading" : "cloud",
                       .done_seconds = percent * duration_ / 100,
                       .duration_seconds = duration_,
                       .paused = false});
}

void RecorderUploadSink::upload_progress(uint64_t sent, uint64_t total) {
  emit_import_progress(app_, meeting_id_, duration_, sent, total);
}

UploadBodyStream::UploadBodyStream(std::shared_ptr<UploadFile> file, uint64_t length, uint64_t base,
                                   uint64_t total, std::shared_ptr<UploadProgressSink> sink)
    : file_(std::move(file)), length_(length), base_(base), total_(total), sink_(std::move(sink)) {}

Result<size_t> UploadBodyStream::read(std::span<char> buffer) {
  const size_t room =
      static_cast<size_t>(std::min<uint64_t>({buffer.size(), kUploadReadBytes, length_ - count_}));
  if (room == 0) return size_t{0};
  const size_t got = SONDREL_TRY(file_->read(buffer.first(room)));
  if (got == 0) return size_t{0};
  count_ += got;
  if (sink_) sink_->upload_progress(base_ + count_, total_);
  return got;
}

StreamBody upload_body_stream(std::shared_ptr<UploadFile> file, uint64_t length, uint64_t base,
                              uint64_t total, std::shared_ptr<UploadProgressSink> sink) {
  auto stream =
      std::make_shared<UploadBodyStream>(std::move(file), length, base, total, std::move(sink));
  return StreamBody{.length = length,
                    .read = [stream](std::span<char> buffer) { return stream->read(buffer); }};
}

Result<nlohmann::json> read_api_reply(const HttpResponse& response, std::string_view fallback) {
  const bool success = response.status >= 200 && response.status <= 299;
  Json value = json_or_null(response.body);
  if (success) return value;
  return make_error(error_message(value).value_or(std::string(fallback)));
}

Task<Result<CloudTranscript>> transcribe_file_in_cloud(CloudTranscriptionServices services,
                                                       std::shared_ptr<UploadProgressSink> sink,
                                                       std::filesystem::path path,
                                                       std::vector<std::string> keyterms,
                                                       uint64_t duration,
                                                       CloudTranscriptionOptions options) {
  Upload u{.services = services,
           .sink = std::move(sink),
           .path = std::move(path),
           .keyterms = std::move(keyterms),
           .duration = duration,
           .options = std::move(options)};
  auto open = [&u] { return open_upload(u.path); };
  Result<OpenedUpload> opened = co_await run_blocking(*u.services.runtime, open);
  if (u.is_abandoned()) co_return abandoned();
  if (!opened) co_return make_error(kUnreadableFile);
  if (opened->size <= kLargestSingleUpload) {
    Result<CloudTranscript> direct = co_await send_direct(u, std::move(*opened));
    co_return direct;
  }
  const uint64_t size = opened->size;
  opened->file.reset();  // only gave the size: each part opens the file again
  Result<CloudTranscript> chunked = co_await send_chunked(u, size);
  co_return chunked;
}

}  // namespace sondrel::import
