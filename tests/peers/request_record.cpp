#include "request_record.hpp"

#include <string_view>

#include "meetings_uploads.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;

bool is_utf8(std::string_view s) {
  static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t extra = 0;
    uint32_t cp = c;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07;
      } else {
        return false;
      }
      if (i + extra >= s.size()) return false;
      for (size_t k = 1; k <= extra; ++k) {
        auto next = static_cast<uint8_t>(s[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (next & 0x3F);
      }
      if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) n |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void put_bytes(Json& object, const std::string& key, const std::string& bytes) {
  if (is_utf8(bytes)) {
    object[key] = bytes;
  } else {
    object[key + "_base64"] = base64(bytes);
  }
}

}  // namespace

size_t RequestRecord::add_request(const LoopbackHttpServer::Request& request, bool websocket) {
  Json entry = Json::object();
  entry["method"] = request.method;
  entry["target"] = request.target;
  Json headers = Json::array();
  for (const auto& h : request.headers) headers.push_back(Json::array({h.name, h.value}));
  entry["headers"] = std::move(headers);
  put_bytes(entry, "body", request.body);
  if (auto* streamed = dynamic_cast<StreamedBody*>(request.body_consumer.get())) {
    entry["body_length"] = streamed->length();
    entry["body_sha256"] = streamed->sha256_hex();
    if (Json flac = streamed->flac_info(); !flac.is_null()) entry["flac"] = std::move(flac);
  }
  if (websocket) {
    entry["websocket"] = true;
    entry["messages"] = Json::array();
  }
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(entry));
  return requests_.size() - 1;
}

void RequestRecord::add_message(size_t index, const WebSocketMessage& message) {
  Json entry = Json::object();
  entry["binary"] = message.binary;
  put_bytes(entry, "data", message.data);
  std::lock_guard lock(mutex_);
  requests_.at(index)["messages"].push_back(std::move(entry));
}

void RequestRecord::add_close(size_t index, uint16_t code, const std::string& reason) {
  Json entry = Json::object();
  entry["code"] = code;
  put_bytes(entry, "reason", reason);
  std::lock_guard lock(mutex_);
  requests_.at(index)["close"] = std::move(entry);
}

void RequestRecord::set_field(size_t index, const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  requests_.at(index)[key] = std::move(value);
}

Json RequestRecord::to_json() const {
  std::lock_guard lock(mutex_);
  return Json{{"requests", requests_}};
}

}  // namespace sondrel::peers
