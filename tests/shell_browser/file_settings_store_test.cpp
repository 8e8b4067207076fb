#include "shell/file_settings_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.hpp"

namespace sondrel::shell::browser {
namespace {

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sondrel-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    path_ = root_ / "data" / "settings.json";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& text) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string content() { return read_file(path_).value_or("(unreadable)"); }

  std::filesystem::path root_;
  std::filesystem::path path_;
};

TEST_F(FileSettingsStoreTest, StartsEmptyAndSavesIntoANewFolder) {
  auto store = FileSettingsStore::open(path_);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ((*store)->get("soundEffects"), std::nullopt);
  (*store)->set("soundEffects", false);
  (*store)->set("note", nullptr);
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(Json::parse(content()), Json::parse(R"({"soundEffects": false, "note": null})"));

  auto again = FileSettingsStore::open(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("soundEffects"), Json(false));
  // A key holding null is there; a removed one is not.
  EXPECT_EQ((*again)->get("note"), Json(nullptr));
  EXPECT_TRUE((*again)->remove("note"));
  EXPECT_FALSE((*again)->remove("note"));
  EXPECT_EQ((*again)->get("note"), std::nullopt);
}

TEST_F(FileSettingsStoreTest, ReloadTakesTheFileAndKeepsMemoryWhenTheFileIsBroken) {
  write(R"({"a": 1})");
  auto store = FileSettingsStore::open(path_);
  ASSERT_TRUE(store);
  write(R"({"a": 2, "b": [true]})");
  ASSERT_TRUE((*store)->reload());
  EXPECT_EQ((*store)->get("a"), Json(2));
  EXPECT_EQ((*store)->get("b"), Json::parse("[true]"));

  write("{\"a\": 3,");
  EXPECT_FALSE((*store)->reload());
  EXPECT_EQ((*store)->get("a"), Json(2));
}

TEST_F(FileSettingsStoreTest, RefusesToOpenAFileThatIsNotAnObject) {
  for (const char* text : {"[1, 2]", "\"text\"", "{\"a\": ", "\xef\xbb\xbf{}"}) {
    write(text);
    auto store = FileSettingsStore::open(path_);
    EXPECT_FALSE(store) << text;
    EXPECT_EQ(content(), text);
  }
}

}  // namespace
}  // namespace sondrel::shell::browser
