#include "shell/web/embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/files.hpp"

namespace sondrel::shell::web {
namespace {

std::vector<uint8_t> brotli(std::string_view content) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const uint8_t*>(content.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A table built from (path, content) pairs, owning its compressed bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

class Table {
 public:
  explicit Table(Files files) {
    for (auto& [path, content] : files) {
      paths_.push_back(path);
      data_.push_back(brotli(content));
    }
    for (size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], data_[i]});
    files_.emplace(entries_);
  }
  Table(const Table&) = delete;
  const EmbeddedFiles& files() const { return *files_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<EmbeddedFile> entries_;
  std::optional<EmbeddedFiles> files_;
};

const std::string kMainScript(300000, 'x');

Table site() {
  return Table(Files{
      {"/index.html", "<!doctype html><div id=\"root\"></div>"},
      {"/assets/index-B1.js", kMainScript},
      {"/assets/index-D1.css", "body{}"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/a b.svg", "<svg/>"},
      {"/fonts/inter.woff2", "wOF2"},
  });
}

TEST(EmbeddedFiles, FindsEveryEntryByExactPath) {
  Table table = site();
  for (const EmbeddedFile& entry : table.files().entries()) {
    EXPECT_EQ(table.files().find(entry.path), &entry) << entry.path;
  }
  EXPECT_EQ(table.files().find("index.html"), nullptr);
  EXPECT_EQ(table.files().find("/INDEX.html"), nullptr);
  EXPECT_EQ(table.files().find(""), nullptr);
  EXPECT_EQ(Table(Files{}).files().find("/index.html"), nullptr);
}

TEST(EmbeddedFiles, DecompressRefusesDamagedStreams) {
  std::vector<uint8_t> good = brotli("some page content that is long enough");
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(decompress({"/a", good}).value_or(""), "some page content that is long enough");
  EXPECT_FALSE(decompress({"/a", truncated}));
  EXPECT_FALSE(decompress({"/a", trailing}));
  EXPECT_FALSE(decompress({"/a", garbage}));
}

TEST(ServePage, AnswersWithTheFallbacks) {
  struct Case {
    std::string request;
    std::string served;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-D1.css", "/assets/index-D1.css"},
      {"/assets/index-D1.css/", "/assets/index-D1.css"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/missing", "/index.html"},
      {"/missing.html", "/index.html"},
      {"/assets/gone-XXXX.js", "/index.html"},
      {"/a%20b.svg", "/a b.svg"},
      {"/%61bout", "/about.html"},
      {"/about%2ehtml", "/about.html"},
      {"/a b.svg", "/a b.svg"},
  };
  Table table = site();
  for (const Case& c : cases) {
    Result<PageResponse> page = serve_page(table.files(), c.request);
    ASSERT_TRUE(page) << c.request << ": " << page.error().message;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->served_path, c.served) << c.request;
  }
}

TEST(ServePage, ServesTheMainScriptWholeAsAScript) {
  Table table = site();
  Result<PageResponse> page = serve_page(table.files(), "/assets/index-B1.js");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/javascript");
  EXPECT_EQ(page->body, kMainScript);
  Result<PageResponse> root = serve_page(table.files(), "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime_type, "text/html");
  EXPECT_EQ(root->body, "<!doctype html><div id=\"root\"></div>");
}

TEST(ServePage, FailsOnlyWithoutAPageOrOnADamagedEntry) {
  Table no_index(Files{{"/assets/app.js", "x"}});
  EXPECT_FALSE(serve_page(no_index.files(), "/"));
  EXPECT_TRUE(serve_page(no_index.files(), "/assets/app.js"));

  std::vector<uint8_t> broken = {0xff, 0xff};
  std::vector<EmbeddedFile> entries = {{"/index.html", broken}};
  EXPECT_FALSE(serve_page(EmbeddedFiles(entries), "/"));
}

TEST(MimeType, ByExtension) {
  const std::map<std::string, std::string> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-B1.js", "text/javascript"},
      {"/assets/a.CSS", "text/css"},
      {"/assets/f.woff2", "font/woff2"},
      {"/assets/f.woff", "font/woff"},
      {"/assets/p.webp", "image/webp"},
      {"/assets/i.png", "image/png"},
      {"/favicon.svg", "image/svg+xml"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

// The generated table holds exactly the files of the folder it was made from, byte for byte.
TEST(EmbeddedWebFiles, RoundTripsTheFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = SONDREL_WEB_FILES_FOLDER;
  std::map<std::string, fs::path> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      on_disk["/" + item.path().lexically_relative(folder).generic_string()] = item.path();
    }
  }
  const EmbeddedFiles& files = embedded_web_files();
  std::map<std::string, fs::path> in_table;
  for (const EmbeddedFile& entry : files.entries()) {
    auto it = on_disk.find(std::string(entry.path));
    ASSERT_NE(it, on_disk.end()) << entry.path << " is not in " << folder;
    in_table.insert(*it);
    Result<std::string> content = decompress(entry);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, read_file(it->second).value()) << entry.path;
  }
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(serve_page(files, "/"));
}

}  // namespace
}  // namespace sondrel::shell::web
