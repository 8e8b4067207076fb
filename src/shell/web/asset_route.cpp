#include "shell/web/asset_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "shell/web/embedded_files.hpp"

namespace sondrel::shell::web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAllowedPrefix = "asset protocol not configured to allow the path: ";

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// None: the header is malformed and is ignored, as if the request had none. Empty: every range
// starts past the end of the file.
std::optional<std::vector<ByteRange>> parse_range(std::string_view header, uint64_t size) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() ||
      !equal_ignoring_ascii_case(header.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  header.remove_prefix(kUnit.size());
  auto number = [](std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  std::vector<ByteRange> ranges;
  bool any = false;
  while (true) {
    size_t comma = header.find(',');
    std::string_view spec = trim(header.substr(0, comma));
    if (!spec.empty()) {
      any = true;
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view from = trim(spec.substr(0, dash));
      std::string_view to = trim(spec.substr(dash + 1));
      ByteRange range;
      if (from.empty()) {
        uint64_t suffix = 0;
        if (!number(to, suffix)) return std::nullopt;
        if (suffix > 0 && size > 0) ranges.push_back({size - std::min(suffix, size), size - 1});
      } else {
        if (!number(from, range.first)) return std::nullopt;
        if (to.empty()) {
          range.last = UINT64_MAX;
        } else if (!number(to, range.last) || range.last < range.first) {
          return std::nullopt;
        }
        if (range.first < size) {
          range.last = std::min(range.last, size - 1);
          ranges.push_back(range);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return ranges;
}

std::string asset_mime_type(const fs::path& file) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array<Type, 9> kAudio = {{
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".mp4", "audio/mp4"},
      {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".webm", "audio/webm"},
      {".flac", "audio/flac"},
  }};
  std::string extension = ascii_lowercase(file.extension().string());
  for (const Type& type : kAudio) {
    if (type.extension == extension) return std::string(type.mime);
  }
  return mime_type_for(file.filename().string());
}

AssetResponse text_response(int status, std::string text) {
  AssetResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Access-Control-Allow-Origin", "*"}};
  response.body = std::move(text);
  return response;
}

AssetResponse refuse(std::string_view path) {
  return text_response(403, std::string(kNotAllowedPrefix) + std::string(path));
}

bool is_inside(const fs::path& canonical, const fs::path& root) {
  auto c = canonical.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (c == canonical.end() || *c != *r) return false;
  }
  return true;
}

// Reads `count` bytes at `offset`; false when the file ends early or a read fails.
bool read_at(int fd, uint64_t offset, uint64_t count, std::string& out) {
  size_t start = out.size();
  out.resize(start + count);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n =
        ::pread(fd, out.data() + start + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

std::string content_range(const ByteRange& range, uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

}  // namespace

AssetResponse serve_asset(const fs::path& scope_root, std::string_view encoded_path,
                          std::optional<std::string_view> range) {
  const std::string decoded = percent_decode(encoded_path);
  const fs::path path(decoded);
  // Only absolute paths without "." or ".." steps are taken, and only when what they name after
  // every symbolic link is resolved still lies inside the scope folder.
  if (decoded.empty() || decoded.find('\0') != std::string::npos || !path.is_absolute()) {
    return refuse(decoded);
  }
  for (const fs::path& part : path) {
    if (part == "." || part == "..") return refuse(decoded);
  }
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(scope_root, ec);
  if (ec || !scope_root.is_absolute()) return refuse(decoded);

  const bool exists = fs::exists(path, ec);
  if (ec) return refuse(decoded);
  const fs::path resolved = exists ? fs::canonical(path, ec) : fs::weakly_canonical(path, ec);
  if (ec || !is_inside(resolved, root)) return refuse(decoded);
  if (!exists) return text_response(404, "not found");

  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return refuse(decoded);
  struct FdClose {
    int fd;
    ~FdClose() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return refuse(decoded);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const std::string mime = asset_mime_type(resolved);

  AssetResponse response;
  response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Accept-Ranges", "bytes"}};
  std::optional<std::vector<ByteRange>> ranges;
  if (range) ranges = parse_range(*range, size);
  // Overlapping ranges could ask for far more than the file; those requests get the whole file.
  if (ranges) {
    uint64_t total = 0;
    for (const ByteRange& r : *ranges) total += r.last - r.first + 1;
    if (total > size) ranges.reset();
  }

  if (!ranges) {
    if (!read_at(fd, 0, size, response.body)) return refuse(decoded);
    response.status = 200;
    response.headers.emplace_back("Content-Type", mime);
    return response;
  }
  if (ranges->empty()) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  response.status = 206;
  if (ranges->size() == 1) {
    const ByteRange& only = ranges->front();
    if (!read_at(fd, only.first, only.last - only.first + 1, response.body)) {
      return refuse(decoded);
    }
    response.headers.emplace_back("Content-Type", mime);
    response.headers.emplace_back("Content-Range", content_range(only, size));
    return response;
  }
  std::string boundary = random_uuid_v4().value_or("sondrel-asset-boundary");
  response.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (const ByteRange& part : *ranges) {
    response.body += "--" + boundary + "\r\nContent-Type: " + mime +
                     "\r\nContent-Range: " + content_range(part, size) + "\r\n\r\n";
    if (!read_at(fd, part.first, part.last - part.first + 1, response.body)) {
      return refuse(decoded);
    }
    response.body += "\r\n";
  }
  response.body += "--" + boundary + "--\r\n";
  return response;
}

}  // namespace sondrel::shell::web
