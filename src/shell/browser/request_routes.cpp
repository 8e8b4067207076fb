#include "shell/browser/request_routes.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "shell/browser/page_token.hpp"

namespace sondrel::shell::browser {
namespace {

void write_as_read(JsonWriter& writer, JsonView value) {
  switch (value.kind()) {
    case JsonKind::object:
      writer.begin_object();
      for (const JsonView::Member& member : value.members()) {
        writer.key(member.key.as_string());
        write_as_read(writer, member.value);
      }
      writer.end_object();
      break;
    case JsonKind::array:
      writer.begin_array();
      for (JsonView element : value.elements()) write_as_read(writer, element);
      writer.end_array();
      break;
    default:
      writer.value(value.to_value());
      break;
  }
}

}  // namespace

HttpRoute route_http_request(std::string_view token, uint16_t port, std::string_view method,
                             std::string_view target,
                             const std::optional<std::string>& cookie_header) {
  std::string path(split_target(target).path);
  // The cookie opens only the page files, which hold nothing of the user's: a cookie for
  // 127.0.0.1 also goes to every other port of the machine.
  bool has_token = path.starts_with(kAssetPrefix)
                       ? query_has_token(token, target)
                       : request_has_token(token, port, target, cookie_header);
  if (!has_token) return {HttpRoute::Kind::kForbidden, {}};
  if (method != "GET") return {HttpRoute::Kind::kMethodNotAllowed, {}};
  if (path.starts_with(kAssetPrefix)) {
    return {HttpRoute::Kind::kAsset, path.substr(kAssetPrefix.size())};
  }
  return {HttpRoute::Kind::kPage, std::move(path)};
}

BridgeRoute route_bridge_upgrade(std::string_view token, std::string_view app_origin,
                                 std::string_view target,
                                 const std::optional<std::string>& origin_header,
                                 const std::function<bool(std::string_view)>& window_is_open) {
  RequestTarget split = split_target(target);
  if (!query_has_token(token, target)) return {403, {}};
  if (!origin_header || *origin_header != app_origin) return {403, {}};
  std::string label = query_value(split.query, "window").value_or("");
  if (split.path != kBridgePath || !window_is_open(label)) return {404, {}};
  return {0, std::move(label)};
}

BridgeFrame read_bridge_frame(std::string_view text) {
  BridgeFrame frame;
  Result<JsonDocument> document = JsonDocument::parse(text);
  if (!document || document->root().kind() != JsonKind::object) return frame;
  for (const JsonView::Member& member : document->root().members()) {
    std::string_view key = member.key.as_string();
    if (key == "id" && member.value.kind() == JsonKind::unsigned_integer) {
      frame.id = member.value.as_unsigned();
    } else if (key == "call") {
      JsonWriter writer;
      write_as_read(writer, member.value);
      frame.call = writer.take_text();
    }
  }
  return frame;
}

}  // namespace sondrel::shell::browser
