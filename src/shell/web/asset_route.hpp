#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Files from disk for the pages (meeting audio), only from inside one allowed folder.
namespace sondrel::shell::web {

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, Content-Range, ...
  std::string body;
};

// `encoded_path` is the absolute file path as the page encoded it into the asset address
// (percent escapes in place). `range` is the request's Range header when it had one.
AssetResponse serve_asset(const std::filesystem::path& scope_root, std::string_view encoded_path,
                          std::optional<std::string_view> range);

}  // namespace sondrel::shell::web
