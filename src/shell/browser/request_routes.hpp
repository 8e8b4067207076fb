#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the browser shell makes of what a page sends before anything is served or run: where an
// HTTP request or a bridge upgrade goes, and the call in a bridge message. Kept apart from the
// server so that it builds and runs without a socket or a runtime.
namespace sondrel::shell::browser {

inline constexpr std::string_view kBridgePath = "/bridge";
inline constexpr std::string_view kAssetPrefix = "/asset/";

struct HttpRoute {
  enum class Kind { kForbidden, kMethodNotAllowed, kAsset, kPage };
  Kind kind = Kind::kForbidden;
  // kAsset: the file path after "/asset/", still percent-encoded; kPage: the request's path.
  std::string path;
};

// An asset request needs the token in its query; a page request in its query or in the cookie
// of this port. Only GET is served.
HttpRoute route_http_request(std::string_view token, uint16_t port, std::string_view method,
                             std::string_view target,
                             const std::optional<std::string>& cookie_header);

// A bridge upgrade is accepted (status 0) for the window `label` when its query carries the
// token, its Origin is exactly `app_origin`, its path is "/bridge" and the window of its
// "window" query value is open; it is refused with 403 or 404 otherwise.
struct BridgeRoute {
  int status = 0;
  std::string label;
};
BridgeRoute route_bridge_upgrade(std::string_view token, std::string_view app_origin,
                                 std::string_view target,
                                 const std::optional<std::string>& origin_header,
                                 const std::function<bool(std::string_view)>& window_is_open);

// One bridge message, {"id": N, "call": <call>}: the id when it is an unsigned integer, and the
// call written back exactly as it was read, repeated keys included, so that the page bridge
// judges the call as the page sent it (empty when there is none).
struct BridgeFrame {
  std::optional<uint64_t> id;
  std::string call;
};
BridgeFrame read_bridge_frame(std::string_view text);

}  // namespace sondrel::shell::browser
