#include "base/files.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fault injection for the syncs: this definition takes the place of the C library's for the
// whole test program, and passes through unless a test asks for a failure.
std::atomic<bool> g_fail_file_sync = false;
std::atomic<bool> g_fail_folder_sync = false;
std::atomic<int> g_file_syncs = 0;
std::atomic<int> g_folder_syncs = 0;

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync real_fsync = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  (folder ? g_folder_syncs : g_file_syncs)++;
  if (folder ? g_fail_folder_sync.load() : g_fail_file_sync.load()) {
    errno = EIO;
    return -1;
  }
  return real_fsync(fd);
}

namespace sondrel {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sondrel-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    g_fail_file_sync = false;
    g_fail_folder_sync = false;
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }

  void put(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string content_of(const fs::path& path) {
    auto content = read_file(path);
    EXPECT_TRUE(content.has_value()) << path << ": " << content.error().message;
    return content.value_or("");
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesTheContentAndLeavesNoTemporaryFile) {
  fs::path target = dir_ / "meeting.json";
  put(target, "old content that is longer than the new one");

  g_file_syncs = 0;
  g_folder_syncs = 0;
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(content_of(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"meeting.json"});
  EXPECT_GE(g_file_syncs.load(), 1);
  EXPECT_GE(g_folder_syncs.load(), 1);

  // A named temporary file, with a stale one left over from an earlier failed save.
  put(dir_ / "meeting.json.tmp", "stale");
  std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(write_file_atomically(target, binary, "meeting.json.tmp"));
  EXPECT_EQ(content_of(target), binary);
  EXPECT_EQ(entries(), std::vector<std::string>{"meeting.json"});
}

TEST_F(FilesTest, AtomicWriteCreatesPrivateFiles) {
  fs::path target = dir_ / "native-auth-device-id";
  ASSERT_TRUE(write_file_atomically(target, ""));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FilesTest, FailedSaveKeepsTheOldFileAndRemovesTheTemporaryOne) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"file sync fails", [](const fs::path&) { g_fail_file_sync = true; }, std::strerror(EIO)},
      {"rename onto a folder",
       [](const fs::path& target) {
         fs::remove(target);
         fs::create_directory(target);
         std::ofstream(target / "inside") << "old";
       },
       std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = dir_ / "settings.json";
    fs::remove_all(target);
    put(target, "old");
    c.arrange(target);

    auto saved = write_file_atomically(target, "new");
    g_fail_file_sync = false;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, c.error);
    fs::path old_file = fs::is_directory(target) ? target / "inside" : target;
    EXPECT_EQ(content_of(old_file), "old");
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
  }
}

TEST_F(FilesTest, FailedSaveLeavesSomeoneElsesTemporaryPathAlone) {
  fs::path target = dir_ / "recent.jsonl";
  put(target, "old");
  fs::create_directory(dir_ / "recent.jsonl.tmp");
  auto saved = write_file_atomically(target, "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, std::strerror(EISDIR));
  EXPECT_EQ(content_of(target), "old");
  EXPECT_TRUE(fs::is_directory(dir_ / "recent.jsonl.tmp"));
}

TEST_F(FilesTest, FailedSaveInAReadOnlyFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::path target = dir_ / "settings.json";
  put(target, "old");
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  auto saved = write_file_atomically(target, "new");
  ::chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, std::strerror(EACCES));
  EXPECT_EQ(content_of(target), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, FolderSyncFailureIsReportedAfterTheNewContentIsInPlace) {
  fs::path target = dir_ / ".sync.json";
  put(target, "old");
  g_fail_folder_sync = true;
  auto saved = write_file_atomically(target, "new", ".sync.json.tmp");
  g_fail_folder_sync = false;
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, std::strerror(EIO));
  EXPECT_EQ(content_of(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{".sync.json"});
}

TEST_F(FilesTest, AtomicWriteRefusesTemporaryNamesOutsideTheFolder) {
  fs::path target = dir_ / "meeting.json";
  put(target, "old");
  fs::create_directory(dir_ / "sub");
  for (const char* temp : {"sub/meeting.json.tmp", "..", ".", "meeting.json"}) {
    auto saved = write_file_atomically(target, "new", temp);
    ASSERT_FALSE(saved) << temp;
    EXPECT_EQ(saved.error().message, std::strerror(EINVAL)) << temp;
  }
  EXPECT_EQ(content_of(target), "old");
  EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
  EXPECT_FALSE(write_file_atomically(dir_ / "missing" / "meeting.json", "new"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FilesTest, ReadFileReadsToTheEndAndHonoursTheCap) {
  std::string content(100000, 'x');
  content[5] = '\0';
  put(dir_ / "data", content);
  EXPECT_EQ(content_of(dir_ / "data"), content);
  EXPECT_EQ(read_file(dir_ / "data", {.max_bytes = content.size()}).value_or(""), content);

  auto capped = read_file(dir_ / "data", {.max_bytes = content.size() - 1});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, std::strerror(EFBIG));

  // Reports a size of 0 but has content: the cap applies to what is read, not to the size.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
  EXPECT_FALSE(read_file("/proc/self/status", {.max_bytes = 10}));

  put(dir_ / "empty", "");
  EXPECT_EQ(read_file(dir_ / "empty", {.max_bytes = 0}).value_or("?"), "");
}

TEST_F(FilesTest, ReadFileFailuresCarryTheSystemText) {
  struct Case {
    fs::path path;
    int err;
  };
  for (const Case& c : std::vector<Case>{{dir_ / "missing", ENOENT}, {dir_, EISDIR}}) {
    auto content = read_file(c.path);
    ASSERT_FALSE(content) << c.path;
    EXPECT_EQ(content.error().message, std::strerror(c.err)) << c.path;
  }
}

TEST_F(FilesTest, EnsureDirectoryMakesMissingParentsAndAcceptsExistingFolders) {
  mode_t old_umask = ::umask(022);
  struct Case {
    fs::path path;
    fs::path made;
  };
  const std::vector<Case> cases = {
      {dir_ / "a" / "b" / "c", dir_ / "a" / "b" / "c"},
      {dir_ / "a" / "b" / "c", dir_ / "a" / "b" / "c"},
      {dir_ / "d" / "e" / "", dir_ / "d" / "e"},
      {dir_ / "f" / "." / "g" / ".." / "h", dir_ / "f" / "h"},
      {dir_, dir_},
  };
  for (const Case& c : cases) {
    auto made = ensure_directory(c.path);
    EXPECT_TRUE(made) << c.path << ": " << (made ? "" : made.error().message);
    EXPECT_TRUE(fs::is_directory(c.made)) << c.path;
  }
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(ensure_directory(dir_ / "shared", 0755));
  ASSERT_EQ(::stat((dir_ / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  fs::create_directory_symlink(dir_ / "a", dir_ / "link");
  EXPECT_TRUE(ensure_directory(dir_ / "link" / "b" / "new"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "new"));
  ::umask(old_umask);
}

TEST_F(FilesTest, EnsureDirectoryRefusesFilesInTheWay) {
  put(dir_ / "file", "x");
  struct Case {
    fs::path path;
    int err;
  };
  for (const Case& c :
       std::vector<Case>{{dir_ / "file", EEXIST}, {dir_ / "file" / "sub", ENOTDIR}, {"", ENOENT}}) {
    auto made = ensure_directory(c.path);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error().message, std::strerror(c.err)) << c.path;
  }
  EXPECT_EQ(content_of(dir_ / "file"), "x");
}

}  // namespace
}  // namespace sondrel
