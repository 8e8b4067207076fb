#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sondrel {
namespace {

using Env = std::map<std::string, std::string>;

Paths paths_for(const Env& env) {
  return Paths([env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Paths, DataFolderFromTheEnvironment) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> data_dir;  // none: "unknown path"
  };
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME wins",
       {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}},
       "/data/com.kavrint.sondrel"},
      {"empty XDG_DATA_HOME",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.local/share/com.kavrint.sondrel"},
      {"relative XDG_DATA_HOME",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/com.kavrint.sondrel"},
      {"HOME only", {{"HOME", "/home/u"}}, "/home/u/.local/share/com.kavrint.sondrel"},
      {"XDG_DATA_HOME only", {{"XDG_DATA_HOME", "/x/y/"}}, "/x/y/com.kavrint.sondrel"},
      {"nothing", {}, std::nullopt},
      {"empty HOME", {{"HOME", ""}}, std::nullopt},
      {"relative HOME", {{"HOME", "home/u"}, {"XDG_DATA_HOME", "rel"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paths paths = paths_for(c.env);
    for (const auto& dir : {paths.data_dir(), paths.local_data_dir()}) {
      if (c.data_dir) {
        ASSERT_TRUE(dir) << dir.error().message;
        EXPECT_EQ(dir->lexically_normal(), fs::path(*c.data_dir));
      } else {
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error().message, "unknown path");
      }
    }
    if (!c.data_dir) {
      EXPECT_EQ(paths.settings_file().error().message, "unknown path");
      EXPECT_EQ(paths.meeting_dir("u", "m").error().message, "unknown path");
      EXPECT_EQ(paths.models_dir().error().message, "unknown path");
    }
  }
}

TEST(Paths, NamesEveryFile) {
  Paths paths = paths_for({{"XDG_DATA_HOME", "/d"}});
  const std::string uuid = "0b7c4f3e-2a61-4d8e-9f10-5c3b2a1d0e9f";
  struct Case {
    Result<fs::path> got;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {paths.settings_file(), "/d/com.kavrint.sondrel/settings.json"},
      {paths.recent_history_file(), "/d/com.kavrint.sondrel/recent.jsonl"},
      {paths.device_id_file(), "/d/com.kavrint.sondrel/native-auth-device-id"},
      {paths.meetings_dir(), "/d/com.kavrint.sondrel/meetings"},
      {paths.user_meetings_dir("user-1"), "/d/com.kavrint.sondrel/meetings/user-1"},
      {paths.sync_state_file("user-1"), "/d/com.kavrint.sondrel/meetings/user-1/.sync.json"},
      {paths.meeting_dir("user-1", uuid),
       "/d/com.kavrint.sondrel/meetings/user-1/0b7c4f3e-2a61-4d8e-9f10-5c3b2a1d0e9f"},
      {paths.meeting_file("user-1", uuid),
       "/d/com.kavrint.sondrel/meetings/user-1/0b7c4f3e-2a61-4d8e-9f10-5c3b2a1d0e9f/"
       "meeting.json"},
      {paths.models_dir(), "/d/com.kavrint.sondrel/vantor-v1"},
      {paths.tools_dir(), "/d/com.kavrint.sondrel/tools"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got) << c.expected << ": " << c.got.error().message;
    EXPECT_EQ(c.got->string(), c.expected);
  }
}

TEST(Paths, IdsThatCouldLeaveTheirFolderAreRefused) {
  Paths paths = paths_for({{"HOME", "/home/u"}});
  const std::vector<std::string> unsafe = {
      "", ".", "..", "../x", "a/b", "/abs", "x/", std::string("a\0b", 3), std::string(1, '\0')};
  for (const std::string& id : unsafe) {
    SCOPED_TRACE(::testing::PrintToString(id));
    EXPECT_EQ(check_path_piece(id).error().message, kUnsafePathPiece);
    EXPECT_EQ(paths.user_meetings_dir(id).error().message, kUnsafePathPiece);
    EXPECT_EQ(paths.sync_state_file(id).error().message, kUnsafePathPiece);
    EXPECT_EQ(paths.meeting_dir(id, "m").error().message, kUnsafePathPiece);
    EXPECT_EQ(paths.meeting_dir("u", id).error().message, kUnsafePathPiece);
    EXPECT_EQ(paths.meeting_file("u", id).error().message, kUnsafePathPiece);
  }
  for (const char* id : {"...", ".hidden", "a..b", "x y", "0B7C4F3E-2A61-4D8E-9F10-5C3B2A1D0E9F"}) {
    EXPECT_TRUE(check_path_piece(id)) << id;
    auto dir = paths.meeting_dir(id, id);
    ASSERT_TRUE(dir) << id;
    EXPECT_EQ(dir->parent_path().parent_path(), *paths.meetings_dir()) << id;
  }
}

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sondrel-runtime-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(runtime_);
    for (const fs::path& made : made_in_tmp_) fs::remove_all(made);
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path runtime_;
  std::vector<fs::path> made_in_tmp_;
};

TEST_F(TempFolderTest, MadePrivateInTheRuntimeFolder) {
  // A umask that would leave the new folder unusable must not decide its mode.
  mode_t old_umask = ::umask(0077 | 0200);
  Paths paths = paths_for({{"XDG_RUNTIME_DIR", runtime_.string()}});
  auto temp = paths.temp_dir();
  ::umask(old_umask);
  ASSERT_TRUE(temp) << temp.error().message;
  EXPECT_EQ(*temp, runtime_ / "com.kavrint.sondrel");
  EXPECT_EQ(mode_of(*temp), 0700u);

  Paths copy = paths;
  EXPECT_EQ(copy.temp_dir().value_or(""), *temp);
  // An existing private folder is taken as it is.
  EXPECT_EQ(paths_for({{"XDG_RUNTIME_DIR", runtime_.string()}}).temp_dir().value_or(""), *temp);
}

TEST_F(TempFolderTest, ExistingFolderThatIsNotPrivateIsRefused) {
  fs::path folder = runtime_ / "com.kavrint.sondrel";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"readable by others",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0755));
       }},
      {"a link to a private folder",
       [&] {
         fs::create_directory(runtime_ / "elsewhere");
         fs::permissions(runtime_ / "elsewhere", fs::perms(0700));
         fs::create_directory_symlink(runtime_ / "elsewhere", folder);
       }},
      {"a file", [&] { std::ofstream(folder) << "x"; }},
      {"owned by someone else",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0700));
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(folder);
    c.arrange();
    auto temp = paths_for({{"XDG_RUNTIME_DIR", runtime_.string()}}).temp_dir();
    EXPECT_FALSE(temp) << *temp;
  }
}

TEST_F(TempFolderTest, FreshFolderInTmpWithoutARuntimeFolder) {
  for (const Env& env : {Env{}, Env{{"XDG_RUNTIME_DIR", ""}}, Env{{"XDG_RUNTIME_DIR", "run"}}}) {
    Paths paths = paths_for(env);
    auto temp = paths.temp_dir();
    ASSERT_TRUE(temp) << temp.error().message;
    made_in_tmp_.push_back(*temp);
    EXPECT_EQ(temp->parent_path(), "/tmp");
    EXPECT_EQ(temp->filename().string().rfind("com.kavrint.sondrel-", 0), 0u) << *temp;
    EXPECT_EQ(mode_of(*temp), 0700u);
    EXPECT_EQ(paths.temp_dir().value_or(""), *temp);
  }
  EXPECT_NE(made_in_tmp_[0], made_in_tmp_[1]);
}

}  // namespace
}  // namespace sondrel
