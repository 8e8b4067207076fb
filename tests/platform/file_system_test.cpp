#include "platform/file_system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "platform/fake/faulty_file_system.hpp"

namespace sondrel::platform {
namespace {

namespace fs = std::filesystem;
using fake::FaultyFileSystem;
using ::testing::ElementsAre;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sondrel-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  std::string content(const fs::path& path) {
    Result<std::string> read = sondrel::read_file(path);
    return read ? *read : "<" + read.error().message + ">";
  }

  fs::path root;
};

TEST_F(FileSystemTest, AtomicWriteSyncsTheFileThenRenamesThenSyncsTheFolder) {
  FaultyFileSystem files(root);
  ASSERT_TRUE(write_file_atomically(files, root / "doc.json", "new", "doc.json.tmp"));
  EXPECT_THAT(files.journal(),
              ElementsAre("open doc.json.tmp", "write doc.json.tmp", "sync doc.json.tmp",
                          "close doc.json.tmp", "rename doc.json.tmp doc.json", "sync ./"));
  EXPECT_EQ(content(root / "doc.json"), "new");
  EXPECT_FALSE(fs::exists(root / "doc.json.tmp"));
}

// Each step failing in turn, with each errno a full or failing disk gives: the old content stays
// unless only the folder sync failed, and the call always reports the system's text.
TEST_F(FileSystemTest, AtomicWriteFailuresKeepTheOldContentAndSayWhy) {
  struct Case {
    std::set<FileOp> kinds;
    uint64_t nth;
    const char* expected_content;
  };
  const std::vector<Case> cases = {
      {{FileOp::open}, 1, "old"},
      {{FileOp::write}, 1, "old"},
      {{FileOp::sync}, 1, "old"},
      {{FileOp::close}, 1, "old"},
      {{FileOp::rename}, 1, "old"},
      {{FileOp::sync}, 2, "new"},  // the folder sync: the rename has happened
  };
  for (int err : {ENOSPC, EIO, EDQUOT}) {
    for (const Case& c : cases) {
      FaultyFileSystem files(root);
      { std::ofstream(root / "doc.json") << "old"; }
      files.fail_nth(c.kinds, c.nth, err);
      Result<void> written = write_file_atomically(files, root / "doc.json", "new", "doc.json.tmp");
      ASSERT_FALSE(written) << file_op_name(*c.kinds.begin()) << c.nth;
      EXPECT_TRUE(files.fault_fired());
      EXPECT_EQ(written.error().message, os_error(err).message);
      EXPECT_EQ(content(root / "doc.json"), c.expected_content)
          << file_op_name(*c.kinds.begin()) << c.nth << " errno " << err;
      EXPECT_FALSE(fs::exists(root / "doc.json.tmp"));
    }
  }
}

TEST_F(FileSystemTest, PosixOperations) {
  FileSystem& files = posix_file_system();
  ASSERT_TRUE(make_folders(files, root / "a" / "b"));
  ASSERT_TRUE(make_folders(files, root / "a" / "b"));  // existing is fine
  Result<void> again = files.make_folder(root / "a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, os_error(EEXIST).message);

  FileHandle file = *files.open(root / "a" / "f", OpenMode::create_exclusive);
  ASSERT_TRUE(files.write(file, "hello world"));
  ASSERT_TRUE(files.write_at(file, 6, "WORLD"));
  ASSERT_TRUE(files.sync(file));
  ASSERT_TRUE(files.close(file));
  EXPECT_EQ(*files.read_file(root / "a" / "f"), "hello WORLD");
  EXPECT_FALSE(files.open(root / "a" / "f", OpenMode::create_exclusive));

  Result<FileStatus> st = files.status(root / "a" / "f");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular);
  EXPECT_EQ(st->size, 11u);
  EXPECT_TRUE(files.status(root / "a")->folder);
  EXPECT_THAT(*files.list_folder(root / "a"), ::testing::UnorderedElementsAre("b", "f"));

  // remove takes files and empty folders, and refuses a folder with something in it.
  EXPECT_FALSE(files.remove(root / "a"));
  ASSERT_TRUE(files.remove(root / "a" / "f"));
  ASSERT_TRUE(files.remove(root / "a" / "b"));
  ASSERT_TRUE(files.remove(root / "a"));
  Result<void> gone = files.remove(root / "a");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
  EXPECT_FALSE(files.list_folder(root / "a"));
}

}  // namespace
}  // namespace sondrel::platform
