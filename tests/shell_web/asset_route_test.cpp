#include "shell/web/asset_route.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/url.hpp"

namespace sondrel::shell::web {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

void write(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// data/meetings holds a recording and links that lead out of it; data/settings.json and
// data/meetings-other/ lie beside the scope.
class AssetRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sondrel-asset-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    meetings_ = root_ / "data" / "meetings";
    write(meetings_ / "u1" / "m1" / "audio.ogg", kAudio);
    write(root_ / "data" / "settings.json", "{\"secret\":1}");
    write(root_ / "data" / "meetings-other" / "audio.ogg", kAudio);
    fs::create_symlink(root_ / "data" / "settings.json", meetings_ / "u1" / "link.json");
    fs::create_directory_symlink(root_ / "data", meetings_ / "u1" / "up");
    fs::create_symlink(meetings_ / "u1" / "m1" / "audio.ogg", meetings_ / "u1" / "inside.ogg");
  }
  void TearDown() override { fs::remove_all(root_); }

  AssetResponse get(const fs::path& path, std::optional<std::string_view> range = std::nullopt) {
    return serve_asset(meetings_, percent_encode(path.string()), range);
  }

  static constexpr std::string_view kAudio = "0123456789abcdefghij";
  fs::path root_;
  fs::path meetings_;
};

TEST_F(AssetRoute, ServesFilesInsideTheScopeWhole) {
  for (const fs::path& file :
       {meetings_ / "u1" / "m1" / "audio.ogg", meetings_ / "u1" / "inside.ogg"}) {
    AssetResponse response = get(file);
    EXPECT_EQ(response.status, 200) << file;
    EXPECT_EQ(response.body, kAudio);
    EXPECT_EQ(header(response, "Content-Type"), "audio/ogg");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*");
  }
  // The page may also leave the slashes unescaped.
  AssetResponse plain =
      serve_asset(meetings_, (meetings_ / "u1" / "m1" / "audio.ogg").string(), std::nullopt);
  EXPECT_EQ(plain.status, 200);
}

TEST_F(AssetRoute, RefusesEverythingOutsideTheScope) {
  const std::vector<std::string> paths = {
      (root_ / "data" / "settings.json").string(),
      (root_ / "data" / "meetings-other" / "audio.ogg").string(),
      (meetings_ / "u1" / ".." / ".." / "settings.json").string(),
      (meetings_ / ".." / "meetings" / "u1" / "m1" / "audio.ogg").string(),
      (meetings_ / "u1" / "." / "m1" / "audio.ogg").string(),
      (meetings_ / "u1" / "link.json").string(),
      (meetings_ / "u1" / "up" / "settings.json").string(),
      (meetings_ / "u1" / "up" / "nothing-here").string(),
      "meetings/u1/m1/audio.ogg",
      "audio.ogg",
      "/etc/passwd",
      "",
      meetings_.string(),
  };
  for (const std::string& path : paths) {
    AssetResponse response = serve_asset(meetings_, percent_encode(path), std::nullopt);
    EXPECT_EQ(response.status, 403) << path;
    EXPECT_EQ(response.body, "asset protocol not configured to allow the path: " + path);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*");
  }
  // A NUL cannot name a file; the text carries the decoded path.
  EXPECT_EQ(
      serve_asset(meetings_, percent_encode(meetings_.string()) + "%00x", std::nullopt).status,
      403);
}

TEST_F(AssetRoute, AMissingFileInsideTheScopeIsNotFound) {
  EXPECT_EQ(get(meetings_ / "u1" / "m1" / "deleted.ogg").status, 404);
  EXPECT_EQ(get(meetings_ / "u9" / "m9" / "audio.ogg").status, 404);
  fs::remove(meetings_ / "u1" / "m1" / "audio.ogg");
  EXPECT_EQ(get(meetings_ / "u1" / "m1" / "audio.ogg").status, 404);
  EXPECT_EQ(get(meetings_ / "u1" / "inside.ogg").status, 404) << "dangling link inside the scope";
}

TEST_F(AssetRoute, AnswersByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };
  const std::vector<Case> cases = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/20"},
      {"bytes=10-", 206, "abcdefghij", "bytes 10-19/20"},
      {"bytes=-5", 206, "fghij", "bytes 15-19/20"},
      {"bytes=15-100", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-100", 206, std::string(kAudio), "bytes 0-19/20"},
      {"Bytes= 2-2", 206, "2", "bytes 2-2/20"},
      {"bytes=20-", 416, "", "bytes */20"},
      {"bytes=5-2", 200, std::string(kAudio), std::nullopt},
      {"bytes=x-1", 200, std::string(kAudio), std::nullopt},
      {"items=0-1", 200, std::string(kAudio), std::nullopt},
      {"bytes=", 200, std::string(kAudio), std::nullopt},
      {"bytes=0-,0-", 200, std::string(kAudio), std::nullopt},
  };
  for (const Case& c : cases) {
    AssetResponse response = get(meetings_ / "u1" / "m1" / "audio.ogg", c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(response.body, c.body) << c.range;
    EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*") << c.range;
  }
}

TEST_F(AssetRoute, SeveralRangesMakeAMultipartBody) {
  AssetResponse response = get(meetings_ / "u1" / "m1" / "audio.ogg", "bytes=0-1, 18-");
  ASSERT_EQ(response.status, 206);
  std::optional<std::string> type = header(response, "Content-Type");
  ASSERT_TRUE(type);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type->starts_with(prefix)) << *type;
  const std::string boundary = type->substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  EXPECT_EQ(response.body,
            "--" + boundary +
                "\r\nContent-Type: audio/ogg\r\nContent-Range: bytes 0-1/20\r\n\r\n"
                "01\r\n--" +
                boundary +
                "\r\nContent-Type: audio/ogg\r\nContent-Range: bytes 18-19/20\r\n\r\n"
                "ij\r\n--" +
                boundary + "--\r\n");
  EXPECT_FALSE(header(response, "Content-Range"));
}

}  // namespace
}  // namespace sondrel::shell::web
