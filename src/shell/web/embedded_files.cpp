#include "shell/web/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "base/url.hpp"

namespace sondrel::shell::web {
namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

constexpr std::string_view kIndexPath = "/index.html";

}  // namespace

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> entries) : entries_(entries) {
  sorted_.resize(entries_.size());
  for (uint32_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
  std::sort(sorted_.begin(), sorted_.end(),
            [this](uint32_t a, uint32_t b) { return entries_[a].path < entries_[b].path; });
}

const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const {
  auto it =
      std::lower_bound(sorted_.begin(), sorted_.end(), path,
                       [this](uint32_t i, std::string_view p) { return entries_[i].path < p; });
  if (it == sorted_.end() || entries_[*it].path != path) return nullptr;
  return &entries_[*it];
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return make_error("cannot start the Brotli decoder");
  std::string out;
  size_t available_in = file.brotli.size();
  const uint8_t* next_in = file.brotli.data();
  std::array<uint8_t, 64 * 1024> chunk;
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) {
          return make_error("embedded file " + std::string(file.path) +
                            " has bytes after its Brotli stream");
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return make_error("embedded file " + std::string(file.path) + " is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
        return make_error("embedded file " + std::string(file.path) + " does not decompress: " +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

Result<PageResponse> serve_page(const EmbeddedFiles& files, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  const EmbeddedFile* found = nullptr;
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string(kIndexPath)}) {
    if ((found = files.find(candidate))) break;
  }
  if (!found) return make_error("no embedded page for " + std::string(request_path));
  PageResponse response;
  response.body = SONDREL_TRY(decompress(*found));
  response.served_path = std::string(found->path);
  response.mime_type = mime_type_for(found->path);
  return response;
}

std::string mime_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array<Type, 14> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
  }};
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Type& type : kTypes) {
      if (type.extension == extension) return std::string(type.mime);
    }
  }
  return "application/octet-stream";
}

}  // namespace sondrel::shell::web
