// Feeds text frames to the realtime socket's server message reader. A frame it accepts, written
// again from what was read (the named fields, then the kept rest), must read back to the same
// message: nothing is lost or reordered, and the rest is already in its normal form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.hpp"
#include "realtime_speech/realtime_protocol.hpp"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void add_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out += ",\"" + std::string(key) + "\":" + sondrel::write_json_text(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel::realtime_speech;
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  sondrel::Result<ElevenLabsResponse> read = read_elevenlabs_response(frame);
  if (!read) {
    require(!read.error().message.empty());
    return 0;
  }
  const ElevenLabsResponse& response = *read;
  require(response.extra.size() >= 2 && response.extra.front() == '{' &&
          response.extra.back() == '}');

  std::string again = "{\"message_type\":" + sondrel::write_json_text(response.message_type);
  add_text(again, "text", response.text);
  add_text(again, "error", response.error);
  add_text(again, "session_id", response.session_id);
  if (response.extra != "{}") again += "," + response.extra.substr(1, response.extra.size() - 2);
  again += "}";
  sondrel::Result<ElevenLabsResponse> reread = read_elevenlabs_response(again);
  require(reread.has_value());
  require(reread->message_type == response.message_type && reread->text == response.text &&
          reread->error == response.error && reread->session_id == response.session_id &&
          reread->extra == response.extra);
  return 0;
}
