#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The built web UI, compiled into the executable as one Brotli stream per file, and the page
// route that answers a window's request for an address of the application's own scheme.
namespace sondrel::shell::web {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-XXXX.js": as the pages reference it
  std::span<const uint8_t> brotli;
};

class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(std::span<const EmbeddedFile> entries);
  const EmbeddedFile* find(std::string_view path) const;
  std::span<const EmbeddedFile> entries() const { return entries_; }

 private:
  std::span<const EmbeddedFile> entries_;
  std::vector<uint32_t> sorted_;  // indices of entries_ ordered by path
};

// The table generated from web/dist at build time (library sondrel_web_files).
const EmbeddedFiles& embedded_web_files();

Result<std::string> decompress(const EmbeddedFile& file);

struct PageResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::string served_path;  // the table entry that answered
};

// `request_path` is the path part of the address, percent escapes still in place. Answers from
// the table with the fallbacks ".html", "/index.html", then "index.html"; an error only when
// the table has no page at all or an entry does not decompress.
Result<PageResponse> serve_page(const EmbeddedFiles& files, std::string_view request_path);

std::string mime_type_for(std::string_view path);

}  // namespace sondrel::shell::web
