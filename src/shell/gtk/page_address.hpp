#pragma once

#include <optional>
#include <string>
#include <string_view>

// The addresses of the GTK shell's pages: the application's own scheme for the embedded pages and
// the asset scheme for files from disk.
namespace sondrel::shell::gtk {

inline constexpr std::string_view kPageScheme = "sondrel";
inline constexpr std::string_view kAssetScheme = "sondrel-asset";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "sondrel://localhost";

// The address a window loads for its configured page (a path of the embedded files, such as
// "index.html"): the page on the application's origin with the window's label in the query,
// "sondrel://localhost/index.html?window=main".
std::string page_address(std::string_view configured_url, std::string_view label);

// "scheme://host[:port]" of an absolute address, scheme and host in lower case; none when it does
// not parse or has no host.
std::optional<std::string> origin_of(std::string_view address);

// Whether a navigation to `address` stays on the application's own pages.
bool is_app_address(std::string_view address);

// Whether `address` is one the system browser should get instead (http or https).
bool is_web_address(std::string_view address);

// What a page asks for with getUserMedia or getDisplayMedia.
struct MediaRequest {
  bool audio = false;
  bool video = false;
  bool display = false;
};

// Whether the shell grants a page's media request: the microphone only, and only to a page on the
// application's own origin. Camera and screen capture are never granted.
bool grants_media_request(std::string_view page_address, MediaRequest request);

}  // namespace sondrel::shell::gtk
