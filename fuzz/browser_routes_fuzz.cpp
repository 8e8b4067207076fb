// Feeds the browser shell's routing what a page could send: a request line, the Cookie, Origin
// and Range headers, and a bridge message. Nothing may pass without the token, and no byte of a
// file outside the asset folder (one reached by a link included) may ever be served; a page
// answer always comes from the embedded table; a bridge message's call reads back unchanged.
//
// Input: "METHOD TARGET\n" then "Name: value\n" lines, an empty line, then the bridge message.
// "{root}" in the target stands for the folder that holds the asset fixture.
#include <brotli/encode.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/url.hpp"
#include "shell/browser/page_token.hpp"
#include "shell/browser/request_routes.hpp"
#include "shell/web/asset_route.hpp"
#include "shell/web/embedded_files.hpp"

namespace sondrel::shell::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken =
    "6f0c1d2e3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4f";
constexpr uint16_t kPort = 4321;
constexpr std::string_view kOrigin = "http://127.0.0.1:4321";
// Every byte of the files outside the scope; the files inside hold none.
constexpr char kOutsideByte = '\x01';

void require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Page {
  std::string path;
  std::string content;
  std::vector<uint8_t> brotli;
};

// The embedded table the routes serve from, and the folders of the asset fixture:
// {root}/scope/... is the asset folder; {root}/outside and {root}/scope-twin lie outside it, and
// links inside it point out of it.
struct Fixture {
  std::vector<Page> pages;
  std::vector<web::EmbeddedFile> entries;
  std::optional<web::EmbeddedFiles> files;
  fs::path root;
  fs::path scope;

  Fixture() {
    for (auto [path, content] : {std::pair{"/index.html", "<!doctype html><p>home</p>"},
                                 {"/settings.html", "<!doctype html><p>settings</p>"},
                                 {"/help/index.html", "<!doctype html><p>help</p>"},
                                 {"/assets/app.js", "console.log(1);"}}) {
      Page page{path, content, {}};
      page.brotli.resize(BrotliEncoderMaxCompressedSize(page.content.size()));
      size_t encoded = page.brotli.size();
      require(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, page.content.size(),
                                    reinterpret_cast<const uint8_t*>(page.content.data()), &encoded,
                                    page.brotli.data()) == BROTLI_TRUE);
      page.brotli.resize(encoded);
      pages.push_back(std::move(page));
    }
    for (const Page& page : pages) entries.push_back({page.path, page.brotli});
    files.emplace(entries);

    std::string folder = (fs::temp_directory_path() / "sondrel-fuzz-assets-XXXXXX").string();
    require(mkdtemp(folder.data()) != nullptr);
    root = folder;
    scope = root / "scope";
    fs::create_directories(scope / "sub");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "scope-twin");
    write(scope / "take.wav", std::string(48, 'i'));
    write(scope / "sub" / "note.mp3", std::string(16, 'n'));
    write(root / "outside" / "secret.wav", std::string(48, kOutsideByte));
    write(root / "scope-twin" / "take.wav", std::string(48, kOutsideByte));
    fs::create_symlink(root / "outside" / "secret.wav", scope / "link-out.wav");
    fs::create_symlink(root / "outside", scope / "outside-folder");
    fs::create_symlink(scope / "take.wav", scope / "link-in.wav");
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

struct Input {
  std::string method;
  std::string target;
  std::optional<std::string> cookie;
  std::optional<std::string> origin;
  std::optional<std::string> range;
  std::string_view message;
};

Input split_input(std::string_view text, const std::string& root) {
  Input in;
  size_t head_end = text.find("\n\n");
  std::string_view head = text.substr(0, head_end);
  in.message = head_end == std::string_view::npos ? std::string_view{} : text.substr(head_end + 2);
  size_t line_end = head.find('\n');
  std::string_view line = head.substr(0, line_end);
  size_t space = line.find(' ');
  in.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos) in.target = std::string(line.substr(space + 1));
  for (size_t at = in.target.find("{root}"); at != std::string::npos;
       at = in.target.find("{root}", at + root.size())) {
    in.target.replace(at, 6, root);
  }
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 1);
    line_end = head.find('\n');
    line = head.substr(0, line_end);
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string value(line.substr(colon + 2));
    if (name == "Cookie") in.cookie = value;
    if (name == "Origin") in.origin = value;
    if (name == "Range") in.range = value;
  }
  return in;
}

bool carries_token(const Input& in) {
  return percent_decode(in.target).find(kToken) != std::string::npos ||
         (in.cookie && in.cookie->find(kToken) != std::string::npos);
}

void check_http(const Input& in, Fixture& f) {
  HttpRoute route = route_http_request(kToken, kPort, in.method, in.target, in.cookie);
  if (route.kind == HttpRoute::Kind::kForbidden) return;
  require(carries_token(in));
  if (route.kind == HttpRoute::Kind::kMethodNotAllowed) {
    require(in.method != "GET");
    return;
  }
  require(in.method == "GET");
  if (route.kind == HttpRoute::Kind::kAsset) {
    web::AssetResponse asset = web::serve_asset(f.scope, route.path, in.range);
    if (asset.status == 200 || asset.status == 206) {
      require(asset.body.find(kOutsideByte) == std::string::npos);
      std::error_code ec;
      fs::path served = fs::canonical(percent_decode(route.path), ec);
      require(!ec);
      auto [end, unused] = std::mismatch(f.scope.begin(), f.scope.end(), served.begin());
      require(end == f.scope.end());
    }
    return;
  }
  Result<web::PageResponse> page = web::serve_page(*f.files, route.path);
  require(page.has_value());
  bool from_table = false;
  for (const Page& p : f.pages) {
    if (p.path == page->served_path) from_table = p.content == page->body;
  }
  require(from_table);
}

void check_bridge_upgrade(const Input& in) {
  auto window_is_open = [](std::string_view label) {
    return label == "main" || label == "settings";
  };
  BridgeRoute route = route_bridge_upgrade(kToken, kOrigin, in.target, in.origin, window_is_open);
  if (route.status != 0) {
    require(route.status == 403 || route.status == 404);
    return;
  }
  require(carries_token(in));
  require(in.origin == kOrigin);
  require(split_target(in.target).path == kBridgePath);
  require(window_is_open(route.label));
}

void check_bridge_message(std::string_view message) {
  BridgeFrame frame = read_bridge_frame(message);
  if (frame.call.empty()) return;
  require(JsonDocument::parse(frame.call).has_value());
  // What the bridge passes on reads back to itself.
  std::string again =
      "{\"id\":" + std::to_string(frame.id.value_or(0)) + ",\"call\":" + frame.call + "}";
  BridgeFrame reread = read_bridge_frame(again);
  require(reread.id == frame.id.value_or(0) && reread.call == frame.call);
}

}  // namespace
}  // namespace sondrel::shell::browser

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel::shell::browser;
  Fixture& f = fixture();
  Input in =
      split_input(std::string_view(reinterpret_cast<const char*>(data), size), f.root.string());
  check_http(in, f);
  check_bridge_upgrade(in);
  check_bridge_message(in.message);
  return 0;
}
