#include "meetings_uploads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "base/url.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;
using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

constexpr std::string_view kPrefix = "/v1/meetings/";
// "fLaC", then the STREAMINFO block's 4-byte header and its 34 bytes.
constexpr size_t kFlacHeadBytes = 4 + 4 + 34;

const std::set<std::string> kRoutes = {"transcribe", "uploads/start", "uploads/part",
                                       "uploads/transcribe"};
const std::set<std::string> kAudioTypes = {"audio/flac", "audio/mp4", "audio/mpeg", "audio/aac",
                                           "audio/wav"};

std::string route_of(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kPrefix)) return {};
  return std::string(path.substr(kPrefix.size()));
}

std::string query_of(std::string_view target) {
  size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

Response json_reply(int status, const Json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump()};
}

Response refusal(std::string why) {
  return json_reply(400, Json{{"error", {{"message", std::move(why)}}}});
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::optional<uint64_t> declared_length(const Request& request) {
  std::optional<std::string> text = request.header("Content-Length");
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(*text);
}

std::optional<Json> parse_object(const std::string& body) {
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

StreamedBody::StreamedBody(std::optional<uint64_t> drop_after, uint64_t read_rate,
                           std::optional<std::filesystem::path> copy, std::optional<Sha256> joined)
    : drop_after_(drop_after), read_rate_(read_rate), joined_(std::move(joined)) {
  if (copy) copy_fd_ = ::open(copy->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

StreamedBody::~StreamedBody() {
  if (copy_fd_ >= 0) ::close(copy_fd_);
}

bool StreamedBody::consume(std::string_view bytes) {
  if (drop_after_ && length_ + bytes.size() >= *drop_after_) return false;
  digest_.update(bytes);
  if (joined_) joined_->update(bytes);
  if (head_.size() < kFlacHeadBytes) {
    head_.append(bytes.substr(0, kFlacHeadBytes - head_.size()));
  }
  if (copy_fd_ >= 0) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(copy_fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  length_ += bytes.size();
  return true;
}

const std::string& StreamedBody::sha256_hex() {
  if (!hex_) hex_ = digest_.finish_hex();
  return *hex_;
}

Json StreamedBody::flac_info() const {
  if (head_.size() < kFlacHeadBytes || head_.compare(0, 4, "fLaC") != 0) return nullptr;
  const auto* info = reinterpret_cast<const unsigned char*>(head_.data()) + 8;
  // Bytes 10.. of STREAMINFO: 20 bits rate, 3 bits channels - 1, 5 bits bits - 1, 36 bits total.
  const uint32_t rate = uint32_t{info[10]} << 12 | uint32_t{info[11]} << 4 | info[12] >> 4;
  const uint32_t channels = ((info[12] >> 1) & 0x7) + 1;
  const uint32_t bits = (((info[12] & 0x1) << 4) | (info[13] >> 4)) + 1;
  uint64_t total = info[13] & 0xF;
  for (int i = 14; i < 18; ++i) total = total << 8 | info[i];
  return Json{{"rate", rate}, {"channels", channels}, {"bits", bits}, {"total_samples", total}};
}

Result<std::shared_ptr<MeetingsUploads>> MeetingsUploads::from_json(const Json& script) {
  std::shared_ptr<MeetingsUploads> uploads(new MeetingsUploads());
  uploads->transcript_ = Json{{"speakers", Json::array({"s1"})}, {"turns", Json::array()}};
  Json part_bytes = 104'857'600;
  std::optional<Json> start_reply;
  if (!script.is_object()) return make_error("meetings: expected an object");
  for (const auto& [key, value] : script.items()) {
    if (key == "transcript") {
      uploads->transcript_ = value;
    } else if (key == "part_bytes") {
      part_bytes = value;
    } else if (key == "start_reply") {
      start_reply = value;
    } else if (key == "folder" && value.is_string()) {
      uploads->folder_ = value.get<std::string>();
    } else if (key == "expect_sha256" && value.is_string()) {
      uploads->expect_sha256_ = value.get<std::string>();
    } else if (key == "faults" && value.is_array()) {
      for (const Json& fault : value) {
        if (!fault.is_object() || !fault.contains("route") ||
            !kRoutes.contains(fault["route"].get<std::string>())) {
          return make_error("meetings.faults: each needs a \"route\" of the four");
        }
      }
      uploads->faults_ = value;
    } else {
      return make_error("meetings: unknown key or wrong type \"" + key + "\"");
    }
  }
  uploads->start_reply_ =
      start_reply ? *start_reply
                  : Json{{"id", "upload-1"}, {"partBytes", part_bytes}, {"uploadId", "mp-1"}};
  return uploads;
}

bool MeetingsUploads::handles(std::string_view path) { return kRoutes.contains(route_of(path)); }

int MeetingsUploads::next_attempt(const std::string& route) {
  std::lock_guard lock(mutex_);
  return ++attempts_[route];
}

Json MeetingsUploads::fault_for(const std::string& route, int attempt) const {
  for (const Json& fault : faults_) {
    if (fault["route"] != route) continue;
    if (fault.contains("attempt") && fault["attempt"] != attempt) continue;
    return fault;
  }
  return nullptr;
}

std::shared_ptr<LoopbackHttpServer::BodyConsumer> MeetingsUploads::body_for(const Request& head) {
  const std::string route = route_of(head.target);
  if (route != "transcribe" && route != "uploads/part") return nullptr;
  const int attempt = next_attempt(route);
  Json fault = fault_for(route, attempt);
  std::optional<uint64_t> drop_after;
  uint64_t rate = 0;
  if (fault.is_object()) {
    if (fault.contains("drop_after_bytes")) drop_after = fault["drop_after_bytes"].get<uint64_t>();
    if (fault.contains("read_rate")) rate = fault["read_rate"].get<uint64_t>();
  }
  std::optional<std::filesystem::path> copy;
  std::optional<Sha256> joined;
  if (route == "transcribe") {
    if (folder_) copy = *folder_ / "transcribe.bin";
  } else {
    std::string part;
    for (const auto& [name, value] : parse_form_query(query_of(head.target))) {
      if (name == "part") part = value;
    }
    if (folder_) copy = *folder_ / ("part-" + part + ".bin");
    std::lock_guard lock(mutex_);
    joined = joined_.clone();
  }
  auto body = std::make_shared<StreamedBody>(drop_after, rate, copy, std::move(joined));
  body->attempt = attempt;
  body->fault = std::move(fault);
  return body;
}

std::optional<std::string> MeetingsUploads::check(const std::string& route, const Request& request,
                                                  StreamedBody* body) {
  const QueryPairs query = parse_form_query(query_of(request.target));
  std::vector<std::string> names;
  for (const auto& [name, value] : query) names.push_back(name);
  if (body) {
    if (declared_length(request) != body->length()) {
      return "Content-Length does not match the body's " + std::to_string(body->length()) +
             " bytes";
    }
  }
  if (route == "transcribe") {
    if (request.method != "POST") return "transcribe takes POST";
    if (names.size() < 2 || names[0] != "filename" || names[1] != "duration" ||
        std::any_of(names.begin() + 2, names.end(), [](const auto& n) { return n != "keyterm"; })) {
      return "transcribe takes filename, duration, then keyterm...";
    }
    if (!kAudioTypes.contains(request.header("Content-Type").value_or(""))) {
      return "transcribe takes an audio Content-Type";
    }
    if (expect_sha256_ && body->sha256_hex() != *expect_sha256_) return "the body's digest differs";
    return std::nullopt;
  }
  if (route == "uploads/part") {
    if (request.method != "PUT") return "uploads/part takes PUT";
    if (names != std::vector<std::string>{"id", "uploadId", "part"}) {
      return "uploads/part takes id, uploadId, part";
    }
    if (Json(query[0].second) != start_reply_.value("id", Json())) {
      return "unknown upload id";
    }
    if (Json(query[1].second) != start_reply_.value("uploadId", Json())) {
      return "unknown uploadId";
    }
    if (request.header("Content-Type") != "application/octet-stream") {
      return "uploads/part takes application/octet-stream";
    }
    std::lock_guard lock(mutex_);
    if (query[2].second != std::to_string(parts_.size() + 1)) {
      return "expected part " + std::to_string(parts_.size() + 1);
    }
    return std::nullopt;
  }
  if (request.method != "POST") return route + " takes POST";
  if (request.header("Content-Type") != "application/json") return route + " takes JSON";
  std::optional<Json> value = parse_object(request.body);
  if (!value) return route + " takes a JSON object";
  if (route == "uploads/start") {
    if (keys_of(*value) != std::vector<std::string>{"bytes", "contentType", "duration"} ||
        !(*value)["bytes"].is_number_unsigned() || !(*value)["contentType"].is_string() ||
        !kAudioTypes.contains((*value)["contentType"].get<std::string>()) ||
        !(*value)["duration"].is_number_unsigned()) {
      return "uploads/start takes {bytes, contentType, duration}";
    }
    return std::nullopt;
  }
  if (keys_of(*value) !=
          std::vector<std::string>{"duration", "id", "keyterms", "parts", "uploadId"} ||
      !(*value)["duration"].is_number_unsigned() || !(*value)["keyterms"].is_array()) {
    return "uploads/transcribe takes {duration, id, keyterms, parts, uploadId}";
  }
  if ((*value)["id"] != start_reply_.value("id", Json()) ||
      (*value)["uploadId"] != start_reply_.value("uploadId", Json())) {
    return "unknown upload";
  }
  std::lock_guard lock(mutex_);
  if ((*value)["parts"] != Json(parts_)) return "the parts list differs from the parts received";
  if (!declared_bytes_ || committed_bytes_ != *declared_bytes_) {
    return "the parts hold " + std::to_string(committed_bytes_) + " bytes";
  }
  if (expect_sha256_ && joined_.clone().finish_hex() != *expect_sha256_) {
    return "the parts' digest differs";
  }
  return std::nullopt;
}

Task<std::optional<Response>> MeetingsUploads::answer(Request request) {
  const std::string route = route_of(request.target);
  auto* body = dynamic_cast<StreamedBody*>(request.body_consumer.get());
  const bool streamed = route == "transcribe" || route == "uploads/part";
  if (streamed && !body) co_return refusal("the body was not streamed");
  const int attempt = streamed ? body->attempt : next_attempt(route);
  const Json fault = streamed ? body->fault : fault_for(route, attempt);

  if (fault.is_object() && fault.value("no_reply", false)) {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    boost::system::error_code ec;
    co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return std::nullopt;
  }
  if (fault.is_object() && fault.contains("delay_ms")) {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(fault["delay_ms"].get<int64_t>()));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (std::optional<std::string> why = check(route, request, body)) co_return refusal(*why);
  if (fault.is_object() && fault.value("drop", false)) co_return std::nullopt;

  std::optional<Response> scripted;
  if (fault.is_object() && fault.contains("status")) {
    const int status = fault["status"].get<int>();
    std::string text = fault.contains("message")
                           ? Json{{"error", {{"message", fault["message"]}}}}.dump()
                           : fault.value("body", std::string());
    scripted = Response{status, {{"Content-Type", "application/json"}}, std::move(text)};
  } else if (fault.is_object() && fault.contains("body")) {
    scripted =
        Response{200, {{"Content-Type", "application/json"}}, fault["body"].get<std::string>()};
  }
  const bool success = !scripted || (scripted->status >= 200 && scripted->status <= 299);

  if (route == "uploads/start" && success) {
    std::lock_guard lock(mutex_);
    declared_bytes_ = parse_object(request.body).value()["bytes"].get<uint64_t>();
    committed_bytes_ = 0;
    parts_.clear();
    joined_ = Sha256();
  }
  Json part_reply;
  if (route == "uploads/part" && success) {
    std::lock_guard lock(mutex_);
    const uint64_t number = parts_.size() + 1;
    part_reply = Json{{"etag", "etag-" + std::to_string(number)}, {"partNumber", number}};
    parts_.push_back(part_reply);
    committed_bytes_ += body->length();
    if (std::optional<Sha256> joined = body->take_joined()) joined_ = std::move(*joined);
  }
  if (scripted) co_return std::move(*scripted);
  if (route == "uploads/start") co_return json_reply(200, start_reply_);
  if (route == "uploads/part") co_return json_reply(200, part_reply);
  co_return json_reply(200, transcript_);
}

}  // namespace sondrel::peers
