#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/http_client.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "meetings/cloud_transcript.hpp"
#include "shell/shell.hpp"

namespace sondrel::account_gate {
class AccountGate;
}

// One finished recording sent to the meeting API and its whole transcript read back: in one
// request up to 100 MiB, in parts above, with the upload's progress told to a sink.
namespace sondrel::import {

inline constexpr std::string_view kCloudUnreachable =
    "Couldn't reach cloud transcription. Check your connection and try again.";
inline constexpr std::string_view kCloudUnexpected =
    "Cloud transcription returned an unexpected result.";
inline constexpr uint64_t kLargestSingleUpload = 104'857'600;
inline constexpr size_t kUploadReadBytes = 262'144;
inline constexpr int kPartAttempts = 3;

// Hears (bytes sent so far, total bytes) as the body goes out, on the HTTP client's thread.
class UploadProgressSink {
 public:
  virtual ~UploadProgressSink() = default;
  virtual void upload_progress(uint64_t sent, uint64_t total) = 0;
};

// The import job's sink: one "import-progress" per whole percent. The last percent is swapped
// atomically, so two threads never both report the same one; it carries over between parts.
class ImportUploadSink final : public UploadProgressSink {
 public:
  ImportUploadSink(shell::Shell* app, std::string meeting_id, uint64_t duration)
      : app_(app), meeting_id_(std::move(meeting_id)), duration_(duration) {}
  void upload_progress(uint64_t sent, uint64_t total) override;

 private:
  shell::Shell* app_;
  std::string meeting_id_;
  uint64_t duration_;
  std::atomic<uint64_t> last_percent_{std::numeric_limits<uint64_t>::max()};
};

// The recorder's sink: an "import-progress" on every call.
class RecorderUploadSink final : public UploadProgressSink {
 public:
  RecorderUploadSink(shell::Shell* app, std::string meeting_id, uint64_t duration)
      : app_(app), meeting_id_(std::move(meeting_id)), duration_(duration) {}
  void upload_progress(uint64_t sent, uint64_t total) override;

 private:
  shell::Shell* app_;
  std::string meeting_id_;
  uint64_t duration_;
};

// An open file read for a request body. Shared between the request and the routine.
class UploadFile;

// The body of "transcribe" and "uploads/part": reads of at most 262,144 bytes from the file (for
// a part never past its end), each told to the sink as (base + bytes read so far, total).
class UploadBodyStream {
 public:
  UploadBodyStream(std::shared_ptr<UploadFile> file, uint64_t length, uint64_t base, uint64_t total,
                   std::shared_ptr<UploadProgressSink> sink);
  // The next bytes into `buffer`; 0 at the end of the file or part.
  Result<size_t> read(std::span<char> buffer);

 private:
  std::shared_ptr<UploadFile> file_;
  uint64_t length_;
  uint64_t count_ = 0;
  uint64_t base_;
  uint64_t total_;
  std::shared_ptr<UploadProgressSink> sink_;
};
// The HTTP client's streamed body over such a stream of `length` bytes.
StreamBody upload_body_stream(std::shared_ptr<UploadFile> file, uint64_t length, uint64_t base,
                              uint64_t total, std::shared_ptr<UploadProgressSink> sink);

// The reply of one meeting-API request: the body as JSON (null when it is none) for a 2xx status;
// otherwise the text at error.message, else `fallback`.
Result<nlohmann::json> read_api_reply(const HttpResponse& response, std::string_view fallback);

// Every time-out bounds a whole exchange: connecting, the body sent and the reply read.
struct CloudTranscriptionOptions {
  std::chrono::milliseconds transcribe_timeout = std::chrono::seconds(1200);
  std::chrono::milliseconds start_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds part_timeout = std::chrono::seconds(600);
  // "uploads/transcribe" waits the recording's duration and this.
  std::chrono::milliseconds complete_extra = std::chrono::seconds(1200);
  // A stop here abandons the call: no further request, and a cancelled error nobody reads.
  std::stop_token abandon;
};

struct CloudTranscriptionServices {
  Runtime* runtime = nullptr;
  Clock* clock = nullptr;  // the waits between part attempts
  const account_gate::AccountGate* gate = nullptr;
};

// Sends the file at `path` (never changed) and gives its transcript, or the one user text of the
// failure. Requests go one after another; a part gets three attempts, 2 s and then 4 s apart.
Task<Result<meetings::CloudTranscript>> transcribe_file_in_cloud(
    CloudTranscriptionServices services, std::shared_ptr<UploadProgressSink> sink,
    std::filesystem::path path, std::vector<std::string> keyterms, uint64_t duration,
    CloudTranscriptionOptions options = {});

}  // namespace sondrel::import
