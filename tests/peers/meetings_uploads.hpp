#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/loopback_http_server.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sha256.hpp"

namespace sondrel::peers {

// A request body taken as it arrives: its length and SHA-256, its first bytes (a FLAC stream's
// STREAMINFO), and on request a file copy; it may break off after a number of bytes, or be read
// at a given rate. Used on one connection's strand.
class StreamedBody final : public LoopbackHttpServer::BodyConsumer {
 public:
  StreamedBody(std::optional<uint64_t> drop_after, uint64_t read_rate,
               std::optional<std::filesystem::path> copy, std::optional<Sha256> joined);
  ~StreamedBody() override;

  bool consume(std::string_view bytes) override;
  uint64_t read_rate() const override { return read_rate_; }

  uint64_t length() const { return length_; }
  const std::string& sha256_hex();  // of the whole body; ends the digest on its first call
  // {"rate", "channels", "bits", "total_samples"} of a FLAC stream, else null.
  nlohmann::ordered_json flac_info() const;
  // The digest of the parts before this one and this one's bytes, for a part body.
  std::optional<Sha256> take_joined() { return std::move(joined_); }

  int attempt = 0;               // of its route, from 1
  nlohmann::ordered_json fault;  // the scripted fault of that attempt, or null

 private:
  std::optional<uint64_t> drop_after_;
  uint64_t read_rate_;
  int copy_fd_ = -1;
  std::optional<Sha256> joined_;
  Sha256 digest_;
  std::optional<std::string> hex_;
  std::string head_;  // the first bytes, up to the end of a STREAMINFO block
  uint64_t length_ = 0;
};

// The meeting API's file transcription for `sondrel-peer api`: POST /v1/meetings/transcribe,
// POST /v1/meetings/uploads/start, PUT /v1/meetings/uploads/part and POST
// /v1/meetings/uploads/transcribe, each request checked (method, query order, Content-Type,
// Content-Length against the bytes received, JSON keys in byte order, the parts in order with
// their etags, their total size and, when the script names it, the digest of the parts joined).
// A failed check is answered 400 {"error": {"message": why}}. Script ("meetings" of the api
// script), every key optional:
//   {"transcript": {"speakers": [...], "turns": [...]}, "part_bytes": JSON (104857600),
//    "start_reply": JSON (in place of {"id", "partBytes", "uploadId"}), "folder": "/dir"
//    (bodies written there as transcribe.bin and part-{n}.bin), "expect_sha256": "hex",
//    "faults": [{"route": "uploads/part", "attempt": 1 (every attempt when left out),
//                "status": 500, "message": "text" (as error.message), "body": "raw text",
//                "delay_ms": 0, "drop": true (no reply), "drop_after_bytes": N,
//                "read_rate": bytes per second, "no_reply": true (never answers)}]}
class MeetingsUploads {
 public:
  static Result<std::shared_ptr<MeetingsUploads>> from_json(const nlohmann::ordered_json& script);

  // The consumer of a "transcribe" or "uploads/part" body; null for every other request.
  std::shared_ptr<LoopbackHttpServer::BodyConsumer> body_for(
      const LoopbackHttpServer::Request& head);
  // Whether the path is one of the four.
  static bool handles(std::string_view path);
  Task<std::optional<LoopbackHttpServer::Response>> answer(LoopbackHttpServer::Request request);

 private:
  MeetingsUploads() = default;
  int next_attempt(const std::string& route);
  nlohmann::ordered_json fault_for(const std::string& route, int attempt) const;
  std::optional<std::string> check(const std::string& route,
                                   const LoopbackHttpServer::Request& request, StreamedBody* body);

  nlohmann::ordered_json transcript_;
  nlohmann::ordered_json start_reply_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::string> expect_sha256_;
  nlohmann::ordered_json faults_ = nlohmann::ordered_json::array();

  std::mutex mutex_;
  // Guarded by mutex_:
  std::map<std::string, int> attempts_;
  std::optional<uint64_t> declared_bytes_;  // from "uploads/start"
  uint64_t committed_bytes_ = 0;
  std::vector<nlohmann::ordered_json> parts_;  // {"etag", "partNumber"} issued, in order
  Sha256 joined_;
};

}  // namespace sondrel::peers
